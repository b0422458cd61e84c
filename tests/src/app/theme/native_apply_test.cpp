// The native apply, its failure twin, the backup restore and the snapshot
// restore against the app stand-in installed as a managed portable copy:
// the engine closes and starts it for real, and its launch log shows how.
#include "src/app/theme/native_apply.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/crash_point.hpp"
#include "engines/common/sha256.hpp"
#include "engines/win/msix/app_version.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/store/user_env.hpp"
#include "src/app/theme/native_backup.hpp"
#include "src/app/theme/theme_service.hpp"
#include "src/app/win/engine_install_probe.hpp"
#include "src/app/win/install_root.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/fake_app_activator.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/journal_observer.hpp"
#include "tests/support/native_configs.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using json::Json;
using morva_win_engine::testing::PortableFixture;
using morva_win_engine::testing::standin_behaviour;
using morva_win_engine::testing::standin_launches;
using morva_win_engine::testing::write_portable_install;
using testing::read_file;
using testing::write_file;

// ---- the machine -------------------------------------------------------------------

struct Machine {
  // The members are declared in the order they depend on each other. The home comes first because
  // the theme paths and the transaction folder are resolved inside it, and the service comes after
  // the probe, proxy, activator and clock, as it keeps pointers to them.
  testing::IsolatedHome home;
  fs::path root = home.root() / "Programs" / "Morva";
  fs::path launch_log = home.root() / "launches.jsonl";
  testing::FakeAppActivator activator;
  // Time stands still until the stand-in recorded the launches waited for,
  // so a launched copy's first seconds pass at once, and every other wait
  // (the close grace, the settle pause) costs nothing.
  std::atomic<size_t> expected_launches{0};
  // The hold is true while the log has fewer lines than expected: with 2 expected and 1 recorded,
  // time waits. The number is a total since the machine was made, and expecting a launch that does
  // not come would keep time standing still.
  FakeClock clock{{.sleep_yield = std::chrono::milliseconds(1), .pass_step = std::chrono::seconds(1), .hold = [this] {
                     return standin_launches(launch_log).size() < expected_launches.load();
                   }}};
  EngineInstallProbe probe;
  // The port given here returns in the proxy-pac-url argument of every expected launch below.
  morva_win_engine::I18nProxy proxy{[] { return morva_win_engine::I18nProxyState{true, 19443}; }};
  ThemeStoreService store;
  ThemeService service{store, NativeLaunchPeers{&probe, &proxy, AppLauncher{&activator, &clock}}};
  NativeThemePaths paths = *native_theme_paths();
  fs::path tx_root = *native_theme_tx_dir();

  explicit Machine(const std::string& behaviour = standin_behaviour(std::nullopt)) {
    home.env().set("MORVA_APP_STANDIN_LOG", launch_log.string()).unset("MORVA_SPARKLE_ENABLED");
    PortableFixture fixture;
    fixture.behaviour = behaviour;
    write_portable_install(root, fixture);
    MUST(save_install_root(root.string()));
    ProvenanceStore records;
    // The record makes the folder a copy managed by the app, as opposed to one merely found at the
    // saved install root.
    new_managed_record(records, root.string(), morva_win_engine::pack_version("1.4.2"), "manager-installed");
    MUST(save_provenance(records));
    // The bytes that the rollback tests expect to find again, unchanged to the last character.
    write_file(paths.config_path, std::string(testing::kUserConfig));
  }
  ~Machine() { morva_win_engine::testing::kill_running_standins(launch_log); }

  std::vector<Json> launches() const { return standin_launches(launch_log); }
  bool running(const Json& launch) const { return morva_win_engine::testing::standin_still_runs(launch, launch_log); }
  // The app started plainly, as the user had it.
  void start_app() {
    // Set before the launch, as the clock looks at it while the launch is being waited for.
    expected_launches = launches().size() + 1;
    MUST(service.relaunch_morva_plain());
  }
  // Names "before" as the theme active until now, which the journal must repeat.
  NativeApplyInput input(bool disable_self_updates = false) const {
    return NativeApplyInput{"dusk", testing::sample_section(), std::string("before"), disable_self_updates};
  }
  bool tx_left() const {
    // With the error code a missing transaction folder counts as nothing left. The lock lies in
    // the same folder without the "tx-" prefix, so tests check it separately.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tx_root, ec))
      if (e.path().filename().string().starts_with("tx-")) return true;
    return false;
  }
  // Weaker than tx_left: a transaction folder without a journal passes, which is what a begin that
  // failed early leaves behind.
  bool journal_left() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tx_root, ec))
      if (fs::exists(e.path() / "journal.json")) return true;
    return false;
  }
};

// The lists are compared whole and in order. The two debugging arguments are the difference
// between a themed start and a plain one; language and proxy must be there in both.
const std::vector<std::string> kPortArgs = {"--remote-debugging-address=127.0.0.1", "--remote-debugging-port=9345",
                                            "--lang=zh-CN", "--proxy-pac-url=http://127.0.0.1:19443/proxy.pac"};
const std::vector<std::string> kPlainArgs = {"--lang=zh-CN", "--proxy-pac-url=http://127.0.0.1:19443/proxy.pac"};

std::vector<std::string> args_of(const Json& launch) { return launch["args"].get<std::vector<std::string>>(); }

// Called after the user's copy is up and before the apply, so that the recorded journals belong to
// the transaction under test.
void start_observing(const Machine& m) { testing::observe_journals(m.tx_root); }

// ---- the apply ----------------------------------------------------------------------

struct ApplyCase {
  // Becomes the suffix of the generated test's name, where gtest accepts no spaces or punctuation
  // and wants each name to be unique.
  const char* name;
  bool running_before;
  bool ignores_close;  // the copy ignores the polite close: the grace runs out
};

// Both parameterized tests run over the same machines, so each way of closing the app is tried
// with a commit and with a rollback.
class NativeApply : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(NativeApply, StopsRewritesAndStartsWithThePortThenCommits) {
  const ApplyCase& c = GetParam();
  Machine m(standin_behaviour(std::nullopt, c.ignores_close));
  if (c.running_before) m.start_app();
  start_observing(m);

  // Counts the launches already in the log and adds the one the apply makes: 2 when the app ran
  // before, 1 when it did not.
  m.expected_launches = m.launches().size() + 1;
  auto tx = m.service.theme_apply_blocking(m.input());
  ASSERT_TRUE(tx) << tx.error().to_string();
  // The apply returns with its transaction still open. The launch is recorded but not confirmed,
  // and the caller decides between the commit and the failure twin.
  EXPECT_EQ(tx->journal().phase, TxPhase::MorvaLaunched);
  EXPECT_EQ(tx->journal().operation, "apply");
  EXPECT_EQ(tx->journal().theme_id, "dusk");
  EXPECT_EQ(tx->journal().previous_active_theme, "before");
  EXPECT_EQ(tx->journal().was_morva_running, c.running_before);
  // The close was made and the settle pause slept, whether it ran or not.
  const auto sleeps = m.clock.sleeps();
  // Looks for the settle pause of 2000 ms among the sleeps the clock was asked for; no real time
  // passed for it.
  EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), std::chrono::milliseconds(2000)), sleeps.end());

  const auto launches = m.launches();
  // The user's copy and the relaunched one, or just the launched one if nothing ran before.
  ASSERT_EQ(launches.size(), c.running_before ? 2u : 1u);
  if (c.running_before) {
    EXPECT_FALSE(m.running(launches.front())) << "the copy before was closed";
  }
  EXPECT_EQ(args_of(launches.back()), kPortArgs);
  EXPECT_TRUE(m.running(launches.back()));

  const std::string themed = read_file(m.paths.config_path);
  ASSERT_TRUE(testing::parsed_toml(themed));
  EXPECT_NE(themed.find(testing::kSampleDark), std::string::npos);
  // The first apply also keeps the user's native settings from before any theme, apart from the
  // transaction's own preimage, so they can be put back after the commit.
  EXPECT_TRUE(native_backup_present(m.paths));

  // The attach confirmed it: the caller commits.
  ASSERT_TRUE(set_tx_phase(*tx, TxPhase::InjectionVerified));
  ASSERT_TRUE(commit_theme_tx(std::move(*tx)));
  EXPECT_FALSE(m.tx_left());
  EXPECT_FALSE(fs::exists(m.tx_root / "lock"));
  // The commit clears the transaction's folder and lock but must leave the themed config exactly
  // as the apply wrote it.
  EXPECT_EQ(read_file(m.paths.config_path), themed);
  // The journals are observed at crash points, which not every build has. One golden file serves
  // all three cases, so the recorded steps may not depend on whether the app ran or how it closed.
  if (kCrashPointsBuilt) {
    EXPECT_EQ(testing::take_observed_journals(), testing::golden_lines("native_apply_commit.txt"));
  }
}

TEST_P(NativeApply, TheFailureTwinPutsThePreimageBackAndStartsTheAppPlainlyWhenItRan) {
  const ApplyCase& c = GetParam();
  Machine m(standin_behaviour(std::nullopt, c.ignores_close));
  if (c.running_before) m.start_app();
  start_observing(m);
  m.expected_launches = m.launches().size() + 1;
  auto tx = m.service.theme_apply_blocking(m.input());
  ASSERT_TRUE(tx) << tx.error().to_string();
  // Read now because the transaction is moved into the rollback call below, in the same argument
  // list.
  const bool was_running = tx->journal().was_morva_running;

  // When the app ran, two launches are in the log and a plain one follows, which makes three. When
  // it did not, the total stays at one and the clock waits for nothing.
  m.expected_launches = m.launches().size() + (c.running_before ? 1 : 0);
  m.service.rollback_and_relaunch_blocking(std::move(*tx), "update engine error: Morva 已启动但调试端口未就绪",
                                           was_running);
  EXPECT_EQ(read_file(m.paths.config_path), testing::kUserConfig);
  EXPECT_FALSE(m.tx_left());
  EXPECT_FALSE(fs::exists(m.tx_root / "lock"));
  const auto launches = m.launches();
  // Every copy but the last must have been closed. Writing the bound as i + 1 < size keeps it
  // right for an empty list, where size() - 1 would wrap around.
  for (size_t i = 0; i + 1 < launches.size(); ++i) {
    EXPECT_FALSE(m.running(launches[i])) << i;
  }
  if (c.running_before) {
    // The user's copy, the one with the debugging port, and the plain one that replaces it.
    ASSERT_EQ(launches.size(), 3u);
    EXPECT_EQ(args_of(launches.back()), kPlainArgs);
    EXPECT_TRUE(m.running(launches.back()));
  } else {
    // The app did not run before the apply, so the copy the apply launched is closed and none
    // takes its place.
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_FALSE(m.running(launches.back()));
  }
  if (kCrashPointsBuilt) {
    EXPECT_EQ(testing::take_observed_journals(), testing::golden_lines("native_apply_rollback.txt"));
  }
}

// The last case needs a running app: its copy ignores the close request, so the apply has to go on
// after the grace has run out.
INSTANTIATE_TEST_SUITE_P(Apps, NativeApply,
                         ::testing::Values(ApplyCase{"Running", true, false}, ApplyCase{"NotRunning", false, false},
                                           ApplyCase{"IgnoresTheClose", true, true}),
                         [](const ::testing::TestParamInfo<ApplyCase>& info) { return info.param.name; });

// A config whose managed key is set twice is refused before anything is
// written: the transaction is rolled back and the app comes back plainly
// when it ran, and not at all when it did not.
TEST(NativeApplyFailures, ADuplicateManagedKeyRollsBackAndRelaunchesPlainly) {
  for (const bool running : {true, false}) {
    Machine m;
    // An ordinary key stands between the two settings of the managed one, so the refusal cannot
    // depend on the duplicates being neighbours.
    const std::string config = "appearanceTheme = \"dark\"\nmodel = \"o3\"\nappearanceTheme = \"light\"\n";
    write_file(m.paths.config_path, config);
    if (running) m.start_app();
    // Without a running app no launch may follow, and expecting one here would keep the clock
    // waiting.
    m.expected_launches = m.launches().size() + (running ? 1 : 0);
    const auto failed = m.service.theme_apply_blocking(m.input());
    ASSERT_FALSE(failed);
    // The failure keeps its kind and text through the rollback and the relaunch, so the caller
    // sees the cause and not the cleanup.
    EXPECT_EQ(failed.error().kind, AppError::Kind::Engine);
    EXPECT_TRUE(failed.error().message.starts_with("native theme: ")) << failed.error().message;
    EXPECT_EQ(read_file(m.paths.config_path), config);
    EXPECT_FALSE(m.tx_left());
    EXPECT_FALSE(fs::exists(m.tx_root / "lock"));
    const auto launches = m.launches();
    ASSERT_EQ(launches.size(), running ? 2u : 0u);
    if (running) {
      // By the time the config is refused the app has been closed already, which is why the
      // failure path has to start it again.
      EXPECT_FALSE(m.running(launches.front()));
      EXPECT_EQ(args_of(launches.back()), kPlainArgs);
    }
  }
}

TEST(NativeApplyFailures, NoConfigCreatesNothingAndTheAppComesBackPlainly) {
  Machine m;
  fs::remove(m.paths.config_path);
  m.start_app();
  // The user's copy from start_app and the plain one after the failure.
  m.expected_launches = 2;
  const auto failed = m.service.theme_apply_blocking(m.input());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("native theme: read preimage: ")) << failed.error().message;
  // The rollback must not write a config where the user had none.
  EXPECT_FALSE(fs::exists(m.paths.config_path));
  // The folder begin made holds no journal; the next begin's scan removes it.
  EXPECT_FALSE(m.journal_left());
  const auto launches = m.launches();
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(args_of(launches.back()), kPlainArgs);
}

// Moves the install right after the close: the relaunch finds it elsewhere.
fs::path& moved_to() {
  // The crash hook is a plain function that gets nothing but the name of the point, so the two
  // paths reach it through statics. The test sets both before it installs the hook.
  static fs::path to;
  return to;
}
fs::path& moved_from() {
  static fs::path from;
  return from;
}
void move_install_after_close(std::string_view point) {
  // The hook is called at each crash point passed, and the move fits just this one: the app is
  // closed and the relaunch has not looked for it yet.
  if (point != "native-apply.closed") return;
  fs::rename(moved_from(), moved_to());
  // The new root is saved after the folder has arrived there, so the next lookup finds a complete
  // install at a place other than the one the apply started with.
  MUST(save_install_root(moved_to().string()));
}

TEST(NativeApplyFailures, AnInstallMovedBeforeTheRelaunchIsRefusedAndRolledBack) {
  // Without crash points the hook would not be called, the install would stay where it is and the
  // apply would succeed.
  if (!kCrashPointsBuilt) GTEST_SKIP() << "the move is made at a crash point";
  Machine m;
  m.start_app();
  moved_from() = m.root;
  moved_to() = m.home.root() / "Elsewhere" / "Morva";
  // A rename does not create the target's parent folder.
  fs::create_directories(moved_to().parent_path());
  set_crash_hook(&move_install_after_close);
  m.expected_launches = 2;
  const auto failed = m.service.theme_apply_blocking(m.input());
  // The hook is shared by the whole process. It is removed before the first assertion, because a
  // failed ASSERT returns from the test and would leave it active for the tests that follow.
  set_crash_hook(nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "Morva 安装位置在重启前发生变化：" + m.root.string() + " -> " + moved_to().string());
  // The twin undid the change, so that theming is not blocked until the
  // next start, and the app came back plainly from where it lies now.
  EXPECT_EQ(read_file(m.paths.config_path), testing::kUserConfig);
  EXPECT_FALSE(m.tx_left());
  const auto launches = m.launches();
  // The refused start with the debugging port left no line in the log; the second launch is the
  // plain one from the failure path.
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(args_of(launches.back()), kPlainArgs);
  EXPECT_EQ(launches.back()["exe"], (moved_to() / "Morva.exe").string());
}

TEST(NativeApplyFailures, ASelfUpdateSwitchThatCannotBeWrittenStartsNothing) {
  Machine m;
  m.start_app();
  // The saved setting and the flag in the input agree, so the apply has a reason to write the
  // switch to the user's environment.
  AppSettings settings = load_settings().settings;
  settings.disable_morva_self_updates = true;
  MUST(save_settings(settings));
  // The user environment's file cannot be replaced.
  fs::create_directories(m.home.data_dir() / "user-environment.json" / "x");
  const auto failed = m.service.theme_apply_blocking(m.input(true));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("set MORVA_SPARKLE_ENABLED: ")) << failed.error().message;
  const auto launches = m.launches();
  // Unlike the other failures this one starts no plain copy: the user's launch stays the last in
  // the log, and that copy is closed.
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_FALSE(m.running(launches.front()));
  // The config is back to the user's bytes even though the app stays closed.
  EXPECT_EQ(read_file(m.paths.config_path), testing::kUserConfig);
  EXPECT_FALSE(m.tx_left());
}

// ---- the backup restore and the snapshot restore -------------------------------------

TEST(NativeBackupRestore, PutsTheUnitsFromBeforeTheFirstThemeBackInsideTheCallersTransaction) {
  Machine m;
  // Nothing ran before, so the apply's own launch is the one to wait for.
  m.expected_launches = 1;
  auto applied = m.service.theme_apply_blocking(m.input());
  ASSERT_TRUE(applied) << applied.error().to_string();
  ASSERT_TRUE(commit_theme_tx(std::move(*applied)));
  // Makes sure the apply really changed the config; otherwise the restore below would succeed
  // without doing anything.
  ASSERT_NE(read_file(m.paths.config_path), testing::kUserConfig);

  // The caller opens the transaction and also commits it. The restore step in between works on a
  // transaction it does not own.
  auto tx = m.service.begin_theme_transaction({.tx_root = m.tx_root,
                                               .config_path = m.paths.config_path,
                                               .operation = "off_full",
                                               .theme_id = std::nullopt,
                                               .previous_active_theme = std::nullopt,
                                               .was_morva_running = false});
  ASSERT_TRUE(tx);
  ASSERT_TRUE(m.service.backup_restore_step(*tx, m.paths));
  // The step ends with the new config in place and the transaction open, so the caller can still
  // roll back if something later fails.
  EXPECT_EQ(tx->journal().phase, TxPhase::ConfigCommitted);
  ASSERT_TRUE(commit_theme_tx(std::move(*tx)));
  const std::string restored = read_file(m.paths.config_path);
  // Compares the managed settings and not the bytes, so the restored file may differ from the
  // original in its layout.
  EXPECT_EQ(*morva_theme_engine::read_native_units(restored),
            *morva_theme_engine::read_native_units(testing::kUserConfig));
  EXPECT_FALSE(m.tx_left());

  // Without a backup: refused after phase morva_stopped, nothing staged.
  ASSERT_TRUE(drop_native_backup(m.paths));
  auto again = m.service.begin_theme_transaction({.tx_root = m.tx_root,
                                                  .config_path = m.paths.config_path,
                                                  .operation = "off_full",
                                                  .theme_id = std::nullopt,
                                                  .previous_active_theme = std::nullopt,
                                                  .was_morva_running = false});
  ASSERT_TRUE(again);
  const auto missing = m.service.backup_restore_step(*again, m.paths);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "update engine error: 原生备份缺失");
  // The phase and the empty staged digest show how far the step came: it stopped before preparing
  // any new config.
  EXPECT_EQ(again->journal().phase, TxPhase::MorvaStopped);
  EXPECT_FALSE(again->journal().staged_sha256);
  // A failed step leaves the transaction open, so ending it is up to the caller. Nothing had been
  // changed, and the config must keep its bytes.
  rollback_native_theme_tx(std::move(*again), m.paths, missing.error().to_string());
  EXPECT_EQ(read_file(m.paths.config_path), restored);
}

TEST(NativeSnapshotRestore, WritesTheSnapshotInOneCommittedTransactionWithoutTouchingTheApp) {
  Machine m;
  m.start_app();
  // Sets three of the fields and leaves the rest empty. An empty field means that the setting is
  // to be absent, not that the current value is kept.
  NativeSettingsSnapshot snapshot;
  snapshot.appearance_theme = Json("light");
  snapshot.light_chrome = Json{{"accent", "#AA0000"}, {"contrast", 40}};
  snapshot.dark_code_id = Json("one-dark");
  ASSERT_TRUE(m.service.restore_native_snapshot(snapshot, "snapshot_restore"));
  const std::string written = read_file(m.paths.config_path);
  // The units come in fixed positions, one for each managed setting, and an absent one is an empty
  // optional.
  const auto units = *morva_theme_engine::read_native_units(written);
  EXPECT_EQ(units[0], "appearanceTheme = \"light\"");
  EXPECT_EQ(units[1], "appearanceDarkCodeThemeId = \"one-dark\"");
  EXPECT_FALSE(units[2]);
  EXPECT_FALSE(units[3]);  // an absent dark chrome removes its table
  EXPECT_TRUE(units[4]);
  ASSERT_TRUE(testing::parsed_toml(written));
  EXPECT_FALSE(m.tx_left());
  EXPECT_FALSE(fs::exists(m.tx_root / "lock"));
  // A snapshot restore makes no backup; the backup stands for the settings from before the first
  // theme, and this call applies none.
  EXPECT_FALSE(native_backup_present(m.paths));
  const auto launches = m.launches();
  // Still the single launch from start_app, and that copy is alive: the app was neither closed nor
  // started again.
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_TRUE(m.running(launches.front()));

  // The same snapshot again still runs every step.
  ASSERT_TRUE(m.service.restore_native_snapshot(snapshot, "snapshot_restore"));
  // Writing the same values twice gives the same bytes, so a repeated restore does not let the
  // file grow or drift.
  EXPECT_EQ(read_file(m.paths.config_path), written);

  // A config that cannot take it is rolled back untouched; no config at all
  // fails at begin.
  const std::string duplicate = "appearanceTheme = \"dark\"\nappearanceTheme = \"light\"\n";
  write_file(m.paths.config_path, duplicate);
  const auto refused = m.service.restore_native_snapshot(snapshot, "snapshot_restore");
  // Refused for the key that is set twice; the rollback leaves both lines as they were, and the
  // transaction's folder is gone.
  ASSERT_FALSE(refused);
  EXPECT_EQ(read_file(m.paths.config_path), duplicate);
  EXPECT_FALSE(m.tx_left());
  fs::remove(m.paths.config_path);
  const auto no_config = m.service.restore_native_snapshot(snapshot, "snapshot_restore");
  ASSERT_FALSE(no_config);
  EXPECT_TRUE(no_config.error().message.starts_with("native theme: read preimage: ")) << no_config.error().message;
  // A failed restore must not leave a new config behind where none existed.
  EXPECT_FALSE(fs::exists(m.paths.config_path));
}

// ---- start-up recovery with the app running ------------------------------------------

TEST(NativeStartupRecovery, KeepsALeftoverStashWhileTheAppRuns) {
  Machine m;
  m.start_app();
  NativeSettingsSnapshot snapshot;
  snapshot.appearance_theme = Json("light");
  // Leaves a stash as an interrupted try-on would. No transaction is open, so the recovery has
  // nothing but the stash to deal with.
  ASSERT_TRUE(write_tryon_stash("dusk", snapshot));
  const std::string stash = read_file(*tryon_stash_path());
  // While the app runs, the recovery puts the stash off: file and config stay byte for byte the
  // same, and a later start can try again.
  EXPECT_EQ(m.service.recover_native_theme_tx().stash, NativeThemeRecoverySummary::Stash::Kept);
  EXPECT_EQ(read_file(*tryon_stash_path()), stash);
  EXPECT_EQ(read_file(m.paths.config_path), testing::kUserConfig);

  // Once it stopped, the next start puts the stash back.
  morva_win_engine::testing::kill_running_standins(m.launch_log);
  for (const auto& launch : m.launches())
    while (m.running(launch)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The same call on the same stash now restores it. The file is gone afterwards, so a further
  // start would not apply the old settings again.
  EXPECT_EQ(m.service.recover_native_theme_tx().stash, NativeThemeRecoverySummary::Stash::Restored);
  EXPECT_FALSE(fs::exists(*tryon_stash_path()));
  EXPECT_EQ((*morva_theme_engine::read_native_units(read_file(m.paths.config_path)))[0], "appearanceTheme = \"light\"");
}

}  // namespace
}  // namespace morva
