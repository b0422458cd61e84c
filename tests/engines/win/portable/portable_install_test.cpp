#include <csignal>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "engines/win/msix/app_version.hpp"
#include "engines/win/portable/portable.hpp"
#include "engines/win/sys.hpp"
#include "tests/support/failing_random.hpp"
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
using morva::testing::LogCapture;
using morva::testing::read_file;
using morva::testing::write_file;
using testing::PackageFixture;
using Stage = PortableInstallStage;

// A killed process whose parent has not yet collected it keeps its stat file with state Z after
// the closing parenthesis of the command name, so it counts as dead here. A missing stat file
// makes getline fail, which also gives false.
bool process_alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  return std::getline(stat, line) && line.find(") Z ") == std::string::npos;
}

// Names in a folder that begin with `prefix`.
std::vector<fs::path> entries_starting(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> out;
  // With the error code, a folder that does not exist gives an empty list instead of an exception,
  // so callers cannot tell a missing folder from one without matches.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
  return out;
}

// Each test gets its own home, root, log and clocks. The host holds the addresses of the two
// clocks, which are members declared before it and so outlive it.
class PortableInstall : public ::testing::Test {
 public:
  PortableInstall() {
    home.env().set("MORVA_APP_STANDIN_LOG", log.string()).unset("USERPROFILE");
    host.shell.folder = home.data_dir() / "shell";
    host.clock = &wait;
    host.watch = &watch;
  }
  ~PortableInstall() override { testing::kill_running_standins(log); }

  // Packages are written beside the Apps folder and not in it, so tests that wipe parent() between
  // rounds keep their packages. The default fixture installs as version 1.4.2.
  fs::path package(const std::string& name, const PackageFixture& fixture = {}) {
    const fs::path path = home.root() / "packages" / (name + ".msix");
    fs::create_directories(path.parent_path());
    testing::write_msix(path, fixture);
    return path;
  }

  PackageFixture version_2(std::string behaviour = testing::standin_behaviour(std::nullopt)) {
    PackageFixture fixture;
    fixture.identity_version = "1.5.0.0";
    fixture.app_version = "1.5.0";
    fixture.behaviour = std::move(behaviour);
    return fixture;
  }

  Expected<PortableInstallReport, EngineError> install(const fs::path& package_path,
                                                       CloseRunning close_running = CloseRunning::Yes,
                                                       Relaunch relaunch = Relaunch::No) {
    // The count has to be taken before the install starts: holding() compares against it to notice
    // the health launch of this very call.
    launches_before = launches().size();
    return install_portable(package_path, root, close_running, relaunch, observer(), host);
  }

  PortableInstallObserver observer() {
    // The event is recorded first, then the hook runs, then the failure is returned. So a stage
    // that fails still appears in events, and a hook can disturb the disk at the same stage that
    // is about to fail.
    return [this](PortableInstallEvent event) -> Expected<void, EngineError> {
      events.push_back(event);
      if (on_event) on_event(event);
      if (fail_at && *fail_at == event.stage) return std::unexpected(EngineError::install("journal full"));
      return {};
    };
  }

  std::vector<Stage> stages() const {
    std::vector<Stage> out;
    for (const auto& e : events) out.push_back(e.stage);
    return out;
  }

  std::vector<Json> launches() const { return testing::standin_launches(log); }

  // An empty result means that no install was detected at the root, so comparing with a version
  // string also checks that there is one.
  std::optional<std::string> installed_version() const {
    const auto found = detect_windows_install(root);
    return found ? std::optional<std::string>(found->version) : std::nullopt;
  }

  fs::path parent() const { return root.parent_path(); }
  // This looks for entries inside the staging folder whose names begin with "portable-". The
  // staging folder itself may remain after an install and does not count as a leftover.
  bool staging_left() const { return !entries_starting(parent() / std::string(kStagingDirName), "portable-").empty(); }
  // Backups are siblings of the root, so they are searched for in its parent.
  std::vector<fs::path> backups() const { return entries_starting(parent(), std::string(kBackupPrefix)); }

  // The health launch's window passes only once the app has started (and,
  // when it is to exit at once, once it has exited).
  bool holding() const {
    const auto all = launches();
    // No new line in the log means the app has not started yet, and the clock must wait. With 1
    // launch before the install, the second entry ends this part of the wait.
    if (all.size() <= launches_before) return true;
    // Without expect_exit the wait is over as soon as the app has started. With it, the newest
    // launch must also be gone, otherwise the health window could pass while a process that is
    // about to exit still looks healthy.
    return expect_exit && process_alive(all.back()["pid"].get<int>());
  }

  // The home comes first because root and log are built from it in their initialisers, and members
  // are initialised in the order they are declared.
  IsolatedHome home;
  fs::path root = home.root() / "Apps" / "Morva";
  fs::path log = home.root() / "launches.jsonl";
  FakeClock wait{{.sleep_yield = 1ms}};
  // The lambda reads launches_before and expect_exit, which are declared further down, so it must
  // not be called until the fixture is fully constructed.
  FakeClock watch{{.pass_step = 1s, .hold = [this] { return holding(); }}};
  PortableHost host;
  size_t launches_before = 0;
  bool expect_exit = false;

  std::vector<PortableInstallEvent> events;
  // When empty, the observer accepts every stage.
  std::optional<Stage> fail_at;
  std::function<void(const PortableInstallEvent&)> on_event;
};

// These are the stages up to the new copy being in place. A failed health check continues from
// here with the rollback stages instead of Verified.
const std::vector<Stage> kInstallStages = {Stage::BeforeMoveOld, Stage::AfterMoveOld, Stage::OnMoveNew,
                                           Stage::AfterMoveNew};
// A successful install also reports the verdict of its health check.
const std::vector<Stage> kVerifiedInstallStages = {Stage::BeforeMoveOld, Stage::AfterMoveOld, Stage::OnMoveNew,
                                                   Stage::AfterMoveNew, Stage::Verified};

// One long life cycle in which each step needs the state left by the one before: first install,
// update, separate launch, forced close, uninstall.
TEST_F(PortableInstall, InstallsUpdatesLaunchesClosesAndUninstalls) {
  // The capture starts here because the force-close message is looked for near the end of the
  // test.
  LogCapture logs;
  // A first install: nothing to move aside, the health launch is closed again.
  const auto first = install(package("v1"));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(stages(), kVerifiedInstallStages);
  // On a first install the backup path is already named in the events although there is nothing to
  // move there.
  for (const auto& e : events) {
    EXPECT_FALSE(e.had_previous);
    EXPECT_EQ(e.install_root, root);
    // The verdict comes after the payload has become the install.
    if (e.stage == Stage::Verified) {
      // The Verified event carries no payload path, so the other branch is the one that may
      // dereference it.
      EXPECT_FALSE(e.payload);
    } else {
      EXPECT_EQ(e.payload->filename(), "payload");
    }
    EXPECT_EQ(e.backup.parent_path(), parent());
    EXPECT_TRUE(e.backup.filename().string().starts_with("Morva.rollback-"));
    // The prefix has 15 characters and the id after it 36, so the whole name must have 51.
    EXPECT_EQ(e.backup.filename().string().size(), std::string("Morva.rollback-").size() + 36);
  }
  // Comparing the whole object also catches a key that was added, dropped or renamed, which checks
  // of single fields would miss.
  EXPECT_EQ(morva::json::to_json(*first), (Json{{"success", true},
                                                {"installRoot", root.string()},
                                                {"executablePath", (root / "Morva.exe").string()},
                                                {"version", "1.4.2"},
                                                {"backupPath", nullptr},
                                                {"shortcutCreated", true},
                                                {"uninstallEntryCreated", true},
                                                {"relaunched", false},
                                                {"message", "Portable Morva install completed."},
                                                {"notes", Json::array()}}));
  // The one launch is the health check. It is closed again, so the report says relaunched is false
  // and nothing runs from the root, and its arguments are empty because host.launch has not been
  // set yet.
  ASSERT_EQ(launches().size(), 1u);
  EXPECT_EQ(launches()[0]["args"], Json::array());
  EXPECT_EQ(is_install_running(root), false);
  EXPECT_TRUE(backups().empty());
  EXPECT_FALSE(staging_left());
  EXPECT_TRUE(fs::exists(root / "AppxManifest.xml"));

  const fs::path shortcut = host.shell.folder / "Start Menu" / "Programs" / "Morva.lnk";
  // The text after the comma is the icon index, so ",0" selects the first icon in the executable.
  EXPECT_EQ(platform::read_shortcut(shortcut),
            (platform::ShellShortcut{root / "Morva.exe", root, (root / "Morva.exe").string() + ",0"}));
  auto entry = platform::read_uninstall_entry(host.shell, "Morva");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->display_name, "Morva");
  EXPECT_EQ(entry->display_version, "1.4.2.0");
  EXPECT_EQ(entry->publisher, "Tavren");
  EXPECT_EQ(entry->install_location, root.string());
  EXPECT_EQ(entry->display_icon, (root / "Morva.exe").string() + ",0");
  EXPECT_EQ(entry->uninstall_string, portable_uninstall_command(root));
  EXPECT_EQ(entry->quiet_uninstall_string, entry->uninstall_string);
  // The size is measured again from the installed folder, so the entry must describe the finished
  // install. The check below it rules out that both sides agree merely because both are zero.
  EXPECT_EQ(entry->estimated_size, directory_size_kib(root));
  EXPECT_GT(entry->estimated_size, 0u);

  const auto detected = detect_windows_install(root);
  ASSERT_TRUE(detected);
  EXPECT_EQ(detected->version, "1.4.2");

  // An update over it, left running; this copy ignores close requests. It
  // is started as every launch of the app is, with the manager's arguments
  // and environment.
  const std::string pac = "http://127.0.0.1:19443/proxy.pac";
  host.launch = LaunchOptions{pac, std::nullopt, true};
  events.clear();
  const auto second = install(package("v2", version_2(testing::standin_behaviour(std::nullopt, true))),
                              CloseRunning::Yes, Relaunch::Yes);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(stages(), kVerifiedInstallStages);
  for (const auto& e : events) EXPECT_TRUE(e.had_previous);
  EXPECT_TRUE(second->relaunched);
  // The first install made one launch and this one adds one more, not two: with Relaunch::Yes the
  // health launch itself is left running and counts as the relaunch.
  ASSERT_EQ(launches().size(), 2u);
  EXPECT_EQ(launches()[1]["args"], Json::array({"--lang=zh-CN", "--proxy-pac-url=" + pac}));
  EXPECT_EQ(launches()[1]["env"]["MORVA_SPARKLE_ENABLED"], "false");
  EXPECT_EQ(second->version, "1.5.0");
  // The old copy was moved to a backup during the update, but a verified install removes it again
  // and has no path to report.
  EXPECT_EQ(second->backup_path, std::nullopt);
  EXPECT_TRUE(backups().empty());
  EXPECT_FALSE(staging_left());
  EXPECT_EQ(platform::read_uninstall_entry(host.shell, "Morva")->display_version, "1.5.0.0");
  EXPECT_EQ(is_install_running(root), true);

  // The manager's own launch of it.
  const auto installed = detect_windows_install(root);
  ASSERT_TRUE(installed);
  // This launch does not go through install(), so the count must be renewed by hand. It would
  // still be 1 with 2 launches logged, and holding() would let the time pass before the new
  // process had started. With 2 it waits for the third entry.
  launches_before = launches().size();
  ASSERT_TRUE(
      launch_morva_app(*installed, LaunchOptions{pac, std::nullopt, true}, platform::system_app_activator(), watch));
  const auto all = launches();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2]["args"], Json::array({"--lang=zh-CN", "--proxy-pac-url=" + pac}));
  EXPECT_EQ(all[2]["env"]["MORVA_SPARKLE_ENABLED"], "false");

  // Both copies ignore the polite close: they are ended after the grace time.
  ASSERT_TRUE(close_install_processes(30, root, wait));
  // Entry 0 is the health launch of the first install, which ended long ago. Entries 1 and 2 are
  // the two copies that ignore the close request.
  for (size_t i = 1; i < all.size(); ++i) {
    const int pid = all[i]["pid"].get<int>();
    // A process may need a moment to disappear after it was ended, so each pid is polled for up to
    // 1000 times 5 ms, about 5 seconds, before the check counts.
    for (int tries = 0; tries < 1000 && process_alive(pid); ++tries) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(process_alive(pid)) << pid;
  }
  EXPECT_TRUE(logs.contains("managed install processes required native force-close pids=["));

  // And away with it, the user data too.
  write_file(home.home() / ".morva" / "config.json", "{}");
  // The second argument asks for the user data to go as well. The config file written just before
  // gives the purge something to remove.
  const auto removed = uninstall_portable(root, true, host);
  ASSERT_TRUE(removed) << removed.error().to_string();
  EXPECT_EQ(morva::json::to_json(*removed), (Json{{"success", true},
                                                  {"partial", false},
                                                  {"installRoot", root.string()},
                                                  {"removedFiles", true},
                                                  {"removedShortcut", true},
                                                  {"removedUninstallEntry", true},
                                                  {"purgedUserData", true},
                                                  {"message", "Portable Morva uninstall completed."},
                                                  {"notes", Json::array()}}));
  // The flags in the report are checked against the disk and the shell folder, so a report that
  // merely claims the removal would fail here.
  EXPECT_FALSE(fs::exists(root));
  EXPECT_FALSE(fs::exists(shortcut));
  EXPECT_EQ(platform::read_uninstall_entry(host.shell, "Morva"), std::nullopt);
  EXPECT_FALSE(fs::exists(home.home() / ".morva"));
}

TEST_F(PortableInstall, AFailingHealthLaunchRestoresThePreviousCopy) {
  // The previous copy is written straight to disk without the installer, so it has no uninstall
  // entry. That is what lets the last check prove that the failed copy registered none.
  testing::write_portable_install(root);
  PackageFixture exits = version_2(testing::standin_behaviour(1));
  expect_exit = true;
  const auto result = install(package("exits", exits));
  ASSERT_FALSE(result);
  // The prefix appears twice because the health failure, itself an install error, is wrapped in
  // another one that adds how the rollback ended.
  EXPECT_EQ(result.error().to_string(),
            "install error: install error: portable health check failed: entry executable exited immediately after "
            "launch (exit=1); previous install was restored");
  // The failure is reported after the new copy was moved in, so all the forward stages come first,
  // then the intent to roll back and the evidence of it, and no Verified.
  std::vector<Stage> expected = kInstallStages;
  expected.insert(expected.end(), {Stage::RollbackIntent, Stage::RollbackEvidence});
  EXPECT_EQ(stages(), expected);
  EXPECT_EQ(installed_version(), "1.4.2");
  EXPECT_TRUE(backups().empty());
  EXPECT_FALSE(staging_left());
  // Nothing was registered for the failed copy.
  EXPECT_EQ(platform::read_uninstall_entry(host.shell, "Morva"), std::nullopt);
}

// Exit code 0 is no excuse: an app that ends right after its launch fails the health check
// whatever its code. With no previous copy to restore, rolling back means removing the root.
TEST_F(PortableInstall, AFailingFirstInstallLeavesNoInstall) {
  expect_exit = true;
  const auto result = install(package("exits", version_2(testing::standin_behaviour(0))));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "install error: install error: portable health check failed: entry executable exited immediately after "
            "launch (exit=0); new install was removed and the absent state was restored");
  for (const auto& e : events) EXPECT_FALSE(e.had_previous);
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(backups().empty());
}

TEST_F(PortableInstall, AFailedRandomSourceStopsBeforeAnythingIsStaged) {
  const fs::path pkg = package("v1");
  // The result is kept outside the block so that it can be examined after the failing random
  // source has gone out of scope. The package is built before the block, so the install alone
  // meets the failure.
  std::optional<Expected<PortableInstallReport, EngineError>> result;
  {
    morva::testing::FailingRandomSource failing;
    result.emplace(install(pkg));
  }
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().to_string(),
            "install error: create portable install id: the system's random source failed");
  // The id is needed before any work on disk, so its failure leaves no event, no root and not even
  // the staging folder.
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(fs::exists(root));
  EXPECT_FALSE(fs::exists(parent() / std::string(kStagingDirName)));
}

// Each case starts from an installed 1.4.2 and fails in one place. Not every failure is rolled
// back: at AfterMoveOld the old copy returns, while at OnMoveNew the root stays absent and the
// backup keeps 1.4.2.
TEST_F(PortableInstall, WhatAFailureAtEachStageLeavesOnDisk) {
  // What must be at the root afterwards: version 1.4.2, version 1.5.0, or no entry at all.
  enum class Root { Previous, New, Absent };
  struct Case {
    std::string name;
    std::optional<Stage> fail_at;
    // The fixture is passed in as an argument, so the lambdas in the table need no captures.
    std::function<void(PortableInstall&, const PortableInstallEvent&)> on_event;
    bool health_fails;
    std::string error;  // "{backup}" stands for the backup's path
    Root root;
    // When true, exactly one backup must remain and be a detectable 1.4.2 install. When false, no
    // backup may remain.
    bool backup_holds_previous;
  };
  const std::string restored = "; previous install was restored";
  const Case cases[] = {
      {"observer at BeforeMoveOld", Stage::BeforeMoveOld, nullptr, false, "install error: journal full", Root::Previous,
       false},
      {"observer at AfterMoveOld", Stage::AfterMoveOld, nullptr, false,
       "install error: install error: journal full" + restored, Root::Previous, false},
      {"observer at OnMoveNew", Stage::OnMoveNew, nullptr, false, "install error: journal full", Root::Absent, true},
      {"observer at AfterMoveNew", Stage::AfterMoveNew, nullptr, false, "install error: journal full", Root::New, true},
      // The verdict cannot be recorded: the new copy and the backup both stay
      // for the start-up recovery.
      {"observer at Verified", Stage::Verified, nullptr, false, "install error: journal full", Root::New, true},
      {"payload cannot be moved into place", std::nullopt,
       [](PortableInstall& t, const PortableInstallEvent& e) {
         // The old copy has already been moved away, so this creates the root anew with a file in
         // it. A folder cannot be renamed onto one that is not empty, which Linux reports as error
         // 39. The rollback must then get past the planted file to restore the old copy.
         if (e.stage == Stage::OnMoveNew) write_file(t.root / "planted.txt", "in the way");
       },
       false, "install error: io error: install portable payload: Directory not empty (os error 39)" + restored,
       Root::Previous, false},
      {"backup gone before the rollback", Stage::AfterMoveOld,
       [](PortableInstall&, const PortableInstallEvent& e) {
         // The observer fails at this same stage, and since hooks run before the failure is
         // returned, the rollback finds its backup already gone. Neither copy is left at the root.
         if (e.stage == Stage::AfterMoveOld) fs::remove_all(e.backup);
       },
       false,
       "install error: install error: journal full; rollback failed: install error: portable rollback backup is "
       "missing: {backup}",
       Root::Absent, false},
      {"health check", std::nullopt, nullptr, true,
       "install error: install error: portable health check failed: entry executable exited immediately after "
       "launch (exit=3)" +
           restored,
       Root::Previous, false},
      {"health check, evidence not recorded", Stage::RollbackEvidence, nullptr, true,
       "install error: install error: portable health check failed: entry executable exited immediately after "
       "launch (exit=3)" +
           restored + ", but recording rollback evidence failed: install error: journal full",
       Root::Previous, false},
      {"health check, intent not recorded", Stage::RollbackIntent, nullptr, true,
       "install error: install error: portable health check failed: entry executable exited immediately after "
       "launch (exit=3)" +
           restored + ", but recording rollback intent failed: install error: journal full",
       Root::Previous, false},
  };
  const fs::path good = package("good", version_2());
  const fs::path bad = package("bad", version_2(testing::standin_behaviour(3)));
  for (const auto& c : cases) {
    // Clears the root, the staging folder and any backup kept by the case before, since leftovers
    // would spoil the checks of this one.
    fs::remove_all(parent());
    testing::write_portable_install(root);
    events.clear();
    fail_at = c.fail_at;
    // A case without a hook must set it back to null, or the hook of an earlier case would act
    // here too.
    on_event = c.on_event ? std::function<void(const PortableInstallEvent&)>(
                                [&](const PortableInstallEvent& e) { c.on_event(*this, e); })
                          : nullptr;
    expect_exit = c.health_fails;
    // Cases that fail at a stage run with CloseRunning::No, so no process is started and the
    // outcome depends on that stage alone.
    const auto result = install(c.health_fails ? bad : good, c.health_fails ? CloseRunning::Yes : CloseRunning::No);
    ASSERT_FALSE(result) << c.name;
    ASSERT_FALSE(events.empty()) << c.name;
    std::string error = c.error;
    // The backup name differs from run to run and is known from the recorded events. The first
    // event is enough, and the check above guarantees there is one. The 8 is the length of the
    // placeholder.
    if (const size_t at = error.find("{backup}"); at != std::string::npos)
      error.replace(at, 8, events.front().backup.string());
    EXPECT_EQ(result.error().to_string(), error) << c.name;

    switch (c.root) {
      case Root::Previous: EXPECT_EQ(installed_version(), "1.4.2") << c.name; break;
      case Root::New: EXPECT_EQ(installed_version(), "1.5.0") << c.name; break;
      case Root::Absent: EXPECT_FALSE(fs::exists(root)) << c.name; break;
    }
    const auto left = backups();
    if (c.backup_holds_previous) {
      // This must stop the test when it fails, because the next lines read the first element.
      ASSERT_EQ(left.size(), 1u) << c.name;
      EXPECT_TRUE(detect_windows_install(left[0])) << c.name;
      EXPECT_EQ(read_installed_version(left[0]), "1.4.2") << c.name;
    } else {
      EXPECT_TRUE(left.empty()) << c.name;
    }
    // Whatever failed, nothing unpacked stays beside the root.
    EXPECT_FALSE(staging_left()) << c.name;
  }
}

TEST_F(PortableInstall, PackageProblemsStopBeforeAnythingIsClosedOrMoved) {
  const fs::path outside = home.root() / "outside";
  testing::write_portable_install(outside);  // a complete app the manifest might point at
  struct Case {
    std::string name;
    std::function<fs::path()> package;
    std::string error;
  };
  // Makes a function that builds a package with its app under app/ and the given path in the
  // manifest. The name and path are captured by value because the arguments are temporaries that
  // are gone when the loop calls it.
  const auto declaring = [&](const std::string& name, const std::string& declared) {
    return [&, name, declared] {
      PackageFixture f = version_2();
      f.app_folder = "app/";
      f.declared = declared;
      return package(name, f);
    };
  };
  // The outside executable exists on disk, yet the absolute path must be reported as missing from
  // the payload, which shows that it is not followed. The path with three parent steps gets its
  // own message, as it leaves the package.
  const Case cases[] = {
      {"manifest only in a subfolder or lower case",
       [&] {
         // The manifest name must match exactly and sit at the top of the package, so neither of
         // the two manifests here counts, although an executable is present.
         const fs::path path = home.root() / "packages" / "nested.msix";
         testing::write_zip_items(path, {{"sub/AppxManifest.xml", testing::appx_manifest(testing::morva_identity())},
                                         {"appxmanifest.xml", testing::appx_manifest(testing::morva_identity())},
                                         {"Morva.exe", "exe"}});
         return path;
       },
       "failed to parse MSIX manifest: MSIX missing AppxManifest.xml"},
      {"declared executable missing", declaring("missing", "app\\Missing.exe"),
       "failed to parse MSIX manifest: MSIX manifest declares entry executable 'app\\Missing.exe' but it is missing "
       "from the payload"},
      {"declared executable above the package", declaring("above", "..\\..\\..\\outside\\Morva.exe"),
       "failed to parse MSIX manifest: MSIX manifest declares entry executable '..\\..\\..\\outside\\Morva.exe' "
       "outside the package"},
      {"declared executable as an absolute path", declaring("absolute", (outside / "Morva.exe").string()),
       "failed to parse MSIX manifest: MSIX manifest declares entry executable '" + (outside / "Morva.exe").string() +
           "' but it is missing from the payload"},
      {"declared executable on a drive", declaring("drive", "C:\\outside\\Morva.exe"),
       "failed to parse MSIX manifest: MSIX manifest declares entry executable 'C:\\outside\\Morva.exe' but it is "
       "missing from the payload"},
      {"no entry executable at all",
       [&] {
         const fs::path path = home.root() / "packages" / "noexe.msix";
         testing::write_zip_items(path, {{"AppxManifest.xml", testing::appx_manifest(testing::morva_identity())},
                                         {"app/readme.txt", "no program here"}});
         return path;
       },
       "failed to parse MSIX manifest: MSIX did not contain an app entry executable (Dorvane.exe / Morva.exe)"},
      {"not a package",
       [&] {
         const fs::path path = home.root() / "packages" / "text.msix";
         write_file(path, "not a zip");
         return path;
       },
       "failed to parse MSIX manifest: open zip: Not a zip archive"},
  };
  for (const auto& c : cases) {
    fs::remove_all(parent());
    testing::write_portable_install(root);
    events.clear();
    // This is the number of launches logged so far, not of live processes. It must be the same
    // after the install, which shows that no health launch took place.
    auto running = testing::standin_launches(log).size();
    const auto result = install(c.package());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().to_string(), c.error) << c.name;
    // Not even BeforeMoveOld may be reported: the package is rejected before the installer touches
    // the existing copy.
    EXPECT_TRUE(events.empty()) << c.name;
    EXPECT_EQ(installed_version(), "1.4.2") << c.name;
    EXPECT_TRUE(backups().empty()) << c.name;
    EXPECT_FALSE(staging_left()) << c.name;
    EXPECT_EQ(testing::standin_launches(log).size(), running) << c.name;
  }
}

// The staging beside the root is where the new copy is unpacked and then
// moved from: one that is a link would take the unpacking elsewhere.
TEST_F(PortableInstall, AStagingFolderThatIsALinkIsRefused) {
  testing::write_portable_install(root);
  const fs::path elsewhere = home.root() / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path staging = parent() / std::string(kStagingDirName);
  // The link points to a real, empty folder, so unpacking through it would succeed and leave files
  // there if the link were not refused.
  fs::create_directory_symlink(elsewhere, staging);
  const auto result = install(package("good", version_2()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "io error: create portable staging: refusing " + staging.string() + ": it is a link");
  EXPECT_TRUE(events.empty());
  // Still empty, so nothing was written through the link before the refusal.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(installed_version(), "1.4.2");
}

TEST_F(PortableInstall, RefusesARootThatHoldsSomethingElse) {
  // A file that belongs to no install makes the folder someone else's, and replacing the root
  // would take it away.
  write_file(root / "thesis.docx", "years of work");
  const auto refused = install(package("v1"), CloseRunning::No);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "install error: refusing to replace " + root.string() +
                ": the folder is not empty and holds no portable Morva install; nothing was changed");
  EXPECT_EQ(read_file(root / "thesis.docx"), "years of work");
  EXPECT_TRUE(events.empty());
  // The refusal comes before any staging is created, so the parent folder is left as it was.
  EXPECT_FALSE(fs::exists(parent() / std::string(kStagingDirName)));

  fs::remove_all(root);
  // Now the root path names a plain file, which is refused with a message of its own.
  write_file(root, "a file");
  const auto not_folder = install(package("v1"), CloseRunning::No);
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error().to_string(),
            "install error: refusing to replace " + root.string() + ": it is not a folder; nothing was changed");

  // An empty folder is fine.
  fs::remove(root);
  fs::create_directories(root);
  ASSERT_TRUE(install(package("v1"), CloseRunning::No));
  EXPECT_EQ(installed_version(), "1.4.2");
}

// The typed root is cleaned of its trailing separators before the sibling paths are derived from
// it, and events and report both show the cleaned form.
TEST_F(PortableInstall, ARootTypedWithATrailingSeparatorIsThatFolder) {
  const fs::path v1 = package("v1");
  const fs::path v2 = package("v2", version_2());
  // A standard path ending in a separator has the folder itself as its parent, so "Apps/Morva/"
  // would put staging and backup inside the root. Backslashes are tried as well because the POSIX
  // path type treats them as ordinary characters of a name.
  for (const std::string suffix : {"/", "//", "\\", "/\\"}) {
    const std::string typed = root.string() + suffix;
    fs::remove_all(parent());
    // A first install, then an update over it.
    for (const fs::path& package_path : {v1, v2}) {
      events.clear();
      // Called directly because install() passes the clean root and not the typed one. With
      // CloseRunning::No there is no health launch, so launches_before does not matter.
      const auto report = install_portable(package_path, typed, CloseRunning::No, Relaunch::No, observer(), host);
      ASSERT_TRUE(report) << typed << ": " << report.error().to_string();
      EXPECT_EQ(report->install_root, root.string()) << typed;
      for (const auto& e : events) {
        EXPECT_EQ(e.install_root, root) << typed;
        EXPECT_EQ(e.backup.parent_path(), parent()) << typed;
        if (e.payload) {
          // The payload lies two levels below the staging folder, in a folder of its own for each
          // install.
          EXPECT_EQ(e.payload->parent_path().parent_path(), parent() / std::string(kStagingDirName)) << typed;
        }
      }
    }
    EXPECT_EQ(installed_version(), "1.5.0") << typed;
    // Staging and backup lay beside the root, and nothing else was made.
    std::set<std::string> beside;
    for (const auto& e : fs::directory_iterator(parent())) beside.insert(e.path().filename().string());
    // An exact match also shows that the backup of the update is gone and that no folder with an
    // odd name was created. The empty staging folder is allowed to stay.
    EXPECT_EQ(beside, (std::set<std::string>{"Morva", std::string(kStagingDirName)})) << typed;
    EXPECT_FALSE(fs::exists(root / std::string(kStagingDirName))) << typed;
  }
}

TEST_F(PortableInstall, RepairsACopyWhoseEntryExecutableIsGone) {
  testing::write_portable_install(root);
  // The folder is not empty and lacks its program, but it must still be recognised as a portable
  // install, or the update would be refused like any foreign folder.
  fs::remove(root / "Morva.exe");
  const auto report = install(package("v2", version_2()), CloseRunning::No);
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(installed_version(), "1.5.0");
}

TEST_F(PortableInstall, InstallsTheFolderOfTheEntryExecutable) {
  std::set<std::string> files;
  // Lists the files relative to the root with forward slashes, so the expected sets can be written
  // plainly.
  const auto installed_files = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (!e.is_directory()) out.insert(fs::relative(e.path(), root).generic_string());
    return out;
  };
  {
    PackageFixture declared = version_2();
    declared.app_folder = "app/";
    declared.declared = "app\\Morva.exe";
    // The folder of the executable becomes the root, so app/lib/engine.dll is installed as
    // lib/engine.dll while other/readme.txt, outside app/, is left out. The manifest is installed
    // although it lies at the top of the package.
    declared.extra = {{"app/lib/engine.dll", "dll"}, {"other/readme.txt", "not installed"}};
    const auto report = install(package("declared", declared), CloseRunning::No);
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_FALSE(report->relaunched);
    EXPECT_EQ(installed_files(), (std::set<std::string>{"AppxManifest.xml", "Morva.exe", "standin.json",
                                                        "resources/app.asar", "lib/engine.dll"}));
    EXPECT_EQ(report->executable_path, (root / "Morva.exe").string());
    EXPECT_TRUE(launches().empty());  // nothing was started without close_running
  }
  {
    // No declared executable: a Dorvane.exe anywhere wins over Morva.exe.
    PackageFixture searched = version_2();
    // The Morva.exe in x/ is both less deep and earlier in name order than the Dorvane.exe in
    // y/z/, so neither depth nor order can explain the choice.
    searched.app_folder = "y/z/";
    searched.executable = "Dorvane.exe";
    searched.extra = {{"x/Morva.exe", "exe"}};
    const auto report = install(package("searched", searched), CloseRunning::No);
    ASSERT_TRUE(report) << report.error().to_string();
    // This install went over the one before, so the set also shows that the old copy was replaced
    // and not merged: Morva.exe and lib/engine.dll are gone.
    EXPECT_EQ(installed_files(),
              (std::set<std::string>{"AppxManifest.xml", "Dorvane.exe", "standin.json", "resources/app.asar"}));
    EXPECT_EQ(report->version, "1.5.0");
  }
}

TEST_F(PortableInstall, RegistrationProblemsBecomeNotes) {
  // Something in the shortcut's place, and no room for the entry.
  fs::create_directories(host.shell.folder / "Start Menu" / "Programs" / "Morva.lnk" / "taken");
  // A plain file where the uninstall entries need a folder makes writing the entry fail, just as
  // the non-empty folder in the shortcut's place blocks the shortcut.
  write_file(host.shell.folder / "Uninstall", "not a folder");
  const auto report = install(package("v1"), CloseRunning::No);
  ASSERT_TRUE(report) << report.error().to_string();
  // Registration comes second to the files: the install still succeeds, and each problem is passed
  // on as a note.
  EXPECT_TRUE(report->success);
  EXPECT_FALSE(report->shortcut_created);
  EXPECT_FALSE(report->uninstall_entry_created);
  ASSERT_EQ(report->notes.size(), 2u);
  EXPECT_TRUE(
      report->notes[0].starts_with("Start menu shortcut was not created: install error: create Start Menu shortcut: "))
      << report->notes[0];
  EXPECT_TRUE(report->notes[1].starts_with(
      "Apps & Features uninstall entry was not created: install error: write Apps & Features uninstall entry: "))
      << report->notes[1];
  EXPECT_EQ(installed_version(), "1.4.2");
}

TEST_F(PortableInstall, ABackupThatCannotBeRemovedIsReported) {
  testing::write_portable_install(root);
  write_file(root / "held.log", "held");
  std::unique_ptr<morva::testing::PinnedFile> pinned;
  // The hook captures the local pin by reference, so no install may run after this test body has
  // ended.
  on_event = [&](const PortableInstallEvent& e) {
    // At this stage the backup holds the old files and has not been removed yet, so the pin is in
    // place when the removal is tried.
    if (e.stage == Stage::AfterMoveNew) pinned = morva::testing::PinnedFile::pin(e.backup / "held.log");
  };
  const auto report = install(package("v2", version_2()), CloseRunning::No);
  // Not every file system or user can pin a file. Without the pin the backup would simply be
  // removed, and the checks below would have nothing to test.
  if (!pinned) GTEST_SKIP() << "this file system cannot pin a file";
  ASSERT_TRUE(report) << report.error().to_string();
  const auto left = backups();
  ASSERT_EQ(left.size(), 1u);
  // The new copy is good and stays, so the leftover backup is not an error. Its path is reported
  // together with one note that gives the reason.
  EXPECT_EQ(report->backup_path, left[0].string());
  ASSERT_EQ(report->notes.size(), 1u);
  EXPECT_EQ(
      report->notes[0],
      "Portable rollback backup could not be removed after successful install: Operation not permitted (os error 1)");
  EXPECT_EQ(installed_version(), "1.5.0");
  EXPECT_FALSE(staging_left());
  // Releases the file before the scratch folders are torn down with the fixture.
  pinned.reset();
}

}  // namespace
}  // namespace morva_win_engine
