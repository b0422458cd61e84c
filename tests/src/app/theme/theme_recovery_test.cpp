#include "src/app/theme/theme_recovery.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engines/common/sha256.hpp"
#include "src/app/ops/oplock.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/theme/theme_service.hpp"
#include "tests/support/native_configs.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using json::Json;
using morva_engine::sha256_hex;
using morva_theme_engine::kTxPhaseTexts;
using testing::read_file;
using testing::write_file;
using Action = ThemeRecoveryAction;

constexpr TxPhase kPhases[] = {TxPhase::Validating,         TxPhase::Prepared,        TxPhase::MorvaStopped,
                               TxPhase::ConfigCommitted,    TxPhase::MorvaLaunched,   TxPhase::InjectionVerified,
                               TxPhase::SelectionPersisted, TxPhase::Committed,       TxPhase::RollingBack,
                               TxPhase::RolledBack,         TxPhase::RecoveryRequired};

// The decision table by phase: disk = preimage, disk = staged, neither.
TEST(ThemeRecoveryDecision, FollowsThePhaseAndWhatTheDiskHolds) {
  const Action M = Action::MarkRolledBack, R = Action::RestorePreimage, X = Action::RequireManual;
  const Action table[11][3] = {{M, R, X}, {M, R, X}, {M, R, X}, {M, R, X}, {M, R, X}, {M, R, X},
                               {M, R, X}, {M, M, X}, {M, R, X}, {M, M, X}, {X, X, X}};
  for (size_t p = 0; p < 11; ++p)
    for (size_t d = 0; d < 3; ++d)
      EXPECT_EQ(decide_theme_recovery(kPhases[p], static_cast<DiskMatch>(d)), table[p][d])
          << kTxPhaseTexts.texts[p] << " " << d;
}

// ---- one transaction on disk --------------------------------------------------------

// Not UTF-8, so that a restore that went through text would show.
const std::string kPreimage = std::string(testing::kUserConfig) + "# \xff\xfe bytes as they were\r\n";
const std::string kStaged = "appearanceTheme = \"light\"\nmodel = \"gpt-5\"\n";
const std::string kEdited = "model = \"edited by hand\"\n";

enum class Disk { Preimage, Staged, StagedIsPreimage, Neither };

struct Fixture {
  testing::IsolatedHome home;
  ThemeStoreService store;
  ThemeService service{store};
  fs::path root = *native_theme_tx_dir();
  NativeThemePaths paths = *native_theme_paths();

  // A transaction left in `phase`, with the config as `disk` says.
  fs::path leave(TxPhase phase, Disk disk, const std::string& id = "1-2-3", const std::string& preimage = kPreimage) {
    const std::string staged = disk == Disk::StagedIsPreimage ? preimage : kStaged;
    const fs::path dir = root / ("tx-" + id);
    fs::create_directories(dir);
    write_file(dir / "config.preimage.toml", preimage);
    write_file(dir / "config.staged.toml", staged);
    Journal journal;
    journal.tx_id = id;
    journal.operation = "apply";
    journal.phase = phase;
    journal.started_at = "unix:1";
    journal.preimage_sha256 = sha256_hex(preimage);
    journal.staged_sha256 = sha256_hex(staged);
    write_file(dir / "journal.json", serialize_theme_journal(journal));
    write_file(paths.config_path, disk == Disk::Staged ? kStaged : disk == Disk::Neither ? kEdited : preimage);
    return dir;
  }
  Expected<std::optional<Action>, ThemeEngineError> recover() {
    return service.recover_theme_transaction(root, paths.config_path);
  }
  // The action of a recovery that must not fail.
  std::optional<Action> action() {
    auto recovered = recover();
    EXPECT_TRUE(recovered) << recovered.error().to_string();
    return recovered.value_or(std::nullopt);
  }
};

struct DiskCase {
  const char* name;
  Disk disk;
};

class ThemeRecoveryOnDisk : public ::testing::TestWithParam<DiskCase> {};

// Every phase against one disk state: the folder goes (the config left as
// it is, or the preimage's exact bytes written back), or it is kept for a
// person with the mismatch recorded, again at the next start.
TEST_P(ThemeRecoveryOnDisk, EveryPhaseEndsAsItsRowSays) {
  const Disk disk = GetParam().disk;
  const DiskMatch match = disk == Disk::Neither  ? DiskMatch::Neither
                          : disk == Disk::Staged ? DiskMatch::Staged
                                                 : DiskMatch::Preimage;
  for (const TxPhase phase : kPhases) {
    SCOPED_TRACE(std::string(morva_theme_engine::to_string(phase)));
    Fixture f;
    const fs::path dir = f.leave(phase, disk);
    const std::string config_before = read_file(f.paths.config_path);
    const auto recovered = f.recover();
    ASSERT_TRUE(recovered) << recovered.error().to_string();
    if (morva_theme_engine::is_finished(phase)) {
      // The scan removes a finished folder before any decision.
      EXPECT_FALSE(*recovered);
      EXPECT_FALSE(fs::exists(dir));
      EXPECT_EQ(read_file(f.paths.config_path), config_before);
      continue;
    }
    const Action action = decide_theme_recovery(phase, match);
    ASSERT_EQ(*recovered, std::optional(action));
    EXPECT_FALSE(fs::exists(f.root / "lock"));
    if (action == Action::RequireManual) {
      EXPECT_EQ(read_file(f.paths.config_path), config_before);
      const auto journal = parse_theme_journal(read_file(dir / "journal.json"));
      ASSERT_TRUE(journal);
      EXPECT_EQ(journal->phase, TxPhase::RecoveryRequired);
      EXPECT_EQ(journal->last_error, std::string(kDiskMatchesNeither));
      // The next start: the same again, and a new transaction is refused.
      EXPECT_EQ(f.action(), std::optional(Action::RequireManual));
      EXPECT_EQ(parse_theme_journal(read_file(dir / "journal.json")), journal);
      EXPECT_FALSE(f.service.begin_theme_transaction({.tx_root = f.root,
                                                      .config_path = f.paths.config_path,
                                                      .operation = "apply",
                                                      .theme_id = std::nullopt,
                                                      .previous_active_theme = std::nullopt,
                                                      .was_morva_running = false}));
      continue;
    }
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(read_file(f.paths.config_path), action == Action::RestorePreimage ? kPreimage : config_before);
    EXPECT_EQ(f.action(), std::optional<Action>());
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, ThemeRecoveryOnDisk,
                         ::testing::Values(DiskCase{"Preimage", Disk::Preimage}, DiskCase{"Staged", Disk::Staged},
                                           DiskCase{"StagedIsPreimage", Disk::StagedIsPreimage},
                                           DiskCase{"Neither", Disk::Neither}),
                         [](const ::testing::TestParamInfo<DiskCase>& info) { return info.param.name; });

TEST(ThemeRecovery, APreimageThatFailsItsDigestIsKeptForAPerson) {
  Fixture f;
  const fs::path dir = f.leave(TxPhase::ConfigCommitted, Disk::Staged);
  write_file(dir / "config.preimage.toml", "edited after begin\n");
  EXPECT_EQ(f.action(), std::optional(Action::RequireManual));
  EXPECT_EQ(read_file(f.paths.config_path), kStaged);
  const auto journal = parse_theme_journal(read_file(dir / "journal.json"));
  EXPECT_EQ(journal->phase, TxPhase::RecoveryRequired);
  EXPECT_EQ(journal->last_error, std::string(kPreimageDigestFailed));
}

TEST(ThemeRecovery, WhatItCannotDecideIsAFailureThatTouchesNothing) {
  Fixture f;
  const fs::path first = f.leave(TxPhase::Prepared, Disk::Staged, "1");
  const fs::path second = f.leave(TxPhase::MorvaStopped, Disk::Staged, "2");
  auto two = f.recover();
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().to_string(), "native theme: 发现 2 个未完结主题事务，需要人工处理");
  EXPECT_TRUE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));
  fs::remove_all(second);
  // An unreadable config, and a missing preimage, leave the journal as it was.
  const std::string journal = read_file(first / "journal.json");
  fs::remove(f.paths.config_path);
  ASSERT_FALSE(f.recover());
  EXPECT_TRUE(f.recover().error().to_string().starts_with("native theme: read config: "));
  write_file(f.paths.config_path, kStaged);
  fs::remove(first / "config.preimage.toml");
  EXPECT_TRUE(f.recover().error().to_string().starts_with("native theme: read preimage: "));
  EXPECT_EQ(read_file(first / "journal.json"), journal);
  EXPECT_EQ(read_file(f.paths.config_path), kStaged);
  EXPECT_FALSE(fs::exists(f.root / "lock"));
}

TEST(ThemeRecovery, WaitsForATransactionOfThisProcess) {
  Fixture f;
  const fs::path dir = f.leave(TxPhase::ConfigCommitted, Disk::Staged);
  const auto slot = f.service.enter_native_tx();
  ASSERT_TRUE(slot);
  const auto refused = f.recover();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "native theme: " + std::string(kTxLockHeld));
  EXPECT_EQ(read_file(f.paths.config_path), kStaged);
  EXPECT_TRUE(fs::exists(dir));
}

// ---- the start's step ---------------------------------------------------------------

NativeSettingsSnapshot stash_settings() {
  NativeSettingsSnapshot s;
  s.appearance_theme = Json("system");
  s.dark_code_id = Json("one-dark");
  return s;
}

TEST(ThemeStartupRecovery, SettlesTheTransactionThenPutsALeftoverStashBack) {
  Fixture f;
  // A preimage the stash's entries can be written into.
  f.leave(TxPhase::ConfigCommitted, Disk::Staged, "1-2-3", std::string(testing::kUserConfig));
  ASSERT_TRUE(write_tryon_stash("dusk", stash_settings()));
  testing::LogCapture log;
  OperationLock lock(default_operation_lock_path());
  const StartupRecoverySummary summary =
      run_startup_recoveries(lock, system_clock(), [&f] { return f.service.recover_native_theme_tx(); });
  EXPECT_EQ(summary.native_theme.action, "RestorePreimage");
  EXPECT_FALSE(summary.native_theme.failure);
  EXPECT_EQ(summary.native_theme.stash, NativeThemeRecoverySummary::Stash::Restored);
  EXPECT_TRUE(log.contains("native theme transaction recovery: RestorePreimage"));
  EXPECT_TRUE(log.contains("restored pre-try-on native settings from stash"));
  EXPECT_FALSE(read_tryon_stash());
  EXPECT_FALSE(fs::exists(*tryon_stash_path()));
  // The preimage came back first; the stash's entries were written over it.
  const auto units = *morva_theme_engine::read_native_units(read_file(f.paths.config_path));
  EXPECT_EQ(units[0], "appearanceTheme = \"system\"");
  EXPECT_EQ(units[1], "appearanceDarkCodeThemeId = \"one-dark\"");
  EXPECT_FALSE(units[3]);
  EXPECT_FALSE(fs::exists(f.root / "lock"));
}

TEST(ThemeStartupRecovery, KeepsTheStashWhileAThemeIsRecordedAndSaysNothingWithoutWork) {
  Fixture f;
  {
    testing::LogCapture log;
    const auto quiet = f.service.recover_native_theme_tx();
    EXPECT_FALSE(quiet.action);
    EXPECT_FALSE(quiet.failure);
    EXPECT_EQ(quiet.stash, NativeThemeRecoverySummary::Stash::None);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(fs::exists(f.root));
  }
  AppSettings settings = load_settings().settings;
  settings.morva_theme = "dusk";
  MUST(save_settings(settings));
  ASSERT_TRUE(write_tryon_stash("dusk", stash_settings()));
  const std::string config = read_file(f.paths.config_path);
  const std::string stash = read_file(*tryon_stash_path());
  EXPECT_EQ(f.service.recover_native_theme_tx().stash, NativeThemeRecoverySummary::Stash::Kept);
  EXPECT_EQ(read_file(*tryon_stash_path()), stash);
  EXPECT_EQ(read_file(f.paths.config_path), config);

  // A restore that fails keeps the stash for the next start.
  settings.morva_theme.reset();
  MUST(save_settings(settings));
  write_file(f.paths.config_path, "appearanceTheme = 1\nappearanceTheme = 2\n");
  testing::LogCapture log;
  EXPECT_EQ(f.service.recover_native_theme_tx().stash, NativeThemeRecoverySummary::Stash::Failed);
  EXPECT_TRUE(log.contains("try-on stash restore failed: update engine error: native theme: "));
  EXPECT_EQ(read_file(*tryon_stash_path()), stash);
}

TEST(ThemeStartupRecovery, AFailedRecoveryIsLoggedAndTheStashStepStillRuns) {
  Fixture f;
  f.leave(TxPhase::Prepared, Disk::Staged, "1");
  f.leave(TxPhase::Prepared, Disk::Staged, "2");
  ASSERT_TRUE(write_tryon_stash("dusk", stash_settings()));
  testing::LogCapture log;
  const auto summary = f.service.recover_native_theme_tx();
  EXPECT_EQ(summary.failure, "native theme: 发现 2 个未完结主题事务，需要人工处理");
  EXPECT_TRUE(log.contains("native theme transaction recovery failed: native theme: 发现 2 个未完结主题事务"));
  // Its restore meets the unfinished transactions at begin.
  EXPECT_EQ(summary.stash, NativeThemeRecoverySummary::Stash::Failed);
  EXPECT_TRUE(read_tryon_stash());
}

}  // namespace
}  // namespace morva
