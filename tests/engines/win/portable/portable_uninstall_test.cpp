/*
 * Tests taking a portable Morva install off the machine: the app folder, the Start Menu shortcut,
 * the Apps & Features entry and, on request, the user data under .morva. The fixture points a
 * PortableHost at a scratch folder that stands in for the shell; a test writes an install,
 * registers it, uninstalls it and then checks both the report and the disk. Registration has to
 * follow the install, because the shortcut is made only when the entry executable exists. A folder
 * that is not the app is refused with an error, whereas cleanup trouble becomes notes in a report.
 */
#include <gtest/gtest.h>

#include "engines/win/portable/portable.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/pinned_file.hpp"
#include "tests/support/scratch.hpp"

namespace morva_win_engine {
namespace {

namespace fs = std::filesystem;
namespace platform = morva::platform;
using namespace std::chrono_literals;
using morva::FakeClock;
using morva::json::Json;
using morva::testing::IsolatedHome;
using morva::testing::read_file;
using morva::testing::write_file;

// Members are public because the case table in CleanupProblemsBecomeNotes reaches them through a
// PortableUninstall&, which protected access would not allow from a derived test class. Their
// order matters: root is computed from home, and host keeps a pointer to wait, so wait comes first
// and outlives it.
class PortableUninstall : public ::testing::Test {
 public:
  PortableUninstall() {
    // A purge consults USERPROFILE before HOME, so a value inherited from the machine running the
    // tests would win over the scratch home.
    home.env().unset("USERPROFILE");
    host.shell.folder = home.data_dir() / "shell";
    host.clock = &wait;
  }

  // The registrations a portable install leaves.
  void register_install() {
    // A fatal assertion in a helper ends only the helper, so the test goes on after a failure
    // here. The folder must already hold Morva.exe, or no shortcut is made and the result is
    // false.
    ASSERT_EQ(create_start_menu_shortcut(root, host), true);
    ASSERT_EQ(write_uninstall_entry(root, "1.4.2.0", directory_size_kib(root), host), true);
  }

  fs::path shortcut() const { return host.shell.folder / "Start Menu" / "Programs" / "Morva.lnk"; }

  IsolatedHome home;
  fs::path root = home.root() / "Apps" / "Morva";
  FakeClock wait{{.sleep_yield = 1ms}};
  PortableHost host;
};

TEST_F(PortableUninstall, RemovesTheFolderTheShortcutAndTheEntry) {
  testing::write_portable_install(root);
  register_install();
  write_file(home.home() / ".morva" / "settings.json", "{}");

  const auto report = uninstall_portable(root, false, host);
  ASSERT_TRUE(report) << report.error().to_string();
  // The report is compared as a whole, so an added, dropped or renamed field fails here as well as
  // a wrong value.
  EXPECT_EQ(morva::json::to_json(*report), (Json{{"success", true},
                                                 {"partial", false},
                                                 {"installRoot", root.string()},
                                                 {"removedFiles", true},
                                                 {"removedShortcut", true},
                                                 {"removedUninstallEntry", true},
                                                 {"purgedUserData", false},
                                                 {"message", "Portable Morva uninstall completed."},
                                                 {"notes", Json::array()}}));
  EXPECT_FALSE(fs::exists(root));
  EXPECT_FALSE(fs::exists(shortcut()));
  EXPECT_EQ(platform::read_uninstall_entry(host.shell, "Morva"), std::nullopt);
  EXPECT_TRUE(fs::exists(home.home() / ".morva" / "settings.json"));  // kept without purge
}

// A missing folder is no cause for a warning: removed_files is false, yet partial stays false and
// both registrations go. The folder is deleted only after register_install, which needs the
// executable in it.
TEST_F(PortableUninstall, AFolderThatIsGoneStillHasItsRegistrationsRemoved) {
  testing::write_portable_install(root);
  register_install();
  fs::remove_all(root);
  const auto report = uninstall_portable(root, false, host);
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_FALSE(report->removed_files);
  EXPECT_TRUE(report->removed_shortcut);
  EXPECT_TRUE(report->removed_uninstall_entry);
  EXPECT_FALSE(report->partial);
}

TEST_F(PortableUninstall, RefusesAFolderThatHoldsSomethingElse) {
  write_file(root / "thesis.docx", "years of work");
  // Written directly, since register_install would fail in a folder without Morva.exe. The entry
  // is there to show that a refusal leaves the registration alone.
  ASSERT_TRUE(write_uninstall_entry(root, "1.4.2.0", 1, host));
  const auto refused = uninstall_portable(root, true, host);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "install error: refusing to remove " + root.string() +
                ": the folder is not empty and holds no portable Morva install; nothing was removed");
  EXPECT_EQ(read_file(root / "thesis.docx"), "years of work");
  EXPECT_TRUE(platform::read_uninstall_entry(host.shell, "Morva"));
}

// The suffix must be cut before the path is used. On Linux, whose error texts these tests expect,
// a backslash is an ordinary file name character, so the name with one left on would mean another
// folder that does not exist. Each round checks a removal and then a refusal with the same
// spelling.
TEST_F(PortableUninstall, AFolderTypedWithATrailingSeparatorIsThatFolder) {
  for (const std::string suffix : {"/", "\\", "//"}) {
    const std::string typed = root.string() + suffix;
    testing::write_portable_install(root);
    const auto report = uninstall_portable(typed, false, host);
    ASSERT_TRUE(report) << typed << ": " << report.error().to_string();
    EXPECT_TRUE(report->removed_files) << typed;
    EXPECT_EQ(report->install_root, root.string()) << typed;
    EXPECT_FALSE(fs::exists(root)) << typed;

    write_file(root / "thesis.docx", "years of work");
    const auto refused = uninstall_portable(typed, false, host);
    ASSERT_FALSE(refused) << typed;
    EXPECT_EQ(refused.error().to_string(),
              "install error: refusing to remove " + root.string() +
                  ": the folder is not empty and holds no portable Morva install; nothing was removed");
    EXPECT_EQ(read_file(root / "thesis.docx"), "years of work");
    fs::remove_all(root);
  }
}

// Without Morva.exe, a folder still counts as the app if either the manifest identity or the
// package name in app.asar matches. The fixtures take away one mark at a time, then both.
TEST_F(PortableUninstall, ADamagedCopyOfTheAppIsStillTheApp) {
  // Each copy has lost its entry executable.
  struct Case {
    std::string name;
    testing::PortableFixture fixture;
    std::function<void(const fs::path&)> change;
    bool removable;
  };
  testing::PortableFixture identity_only;
  identity_only.package_name = "someone-else";
  testing::PortableFixture package_name_only;
  package_name_only.manifest = std::nullopt;
  testing::PortableFixture neither = identity_only;
  neither.manifest = testing::appx_manifest(R"(Name="Other.App" Publisher="CN=x" Version="1.0.0.0")");
  // The package name is then still somewhere in the tree, but not where the app keeps it, and that
  // must not be enough to delete the folder.
  const auto bury_app = [](const fs::path& dir) {
    // The app's files only deep inside, as in a folder of backups.
    fs::create_directories(dir / "old");
    fs::rename(dir / "resources", dir / "old" / "resources");
  };
  const Case cases[] = {
      {"the manager's identity in AppxManifest.xml", identity_only, nullptr, true},
      {"the app's package name in app.asar", package_name_only, nullptr, true},
      {"another identity and package name", neither, nullptr, false},
      {"the app's package name only deeper down", package_name_only, bury_app, false},
  };
  for (const auto& c : cases) {
    // A refused round leaves its folder behind, and its files would mix with those of the next
    // case.
    fs::remove_all(root);
    testing::write_portable_install(root, c.fixture);
    fs::remove(root / "Morva.exe");
    if (c.change) c.change(root);
    const auto report = uninstall_portable(root, false, host);
    EXPECT_EQ(report.has_value(), c.removable) << c.name;
    EXPECT_EQ(fs::exists(root), !c.removable) << c.name;
    if (!c.removable) {
      ASSERT_FALSE(report) << c.name;
      EXPECT_TRUE(report.error().to_string().starts_with("install error: refusing to remove ")) << c.name;
    }
  }
}

// Runs the metadata cleanup on its own, with no app folder involved, hence the empty install_root.
// Notes and partial are separate: an item that resists removal gives both, while a missing home
// gives a note and leaves partial false.
TEST_F(PortableUninstall, CleanupProblemsBecomeNotes) {
  struct Case {
    std::string name;
    std::function<void(PortableUninstall&)> prepare;
    bool purge;
    std::vector<std::string> notes;  // prefixes, in order
    bool partial;
    bool removed_shortcut, removed_entry, purged;
  };
  const Case cases[] = {
      {"nothing registered any more", [](PortableUninstall&) {}, false, {}, false, false, false, false},
      {"no Start Menu known",
       [](PortableUninstall& t) { t.host.shell.folder.clear(); },
       false,
       {},
       false,
       false,
       false,
       false},
      {"shortcut cannot be removed",
       [](PortableUninstall& t) { write_file(t.shortcut() / "inside", "x"); },
       false,
       {"Start Menu shortcut cleanup failed: io error: remove shortcut: Directory not empty (os error 39)"},
       true,
       false,
       false,
       false},
      {"entry cannot be removed",
       [](PortableUninstall& t) { write_file(t.host.shell.folder / "Uninstall" / "Morva.json" / "inside", "x"); },
       false,
       {"Apps & Features uninstall entry cleanup failed: install error: remove Apps & Features uninstall entry: "},
       true,
       false,
       false,
       false},
      {"no home for the purge",
       [](PortableUninstall& t) { t.home.env().unset("HOME").unset("USERPROFILE"); },
       true,
       {"User data purge requested but home directory was not available."},
       false,
       false,
       false,
       false},
      {"purge from USERPROFILE first",
       [](PortableUninstall& t) {
         // HOME still names a home without a .morva, so purged can be true only if the folder
         // under USERPROFILE was the one removed.
         t.home.env().set("USERPROFILE", (t.home.root() / "profile").string());
         write_file(t.home.root() / "profile" / ".morva" / "x", "x");
       },
       true,
       {},
       false,
       false,
       false,
       true},
      {"nothing to purge", [](PortableUninstall&) {}, true, {}, false, false, false, false},
  };
  for (const auto& c : cases) {
    PortableUninstall& t = *this;
    const auto saved = t.host.shell.folder;
    morva::testing::EnvOverride restore;
    // Set anew for each case, since earlier ones change these variables through home.env().
    restore.set("HOME", home.home().string()).unset("USERPROFILE");
    // Drops what the last case planted. The folder put in place of Morva.lnk, for instance, would
    // add a second note to the case about the entry.
    fs::remove_all(saved);
    c.prepare(t);
    const auto report = remove_shortcut_and_uninstall_entry(c.purge, host);
    EXPECT_TRUE(report.success) << c.name;
    EXPECT_EQ(report.install_root, "") << c.name;
    EXPECT_FALSE(report.removed_files) << c.name;
    ASSERT_EQ(report.notes.size(), c.notes.size()) << c.name;
    for (size_t i = 0; i < c.notes.size(); ++i)
      EXPECT_TRUE(report.notes[i].starts_with(c.notes[i])) << c.name << ": " << report.notes[i];
    EXPECT_EQ(report.partial, c.partial) << c.name;
    EXPECT_EQ(report.message,
              c.partial ? "Portable metadata cleanup completed with warnings." : "Portable metadata cleanup completed.")
        << c.name;
    EXPECT_EQ(report.removed_shortcut, c.removed_shortcut) << c.name;
    EXPECT_EQ(report.removed_uninstall_entry, c.removed_entry) << c.name;
    EXPECT_EQ(report.purged_user_data, c.purged) << c.name;
    t.host.shell.folder = saved;
  }
}

TEST_F(PortableUninstall, OnlyAnAbsolutePathIsAHomeForThePurge) {
  // The working folder holds what a relative home would name.
  const fs::path work = home.root() / "work";
  fs::create_directories(work);
  // The initializer of before runs ahead of the constructor body, so it records the old folder
  // before the change. The destructor goes back even when an assertion returns early, which
  // matters because the working folder belongs to the whole process.
  struct Cwd {
    fs::path before = fs::current_path();
    explicit Cwd(const fs::path& to) { fs::current_path(to); }
    ~Cwd() { fs::current_path(before); }
  } cwd(work);

  const std::string absolute_home = home.home().string();
  struct Case {
    std::string name;
    // No value means the variable is unset, an empty string that it is set to nothing; neither
    // counts as a home.
    std::optional<std::string> userprofile, home;
    bool purged;  // else: the note about the missing home
  };
  const Case cases[] = {
      {"empty USERPROFILE, absolute HOME", "", absolute_home, true},
      {"relative USERPROFILE, absolute HOME", "profile", absolute_home, true},
      {"empty USERPROFILE, no HOME", "", std::nullopt, false},
      {"relative USERPROFILE and HOME", "profile", ".", false},
      {"empty HOME", std::nullopt, "", false},
      {"relative HOME", std::nullopt, "profile", false},
  };
  for (const auto& c : cases) {
    // Written again each round because a purge deletes it. The two keep files are bait: an empty
    // or "." home would lead to work/.morva and "profile" to work/profile/.morva, so a purge that
    // followed a relative path would delete one of them.
    write_file(home.home() / ".morva" / "x", "x");
    write_file(work / ".morva" / "keep", "x");
    write_file(work / "profile" / ".morva" / "keep", "x");
    morva::testing::EnvOverride env;
    c.userprofile ? env.set("USERPROFILE", *c.userprofile) : env.unset("USERPROFILE");
    c.home ? env.set("HOME", *c.home) : env.unset("HOME");
    std::vector<std::string> notes;
    const auto purged = purge_user_data(notes);
    ASSERT_TRUE(purged) << c.name << ": " << purged.error().to_string();
    EXPECT_EQ(*purged, c.purged) << c.name;
    EXPECT_EQ(fs::exists(home.home() / ".morva"), !c.purged) << c.name;
    EXPECT_EQ(notes, c.purged
                         ? std::vector<std::string>{}
                         : std::vector<std::string>{"User data purge requested but home directory was not available."})
        << c.name;
    EXPECT_TRUE(fs::exists(work / ".morva" / "keep")) << c.name;
    EXPECT_TRUE(fs::exists(work / "profile" / ".morva" / "keep")) << c.name;
  }
}

TEST_F(PortableUninstall, UserDataThatCannotBeDeletedMakesTheUninstallPartial) {
  testing::write_portable_install(root);
  write_file(home.home() / ".morva" / "held.db", "x");
  auto pinned = morva::testing::PinnedFile::pin(home.home() / ".morva" / "held.db");
  if (!pinned) GTEST_SKIP() << "this file system cannot pin a file";
  // A failed purge does not fail the uninstall: the app folder is gone, and the trouble shows as
  // one note with partial set.
  const auto report = uninstall_portable(root, true, host);
  ASSERT_TRUE(report) << report.error().to_string();
  ASSERT_EQ(report->notes.size(), 1u);
  EXPECT_EQ(report->notes[0],
            "User data cleanup failed: io error: purge user data: Operation not permitted (os error 1)");
  EXPECT_TRUE(report->partial);
  EXPECT_EQ(report->message, "Portable Morva uninstall completed with cleanup warnings.");
  EXPECT_FALSE(report->purged_user_data);
  EXPECT_TRUE(report->removed_files);
}

TEST_F(PortableUninstall, EntryValuesAndTheStoredCommand) {
  const fs::path quoted_root = home.root() / "Apps" / "It's" / "Morva";
  // No entry executable: no shortcut, an icon at Morva.exe all the same.
  fs::create_directories(quoted_root);
  EXPECT_EQ(create_start_menu_shortcut(quoted_root, host), false);
  EXPECT_FALSE(fs::exists(shortcut()));
  ASSERT_EQ(write_uninstall_entry(quoted_root, "1.4.2.0", uint64_t{5} << 30, host), true);  // 5 TiB in KiB
  const auto entry = platform::read_uninstall_entry(host.shell, "Morva");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->display_icon, (quoted_root / "Morva.exe").string() + ",0");
  // The size is capped at the 32-bit maximum. 5 << 30 is 5368709120, which plain truncation would
  // turn into 1073741824.
  EXPECT_EQ(entry->estimated_size, 4294967295u);
  EXPECT_EQ(entry->no_modify, 1u);
  EXPECT_EQ(entry->no_repair, 1u);
  const std::string escaped = (home.root() / "Apps").string() + "/It''s/Morva";
  // The command does the whole removal itself, in the order shortcut, folder, registry key. Each
  // Remove-Item ignores errors, so an item already gone does not stop the next step. The
  // apostrophe in the path has to be doubled, or it would end the literal.
  EXPECT_EQ(entry->uninstall_string,
            "powershell.exe -NoProfile -ExecutionPolicy Bypass -Command \"if ($env:APPDATA) { $Shortcut = Join-Path "
            "$env:APPDATA 'Microsoft\\Windows\\Start Menu\\Programs\\Morva.lnk'; Remove-Item -LiteralPath $Shortcut "
            "-Force -ErrorAction SilentlyContinue }; Remove-Item -LiteralPath '" +
                escaped +
                "' -Recurse -Force -ErrorAction SilentlyContinue; Remove-Item -LiteralPath "
                "'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Morva' -Recurse -Force -ErrorAction "
                "SilentlyContinue\"");

  // Without a Start Menu the shortcut is skipped, not failed.
  testing::write_portable_install(root);
  // root now holds an install with its executable, so false can come only from the missing Start
  // Menu.
  host.shell.folder.clear();
  EXPECT_EQ(create_start_menu_shortcut(root, host), false);
}

}  // namespace
}  // namespace morva_win_engine
