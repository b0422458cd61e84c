/*
 * Tests how environment variables decide the data, cache, staging and home folders. The two smoke
 * variables together give one of three states: not set, valid or invalid. A valid run keeps all
 * state in its own folder, while an invalid one gets no data or cache folder instead of falling
 * back to the normal ones. Staging always has a path, and create_staging_root must refuse a parent
 * folder that is a link or belongs to someone else. The fixture points HOME and TMPDIR into a
 * scratch folder, so set the variables before asking for a path.
 */
#include "src/app/store/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "tests/support/scratch.hpp"

namespace morva::paths {
namespace {

using testing::EnvOverride;
using testing::LogCapture;
using testing::ScratchDir;

// A temporary folder of the test's own, with smoke folders inside it.
class SmokeModeTest : public ::testing::Test {
 protected:
  // The XDG variables are unset so that the default folders follow from HOME; a value inherited
  // from the developer's session would change the expected paths.
  SmokeModeTest() {
    temp_ = scratch_.path() / "tmp";
    std::filesystem::create_directories(temp_);
    env_.set("TMPDIR", temp_.string())
        .set("HOME", (scratch_.path() / "home").string())
        .unset("XDG_CONFIG_HOME")
        .unset("XDG_DATA_HOME")
        .unset("XDG_CACHE_HOME");
  }

  // Sets both variables, as a smoke run needs the pair; tests for a half-set pair change env_
  // directly.
  void use(const std::string& run_id, const std::filesystem::path& dir) {
    env_.set("JXO_PACKAGED_SMOKE_RUN", run_id).set("JXO_PACKAGED_SMOKE_DATA_DIR", dir.string());
  }

  // Returns its argument so that a folder can be created and named in one expression. A folder
  // that already exists is fine.
  std::filesystem::path make_dir(const std::filesystem::path& p) {
    std::filesystem::create_directories(p);
    return p;
  }

  // This user's own folder in the shared temporary folder.
  std::filesystem::path user_dir() const { return temp_ / ("morva-app-manager-" + std::to_string(::geteuid())); }

  // Members are destroyed in reverse order, so env_ goes before the folder its variables point to.
  ScratchDir scratch_;
  EnvOverride env_;
  std::filesystem::path temp_;
};

TEST_F(SmokeModeTest, ValidFolderHoldsAllState) {
  // A valid folder exists, lies directly in the temporary folder and is named by the prefix
  // followed by the run id.
  const auto dir = make_dir(temp_ / "morva-app-manager-smoke-ci-42");
  use("ci-42", dir);
  const auto smoke = packaged_smoke_data_dir();
  ASSERT_TRUE(std::holds_alternative<SmokeValid>(smoke));
  EXPECT_EQ(std::get<SmokeValid>(smoke).run_id, "ci-42");
  EXPECT_EQ(app_data_dir(), dir);
  EXPECT_EQ(staging_dir(), dir / "staging");
  EXPECT_EQ(local_data_dir(), dir / "local-data");
  EXPECT_EQ(local_cache_dir(), dir / "cache");
}

TEST_F(SmokeModeTest, TrailingSeparatorsAreNotPartOfTheFolderName) {
  const auto dir = make_dir(temp_ / "morva-app-manager-smoke-ci");
  for (const char* trailing : {"/", "//"}) {
    // A std::filesystem::path ending in a separator has an empty filename(), so the name check can
    // work only after the separators are stripped.
    use("ci", dir.string() + trailing);
    const auto smoke = packaged_smoke_data_dir();
    ASSERT_TRUE(std::holds_alternative<SmokeValid>(smoke)) << trailing;
    // Paths compare element by element, and a trailing separator counts as an element. Equality
    // therefore shows that the stored path was stripped too.
    EXPECT_EQ(std::get<SmokeValid>(smoke).data_dir, dir);
    EXPECT_EQ(app_data_dir(), dir);
    EXPECT_EQ(staging_dir(), dir / "staging");
  }
  // The name is still checked once the separators are gone.
  for (const auto& other : {make_dir(temp_ / "other-name"), make_dir(temp_ / "x" / "morva-app-manager-smoke-ci")}) {
    use("ci", other.string() + "/");
    EXPECT_TRUE(std::holds_alternative<SmokeInvalid>(packaged_smoke_data_dir())) << other;
  }
  // Nothing but a separator: stripping must cope with the root, and the result is still invalid.
  use("ci", "/");
  EXPECT_TRUE(std::holds_alternative<SmokeInvalid>(packaged_smoke_data_dir()));
}

TEST_F(SmokeModeTest, RunIdOfSixtyFourCharactersIsValid) {
  // The longest run id allowed; the next test has one of 65 characters refused.
  const std::string id(64, 'a');
  use(id, make_dir(temp_ / ("morva-app-manager-smoke-" + id)));
  EXPECT_TRUE(std::holds_alternative<SmokeValid>(packaged_smoke_data_dir()));
}

TEST_F(SmokeModeTest, InvalidConfigurationsHaveNoDataFolder) {
  const auto good = make_dir(temp_ / "morva-app-manager-smoke-ci");
  const auto deeper = make_dir(temp_ / "x" / "morva-app-manager-smoke-ci");
  const auto other = make_dir(temp_ / "other-name");
  const auto outside = make_dir(scratch_.path() / "morva-app-manager-smoke-ci");
  const auto link = temp_ / "morva-app-manager-smoke-link";
  // The link's name fits its run id and its target is a real folder in the right place, so the
  // link itself is what gets refused.
  std::filesystem::create_directory_symlink(good, link);
  const std::string long_id(65, 'a');
  // This folder and the two below exist, so their cases fail because of the run id and not because
  // the folder is missing.
  make_dir(temp_ / ("morva-app-manager-smoke-" + long_id));
  make_dir(temp_ / "morva-app-manager-smoke-a.b");
  make_dir(temp_ / "morva-app-manager-smoke-a b");

  const struct {
    std::string run_id;
    std::filesystem::path dir;
  } cases[] = {
      {"ci", deeper},
      {"ci", other},
      {"ci", outside},
      {"ci", "morva-app-manager-smoke-ci"},  // relative
      {"link", link},
      {long_id, temp_ / ("morva-app-manager-smoke-" + long_id)},
      {"a.b", temp_ / "morva-app-manager-smoke-a.b"},
      {"a b", temp_ / "morva-app-manager-smoke-a b"},
      {"", temp_ / "morva-app-manager-smoke-"},
      {"CI", good},  // the name must match byte for byte
      {"missing", temp_ / "morva-app-manager-smoke-missing"},
  };
  for (const auto& c : cases) {
    use(c.run_id, c.dir);
    EXPECT_TRUE(std::holds_alternative<SmokeInvalid>(packaged_smoke_data_dir())) << c.dir;
    // No value at all, rather than the normal folder: a misconfigured smoke run must not touch the
    // user's real data.
    EXPECT_EQ(app_data_dir(), std::nullopt) << c.dir;
    EXPECT_EQ(local_data_dir(), std::nullopt) << c.dir;
    EXPECT_EQ(local_cache_dir(), std::nullopt) << c.dir;
    // Staging still gets a path, and the process id in it keeps two such runs apart.
    EXPECT_EQ(staging_dir(), user_dir() / ("morva-app-manager-smoke-invalid-" + std::to_string(getpid())) / "staging");
  }
}

TEST_F(SmokeModeTest, OnlyOneVariableSetIsInvalid) {
  // The folder exists, so the missing run id is the reason for the refusal.
  env_.unset("JXO_PACKAGED_SMOKE_RUN").set("JXO_PACKAGED_SMOKE_DATA_DIR", make_dir(temp_ / "d").string());
  EXPECT_TRUE(std::holds_alternative<SmokeInvalid>(packaged_smoke_data_dir()));
  env_.set("JXO_PACKAGED_SMOKE_RUN", "ci").unset("JXO_PACKAGED_SMOKE_DATA_DIR");
  EXPECT_TRUE(std::holds_alternative<SmokeInvalid>(packaged_smoke_data_dir()));
}

TEST_F(SmokeModeTest, WithoutSmokeVariablesStateUsesTheNormalFolders) {
  env_.unset("JXO_PACKAGED_SMOKE_RUN").unset("JXO_PACKAGED_SMOKE_DATA_DIR");
  EXPECT_TRUE(std::holds_alternative<SmokeNotSet>(packaged_smoke_data_dir()));
  const auto home = scratch_.path() / "home";
  EXPECT_EQ(app_data_dir(), home / ".config" / "fennick" / "morvaappmanager" / "data");
  EXPECT_EQ(staging_dir(), user_dir() / "staging");
  EXPECT_EQ(local_data_dir(), home / ".local" / "share" / "fennick" / "morvaappmanager" / "data");
  EXPECT_EQ(local_cache_dir(), home / ".cache" / "fennick" / "morvaappmanager" / "cache");
  // Replaces just the ".cache" part of the path; the folders below it stay the same.
  env_.set("XDG_CACHE_HOME", (scratch_.path() / "c").string());
  EXPECT_EQ(local_cache_dir(), scratch_.path() / "c" / "fennick" / "morvaappmanager" / "cache");
}

TEST_F(SmokeModeTest, TheStagingRootIsMadeInAFolderOfThisUserAlone) {
  env_.unset("JXO_PACKAGED_SMOKE_RUN").unset("JXO_PACKAGED_SMOKE_DATA_DIR");
  auto made = create_staging_root();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, user_dir() / "staging");
  EXPECT_TRUE(std::filesystem::is_directory(*made));
  struct stat st {};
  // lstat looks at the entry itself, so a link would not pass for the folder it points to.
  ASSERT_EQ(::lstat(user_dir().c_str(), &st), 0);
  // The mask removes the file type bits. Mode 0700 leaves group and others no access.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  // Without a data folder the root lies in the same folder of ours.
  use("ci", "relative/dir");
  made = create_staging_root();
  ASSERT_TRUE(made) << made.error();
  // The root is the user's folder, then the folder with the process id, then "staging", so two
  // steps up lead back to the user's folder.
  EXPECT_EQ(made->parent_path().parent_path(), user_dir());
  // In a smoke run it lies in the data folder.
  const auto smoke = make_dir(temp_ / "morva-app-manager-smoke-ci");
  use("ci", smoke.string());
  EXPECT_EQ(create_staging_root(), smoke / "staging");
}

// Another local user who makes the folder first must not get our packages,
// nor block us silently: the folder is refused with a clear reason.
TEST_F(SmokeModeTest, AStagingFolderPlantedByAnotherUserIsRefused) {
  const auto elsewhere = make_dir(scratch_.path() / "elsewhere");
  const struct {
    const char* name;
    // Returns void, as the ASSERT macro in the first case requires. A failure there leaves only
    // the lambda, not the test.
    std::function<void(const std::filesystem::path&)> plant;
    std::string reason;
  } cases[] = {
      {"another owner",
       [](const std::filesystem::path& p) {
         std::filesystem::create_directory(p);
         // Open permissions let this process write into the folder, so ownership is the one thing
         // left to refuse it for.
         std::filesystem::permissions(p, std::filesystem::perms::all);
         // Giving a folder to another user needs root rights on Linux, so this case depends on the
         // account that runs the tests.
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       },
       "it belongs to another user (uid 65534)"},
      {"a link", [&](const std::filesystem::path& p) { std::filesystem::create_directory_symlink(elsewhere, p); },
       "it is a link"},
  };
  // Both the normal root and the one for an invalid smoke setup lie in the user's folder, so each
  // must refuse it.
  for (const bool smoke_invalid : {false, true}) {
    if (smoke_invalid)
      use("ci", "relative/dir");
    else
      env_.unset("JXO_PACKAGED_SMOKE_RUN").unset("JXO_PACKAGED_SMOKE_DATA_DIR");
    for (const auto& c : cases) {
      // Clears what an earlier round or case left. For a link, remove_all deletes the link and not
      // its target.
      std::filesystem::remove_all(user_dir());
      c.plant(user_dir());
      auto refused = create_staging_root();
      ASSERT_FALSE(refused) << c.name;
      EXPECT_EQ(refused.error(), "refusing " + user_dir().string() + ": " + c.reason) << c.name;
      // exists follows links, so in the link case this looks inside the target folder as well.
      EXPECT_FALSE(std::filesystem::exists(user_dir() / "staging")) << c.name;
      std::filesystem::remove(user_dir());
    }
    // Nothing may have been created through the link before the refusal.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  }
}

TEST(MorvaHome, AbsoluteValueIsUsedAsIsAndRelativeOneIsIgnored) {
  ScratchDir scratch;
  EnvOverride env;
  env.set("HOME", scratch.path().string());
  // The folder does not exist, which shows that the value is neither checked on disk nor replaced
  // by the default.
  env.set("MORVA_HOME", "/does/not/exist");
  EXPECT_EQ(morva_home(), std::filesystem::path("/does/not/exist"));

  LogCapture log;
  env.set("MORVA_HOME", "relative/home");
  // A relative value would depend on the current directory, so the default below HOME is used and
  // a warning logged.
  EXPECT_EQ(morva_home(), scratch.path() / ".morva");
  EXPECT_TRUE(log.contains("[WARN] [morva_app_manager_lib::app::paths]"));
  EXPECT_TRUE(log.contains("ignoring relative MORVA_HOME; expected an absolute path"));

  env.unset("MORVA_HOME");
  EXPECT_EQ(morva_home(), scratch.path() / ".morva");
}

}  // namespace
}  // namespace morva::paths
