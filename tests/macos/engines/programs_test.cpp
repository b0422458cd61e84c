// The macOS engine over the program stand-ins: the bundle reads, the
// process checks, the signature gate's steps and logs, and the two
// extractions as whole sequences.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engines/mac/codesign.hpp"
#include "engines/mac/package/extract.hpp"
#include "engines/mac/probes.hpp"
#include "tests/support/macos_programs/standin.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/raw_zip.hpp"

namespace morva_mac_engine {
namespace {

namespace fs = std::filesystem;
using morva::testing::MacBundleFacts;
using morva::testing::MacPrograms;

// Calls the engine's functions directly, without the dispatcher or the application states. Only
// the programs they start are replaced.
class MacProgramsTest : public ::testing::Test {
 protected:
  MacProgramsTest() : programs_(home_.root() / "macos") {}
  // Bundles lie directly in the isolated root, not in an Applications folder, because these
  // functions take the path they are to look at.
  std::string app(const std::string& name = "Morva.app") const { return (home_.root() / name).string(); }

  // Has to be declared before programs_, which is built from its root: members are initialised in
  // the order of their declaration.
  morva::testing::IsolatedHome home_;
  MacPrograms programs_;
};

TEST_F(MacProgramsTest, BuildNumbersAreReadOnlyFromBundlesOfTheManagedApp) {
  // Surrounding spaces and a plus sign are accepted; a fraction, a minus sign and an empty text
  // are not. 18446744073709551616 is 2^64, one more than uint64_t can hold, and must give no build
  // instead of wrapping round to 0. The last row leaves the version out.
  const struct {
    std::optional<std::string> version;
    std::optional<uint64_t> build;
  } cases[] = {{"3575", 3575},
               {"+3575", 3575},
               {" 3575 ", 3575},
               {"26.602", std::nullopt},
               {"-1", std::nullopt},
               {"", std::nullopt},
               {"18446744073709551616", std::nullopt},
               {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version.value_or("(none)"));
    fs::remove_all(app());
    MacPrograms::write_bundle(app(), {.version = c.version});
    const auto read = read_bundle_version(app());
    // Compares as optionals, so a build read where none is expected fails just like a wrong
    // number.
    EXPECT_EQ(read ? std::optional<uint64_t>(read->build) : std::nullopt, c.build);
    if (read) {
      EXPECT_EQ(read->path, app());
    }
  }
  // Another app's build is not even asked for.
  fs::remove_all(app());
  MacPrograms::write_bundle(app(), {.identifier = "com.example.other"});
  // Drops the runs of the rows above. The single run left must be the question for the identifier,
  // which shows that a foreign identifier ends the read before the version is asked for.
  programs_.forget_runs();
  EXPECT_FALSE(read_bundle_version(app()));
  ASSERT_EQ(programs_.runs().size(), 1u);
  EXPECT_EQ(programs_.runs()[0].args[1], "Print :CFBundleIdentifier");
}

// The Contents folder exists and only Info.plist is missing. All four reads must notice that by
// themselves, without starting a program.
TEST_F(MacProgramsTest, ABundleWithoutItsInfoPlistIsReadWithoutARun) {
  fs::create_directories(app() + "/Contents");
  EXPECT_FALSE(read_bundle_identifier(app()));
  EXPECT_FALSE(read_bundle_short_version(app()));
  EXPECT_FALSE(read_bundle_executable(app()));
  EXPECT_FALSE(read_bundle_version(app()));
  EXPECT_TRUE(programs_.runs().empty());
}

TEST_F(MacProgramsTest, ArchitecturesAndRunningProcesses) {
  // x86_64 wins wherever it stands in the list. An empty list and an unreadable executable both
  // give no value, which leaves the choice of a fallback to the caller.
  const struct {
    std::optional<std::string> archs;
    std::optional<std::string> reported;
  } cases[] = {{"x86_64 arm64", "x86_64"},
               {"arm64 x86_64", "x86_64"},
               {"arm64", "arm64"},
               {"", std::nullopt},
               {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archs.value_or("(unreadable)"));
    fs::remove_all(app());
    MacPrograms::write_bundle(app(), {.archs = c.archs});
    EXPECT_EQ(bundle_archs(app()), c.reported);
  }

  // A link to the bundle counts the processes started from its target.
  fs::create_symlink(app(), app("Link.app"));
  // The first check shows that nothing ran beforehand. After the process is added under the real
  // path, the link has to be resolved before the search, as the process list never mentions
  // Link.app.
  EXPECT_FALSE(is_app_running(app("Link.app")));
  programs_.add_process(app() + "/Contents/MacOS/Morva --lang=zh-CN");
  EXPECT_TRUE(is_app_running(app("Link.app")));
  EXPECT_TRUE(is_app_running(app()));
  // A process started from the bundle's own path is an ordinary instance, not a translocated one.
  EXPECT_FALSE(is_translocated_instance_running(app()));
  programs_.add_process("/private/var/folders/xy/T/AppTranslocation/1234/d/Morva.app/Contents/MacOS/Morva");
  // A translocated process runs from a random folder, so only the bundle's name can tie it to an
  // installation: Morva.app matches although the folders differ, and Other.app does not.
  EXPECT_TRUE(is_translocated_instance_running("/Applications/Morva.app"));
  EXPECT_FALSE(is_translocated_instance_running("/Applications/Other.app"));
  // Without pgrep nothing runs.
  programs_.remove("pgrep");
  // Both processes are still listed, so the false answers come from the missing program alone: a
  // check that cannot be made reads as not running.
  EXPECT_FALSE(is_app_running(app()));
  EXPECT_FALSE(is_translocated_instance_running("/Applications/Morva.app"));
}

TEST_F(MacProgramsTest, TheMinimumAndTheRunningMacos) {
  MacPrograms::write_bundle(app(), {.min_system = "15.0"});
  EXPECT_EQ(read_min_system_version(app()), "15.0");
  // No product version has been set yet, so there is none to report. After 14.6.1 is set, only the
  // major and minor parts are kept.
  EXPECT_FALSE(macos_product_version());
  programs_.set_product_version("14.6.1");
  EXPECT_EQ(macos_product_version(), (MacosVersion{14, 6}));
  // sw_vers is found by name, not by a path of its own.
  for (const auto& run : programs_.runs()) {
    if (run.program != "sw_vers") continue;
    EXPECT_EQ(run.args, std::vector<std::string>{"-productVersion"});
  }
}

TEST_F(MacProgramsTest, TheGateLogsEachFailingStepOnceByTheBundlesName) {
  // Each row spoils a single fact of a bundle that would otherwise pass. The errors are compared
  // by their beginning, because some go on with the output of the program that refused.
  const struct {
    MacBundleFacts facts;
    std::string error;
    std::string log;
  } cases[] = {
      {{.intact = false}, "codesign verify failed: ", "codesign gate failed path=Morva.app error="},
      {{.identifier = "com.tavren.chat"},
       "CFBundleIdentifier mismatch: got com.tavren.chat, expected com.tavren.morva (this is Dorvane Classic — a "
       "different product this tool never manages)",
       "bundle identity gate failed path=Morva.app error="},
      {{.team = "ABCDE12345"},
       "TeamIdentifier mismatch: got ABCDE12345, expected 7Q2KX9ZR4M",
       "codesign gate failed path=Morva.app error="},
      {{.gatekeeper = "rejected"}, "Gatekeeper rejected bundle: ", "Gatekeeper gate failed path=Morva.app error="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    fs::remove_all(app());
    MacPrograms::write_bundle(app(), c.facts);
    // A new capture for each row, so the count below sees only the lines of this one call.
    morva::testing::LogCapture logs;
    const auto gated = codesign_gate(app());
    ASSERT_FALSE(gated);
    EXPECT_EQ(gated.error().kind, MacUpdateError::Kind::Signature);
    EXPECT_TRUE(gated.error().text.starts_with(c.error)) << gated.error().text;
    size_t failures = 0;
    // Adds 1 for each line that reports a failure. A total of exactly one means that the gate
    // stops at the first failing step and that no second line repeats it.
    for (const auto& line : logs.lines()) failures += line.find(" failed path=") != std::string::npos;
    EXPECT_EQ(failures, 1u);
    EXPECT_TRUE(logs.contains(c.log));
  }
  fs::remove_all(app());
  MacPrograms::write_bundle(app());
  morva::testing::LogCapture logs;
  EXPECT_TRUE(codesign_gate(app()));
  EXPECT_TRUE(logs.contains("codesign Gatekeeper gate passed path=Morva.app team=7Q2KX9ZR4M"));
}

TEST_F(MacProgramsTest, AnUnpackedArchiveKeepsItsLinksAndModesAndReplacesAnOldTarget) {
  const fs::path tree = home_.root() / "tree";
  // This bundle is never installed; it only supplies a valid Info.plist for the archive.
  MacPrograms::write_bundle(tree / "Morva.app");
  using morva_win_engine::testing::ZipItem;
  // The mode 0100755 is the regular file type together with the permissions 0755. A link is stored
  // as an item whose content is its target, here "Versions/A", and its mode marks it as a link.
  std::vector<ZipItem> items = {
      ZipItem("Morva.app/", "", morva::testing::kFolderMode),
      ZipItem("Morva.app/Contents/Info.plist", morva::testing::read_file(tree / "Morva.app/Contents/Info.plist")),
      ZipItem("Morva.app/Contents/MacOS/Morva", "standin-archs: arm64\n", 0100755),
      ZipItem("Morva.app/Contents/Frameworks/Versions/A/lib", "code"),
      ZipItem("Morva.app/Contents/Frameworks/Current", "Versions/A", morva::testing::kLinkMode),
  };
  const fs::path archive = home_.root() / "Morva.zip";
  morva_win_engine::testing::write_zip_items(archive, items);
  const fs::path staging = home_.root() / "staging";
  // A leftover inside the target: if the new bundle were merged into the old folder, it would
  // survive.
  fs::create_directories(staging / "Morva.app" / "stale");
  ASSERT_TRUE(install_from_zip(archive, staging, staging / "Morva.app"));
  const fs::path out = staging / "Morva.app";
  EXPECT_FALSE(fs::exists(out / "stale"));
  // read_symlink fails on anything but a link, so a copy of the folder it leads to would not pass.
  EXPECT_EQ(fs::read_symlink(out / "Contents/Frameworks/Current"), "Versions/A");
  struct stat info {};
  ASSERT_EQ(::stat((out / "Contents/MacOS/Morva").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  // The working folder itself stays, but nothing unpacked may remain in it.
  EXPECT_TRUE(fs::is_empty(staging / "unzip"));
}

TEST_F(MacProgramsTest, ACopiedImageReplacesAnOldTargetAndLeavesTheEmptyMountFolder) {
  const fs::path volume = home_.root() / "volume";
  MacPrograms::write_bundle(volume / "Morva.app");
  // The volume holds a link to /Applications beside the bundle, so the copy has to pick out the
  // app and not take the whole volume.
  fs::create_symlink("/Applications", volume / "Applications");
  const fs::path image = home_.root() / "Morva.dmg";
  MacPrograms::write_image(image, volume);
  const fs::path staging = home_.root() / "staging";
  fs::create_directories(staging / "Morva.app" / "stale");
  ASSERT_TRUE(install_from_dmg(image, staging, staging / "Morva.app"));
  EXPECT_FALSE(fs::exists(staging / "Morva.app" / "stale"));
  EXPECT_TRUE(fs::exists(staging / "Morva.app" / "Contents" / "Info.plist"));
  // is_empty needs the folder to exist, so this checks both that it was left and that the volume's
  // contents no longer show in it.
  EXPECT_TRUE(fs::is_empty(staging / "dmg-mount"));
  // A missing image is refused by its check, before hdiutil.
  programs_.forget_runs();
  const auto missing = install_from_dmg(home_.root() / "gone.dmg", staging, staging / "Morva.app");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text.starts_with("读取 DMG 信息失败: ")) << missing.error().text;
  EXPECT_TRUE(programs_.runs().empty());
}

}  // namespace
}  // namespace morva_mac_engine
