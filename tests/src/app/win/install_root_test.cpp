// The install root's validation over real folders, with the probe's rename,
// its cleanup and the free space put in by the tests where they must fail.
#include "src/app/win/install_root.hpp"

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engines/win/portable/portable.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/win/engine_install_probe.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using testing::EnvOverride;
using testing::IsolatedHome;

// The variables the rules look at are pinned first, set or unset, so a verdict cannot depend on
// the machine the test runs on.
TEST(InstallRootRules, RestrictedRootsAndSystemFolders) {
  EnvOverride env;
  env.set("ProgramFiles", "C:\\Program Files")
      .set("SystemRoot", "C:\\Windows")
      .unset("WINDIR")
      .unset("ProgramFiles(x86)")
      .unset("ProgramW6432")
      .set("ProgramData", "");
  // A drive or share counts as a root with or without its trailing separator, while a folder
  // directly below one is allowed. A path with no drive needs two levels, so "/home" is refused
  // and "/home/u" passes. Letter case and slash direction do not matter, and names match as whole
  // components: "Program FilesX" is not below "Program Files".
  const struct {
    const char* path;
    bool restricted;
  } cases[] = {
      {"C:\\", true},
      {"C:", true},
      {"C:\\Morva", false},
      {"\\Morva", true},
      {"\\\\srv\\share", true},
      {"\\\\srv\\share\\Morva", false},
      {"c:/program files", true},
      {"C:\\Program Files\\", true},
      {"C:\\Program Files\\Morva", true},
      {"C:\\Program FilesX\\Morva", false},
      {"C:\\Windows\\Temp\\Morva", true},  // WINDIR unset: SystemRoot names it
      {"D:\\Apps\\Morva", false},          // an empty ProgramData names no folder
      {"/", true},
      {"/home", true},
      {"/home/u", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_restricted_install_root(c.path), c.restricted) << c.path;
}

// The rules judge the folder a path names: dot segments and the verbatim
// prefix lead nowhere the plain spelling would not, and a variable may be
// spelt either way too.
TEST(InstallRootRules, OtherSpellingsOfARestrictedFolderAreRestricted) {
  EnvOverride env;
  // ProgramW6432 is given in verbatim form with a trailing separator, and must still catch the
  // plain D:\Programs\Morva below.
  env.set("ProgramFiles", R"(C:\Program Files)")
      .set("ProgramData", R"(C:\ProgramData)")
      .set("ProgramW6432", R"(\\?\D:\Programs\)")
      .unset("ProgramFiles(x86)")
      .unset("SystemRoot")
      .unset("WINDIR");
  // Dot segments are resolved before the folder is judged, in both directions:
  // C:\Users\me\..\..\ProgramData\Morva becomes C:\ProgramData\Morva and is refused, while
  // C:\Program Files\..\Morva becomes C:\Morva and passes. Going up from a root stays at the root,
  // so C:\..\Program Files is still C:\Program Files.
  const struct {
    const char* path;
    bool restricted;
  } cases[] = {
      {R"(C:\Users\me\..\..\ProgramData\Morva)", true},
      {R"(\\?\C:\Program Files\Morva)", true},
      {R"(\\?\c:\program files)", true},
      {R"(C:\Program Files\.\Morva)", true},
      {R"(C:\..\Program Files\Morva)", true},
      {R"(C:\Apps\..)", true},  // the drive root
      {R"(\\?\C:\)", true},
      {R"(\\?\UNC\srv\share)", true},
      {R"(\\srv\share\x\..)", true},
      {R"(D:\Programs\Morva)", true},
      {R"(C:\Program Files\..\Morva)", false},
      {R"(C:\Users\me\..\Morva)", false},
      {R"(\\?\C:\Users\me\Morva)", false},
      {R"(\\?\UNC\srv\share\Morva)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_restricted_install_root(c.path), c.restricted) << c.path;
}

// What a test changes of the machine: free bytes, and renames or removals
// that fail.
struct FakeSystem {
  // The default is exactly the minimum, so the space check passes unless a test lowers it or sets
  // free_error.
  uint64_t free = kInstallRootMinFreeBytes;
  std::optional<std::string> free_error;
  int rename_busy = 0;  // attempts that fail as locked before one succeeds
  bool rename_fails = false;
  bool remove_fails = false;
  // Folders whose free space was asked, in order. Tests read it to see which folder was chosen and
  // whether validation got as far as the space check.
  std::vector<fs::path> free_asked;
  FakeClock clock;

  // Starts from the real system and replaces only what a test controls. The lambdas hold a pointer
  // to this object, so it must outlive the result. The free space and rename fields are read when
  // the lambdas run, but remove_fails is read here, so it must be set before this call.
  InstallRootSystem system() {
    InstallRootSystem out = InstallRootSystem::real();
    out.free_space = [this](const fs::path& folder) -> Expected<uint64_t, std::string> {
      free_asked.push_back(folder);
      if (free_error) return std::unexpected(*free_error);
      return free;
    };
    // The attempt is scripted but the retry loop around it is the engine's own, so waiting out a
    // lock is really exercised, with its waits put on the fake clock.
    out.rename = [this](std::string_view operation, const fs::path& from, const fs::path& to) {
      return morva_win_engine::retry_filesystem_operation(
          operation, from, to,
          [&] {
            // Tested before the busy count, so a lasting failure leaves rename_busy untouched.
            if (rename_fails) return std::make_error_code(std::errc::permission_denied);
            if (rename_busy > 0) {
              --rename_busy;
              return std::make_error_code(std::errc::device_or_resource_busy);
            }
            std::error_code ec;
            fs::rename(from, to, ec);
            return ec;
          },
          clock);
    };
    if (remove_fails)
      out.remove_dir_all = [](std::string_view, const fs::path&) -> Expected<void, std::error_code> {
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
      };
    return out;
  }
};

// Gives each test an existing "Apps" folder in an isolated home. The home member has to stay
// first, because parent is built from it.
class InstallRoot : public ::testing::Test {
 protected:
  IsolatedHome home;
  fs::path parent = home.root() / "Apps";
  EngineInstallProbe probe;
  FakeSystem fake;

  InstallRoot() { fs::create_directories(parent); }

  // Builds a new system on each call, so a change to the fake between two validations takes
  // effect, remove_fails included.
  Expected<std::string, AppError> validate(const std::string& text) {
    return validate_install_root(text, probe, fake.system());
  }
  // The probe folders left in `folder`.
  static int probe_leftovers(const fs::path& folder) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().starts_with(kInstallProbePrefix)) ++count;
    return count;
  }
};

// Success hands back the text without its surrounding blanks and leaves the disk as it was. The
// space is asked of the folder that would hold the root, since the root itself may be missing.
TEST_F(InstallRoot, AcceptsTheTrimmedTextOfAMissingEmptyOrPortableRoot) {
  const fs::path missing = parent / "Morva";
  EXPECT_EQ(validate(" " + missing.string() + "\t"), missing.string());
  EXPECT_FALSE(fs::exists(missing));  // not created
  EXPECT_EQ(fake.free_asked, std::vector<fs::path>{parent});

  // A root below folders that do not exist yet probes the nearest one.
  EXPECT_EQ(validate((parent / "a" / "b" / "Morva").string()), (parent / "a" / "b" / "Morva").string());
  // Neither "a" nor "b" exists, so the search climbs past both to "Apps".
  EXPECT_EQ(fake.free_asked.back(), parent);

  fs::create_directories(missing);
  EXPECT_TRUE(validate(missing.string()));
  morva_win_engine::testing::write_portable_install(missing);
  EXPECT_EQ(validate(missing.string()), missing.string());
  EXPECT_EQ(probe_leftovers(parent), 0);
}

// Every case here is settled by the text or by what already stands at the path, before the parent
// is touched. "C:Morva" names a drive but is relative to that drive's current folder, so it is not
// absolute, and a lone hidden file is enough to make a folder not empty.
TEST_F(InstallRoot, RefusalsSayWhichCheckFailed) {
  testing::write_file(parent / "file", "x");
  fs::create_directories(parent / "hidden");
  testing::write_file(parent / "hidden" / ".keep", "");
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"  ", "安装位置不能为空"},
      {"Morva", "安装位置必须是绝对路径"},
      {"C:Morva", "安装位置必须是绝对路径"},
      {(parent / "file").string(), "安装位置必须是文件夹"},
      {"/", "安装位置不能放在系统目录、管理员目录或磁盘根目录"},
      {"/Morva", "安装位置不能放在系统目录、管理员目录或磁盘根目录"},
      {(parent / "hidden").string(), "安装位置必须是空文件夹，或已有的 Morva 免安装版目录"},
  };
  for (const auto& c : cases) {
    const auto refused = validate(c.text);
    ASSERT_FALSE(refused) << c.text;
    EXPECT_EQ(refused.error().kind, AppError::Kind::Internal) << c.text;
    EXPECT_EQ(refused.error().message, c.message) << c.text;
  }
  EXPECT_TRUE(fake.free_asked.empty());  // no probe ran
}

// The limit is inclusive: one byte less is refused. A failure to read the space also refuses, with
// the reader's message passed on unchanged.
TEST_F(InstallRoot, FreeSpaceOfExactlyOneGibibytePasses) {
  const std::string root = (parent / "Morva").string();
  fake.free = kInstallRootMinFreeBytes - 1;
  EXPECT_EQ(validate(root).error().message, "安装位置所在磁盘剩余空间不足");
  fake.free = kInstallRootMinFreeBytes;
  EXPECT_TRUE(validate(root));
  fake.free_error = "读取磁盘剩余空间失败: no such volume";
  EXPECT_EQ(validate(root).error().message, "读取磁盘剩余空间失败: no such volume");
}

TEST_F(InstallRoot, TheProbeWaitsOutLocksAndReportsFailuresWithItsCleanup) {
  const std::string root = (parent / "Morva").string();
  // Three attempts fail as locked, counting 3 down to 0, and the fourth does the real rename.
  fake.rename_busy = 3;
  EXPECT_TRUE(validate(root));
  EXPECT_EQ(fake.rename_busy, 0);
  EXPECT_EQ(probe_leftovers(parent), 0);

  fake.rename_fails = true;
  const auto refused = validate(root);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("安装位置父目录不可写或不支持目录替换: rename probe dir: "))
      << refused.error().message;
  // The cleanup worked, so the message must speak of the rename alone.
  EXPECT_EQ(refused.error().message.find("探测目录清理"), std::string::npos);
  EXPECT_EQ(probe_leftovers(parent), 0);

  // With the removal failing too, both errors share one message, the rename first, so the user
  // learns about the folder left behind.
  fake.remove_fails = true;
  const auto both = validate(root);
  ASSERT_FALSE(both);
  EXPECT_TRUE(both.error().message.starts_with("安装位置父目录不可写或不支持目录替换: rename probe dir: "));
  EXPECT_NE(both.error().message.find("; 探测目录清理也失败: remove "), std::string::npos) << both.error().message;
  EXPECT_EQ(probe_leftovers(parent), 1);  // the reported one

  // A probe that renames well but cannot be removed is still a refusal, with its own message.
  fake.rename_fails = false;
  const auto cleanup = validate(root);
  ASSERT_FALSE(cleanup);
  EXPECT_TRUE(cleanup.error().message.starts_with("安装位置探测目录清理失败: remove ")) << cleanup.error().message;
  // Four validations ran but the space was asked once: that check comes after both the rename and
  // the cleanup have succeeded.
  EXPECT_EQ(fake.free_asked.size(), 1u);  // only the first validation got that far
}

// A folder usable as a root is proposed unchanged, even a missing one. A folder with other content
// gets "Morva" joined, so the install does not mix with the user's files, and again a hidden file
// counts as content.
TEST_F(InstallRoot, PickedFoldersAreProposedAsTheyAreOrWithMorvaJoined) {
  fs::create_directories(parent / "empty");
  fs::create_directories(parent / "stuff");
  testing::write_file(parent / "stuff" / ".hidden", "");
  morva_win_engine::testing::write_portable_install(parent / "portable");
  const struct {
    fs::path picked;
    fs::path proposed;
  } cases[] = {
      {parent / "empty", parent / "empty"},
      {parent / "missing", parent / "missing"},
      {parent / "portable", parent / "portable"},
      {parent / "stuff", parent / "stuff" / "Morva"},
  };
  for (const auto& c : cases) {
    const auto proposed = resolve_picked_install_dir(c.picked.string(), probe, fake.system());
    ASSERT_TRUE(proposed) << c.picked << ": " << proposed.error().message;
    EXPECT_EQ(*proposed, c.proposed.string());
  }
  // The proposal goes through the root rules too, so a picked root is an error rather than
  // "/Morva".
  EXPECT_EQ(resolve_picked_install_dir("/", probe, fake.system()).error().message,
            "安装位置不能放在系统目录、管理员目录或磁盘根目录");
}

// The start folder is the given root if it exists, else its direct parent, else the saved root.
// Unlike the validation, it does not climb further: for "a/Morva" with "a" missing it goes to the
// saved root, not to "Apps".
TEST_F(InstallRoot, PickerStartsAtTheRootItsParentOrTheSavedRoot) {
  const fs::path saved = home.root() / "Saved";
  AppSettings settings = AppSettings::make_default();
  settings.install_root = saved.string();
  ASSERT_TRUE(save_settings(settings));
  EXPECT_EQ(picker_start_dir(parent.string()), parent.string());
  EXPECT_EQ(picker_start_dir((parent / "Morva").string()), parent.string());
  EXPECT_EQ(picker_start_dir((parent / "a" / "Morva").string()), saved.string());
}

}  // namespace
}  // namespace morva
