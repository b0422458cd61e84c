#include "src/app/win/install_recovery.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>

#include "src/app/ops/operation.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/store/user_env.hpp"
#include "src/app/win/install_root.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/spawned.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using Kind = InstallRecoveryAction::Kind;
using testing::IsolatedHome;
using testing::LogCapture;
using testing::read_file;
using testing::write_file;

// Every file under `top` with its content, by relative path.
std::map<std::string, std::string> tree(const fs::path& top) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) out[fs::relative(it->path(), top).string()] = read_file(it->path());
  return out;
}

struct InstallRecovery : ::testing::Test {
  IsolatedHome home;
  FakeClock clock;
  fs::path apps = home.root() / "Apps";
  fs::path install = apps / "Morva";
  fs::path backup = apps / "Morva.rollback-7a";
  fs::path payload = apps / ".morva-app-manager-staging" / "portable-7a" / "payload";

  void SetUp() override {
    home.env().unset("MORVA_SPARKLE_ENABLED");
    fs::create_directories(apps);
  }
  fs::path journal_dir() const { return home.data_dir() / "install-transactions"; }

  // A journal as an interrupted install left it, with a recorded policy;
  // by default one written before installs recorded their verdict.
  InstallTransaction journal(InstallStep step, bool had_previous, bool records_verdict = false) {
    InstallTransaction t = MUST(begin_install_transaction(InstallKind::WindowsPortable, install, payload, backup,
                                                          had_previous, std::nullopt, clock));
    t.step = step;
    if (!records_verdict) t.schema_version = 1;
    t.self_update_policy = SelfUpdatePolicyTransition{false, true};
    MUST(write_install_transaction(t));
    return t;
  }
  void place(bool i, bool b, bool n) {
    if (i) write_file(install / "who", "install");
    if (b) write_file(backup / "who", "backup");
    if (n) write_file(payload / "who", "new");
  }
  std::vector<fs::path> journals() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(journal_dir(), ec))
      if (e.path().extension() == ".json") out.push_back(e.path());
    return out;
  }
  std::optional<std::string> switch_value() const {
    return platform::persistent_user_environment_variable(*user_environment_store(), kMorvaSparkleEnv);
  }
  std::optional<std::string> at(const fs::path& folder) const {
    if (!fs::exists(folder / "who")) return std::nullopt;
    return read_file(folder / "who");
  }
};

// Every step an unfinished journal can hold, with and without an earlier
// install, against every combination of the three folders, in journals of
// both forms.
TEST_F(InstallRecovery, EveryStepAndFolderStateEndsSafelyAndStaysSettled) {
  const InstallStep steps[] = {InstallStep::Prepared, InstallStep::OldMoved,    InstallStep::NewInstalled,
                               InstallStep::Verified, InstallStep::RollingBack, InstallStep::NeedsManual};
  for (const bool verdict : {false, true}) {
    for (const InstallStep step : steps) {
      for (const bool had_previous : {false, true}) {
        for (int mask = 0; mask < 8; ++mask) {
          const bool i = mask & 1, b = mask & 2, n = mask & 4;
          SCOPED_TRACE(fmt::format("verdict={} step={} had_previous={} install={} backup={} new={}", verdict,
                                   to_string(step), had_previous, i, b, n));
          fs::remove_all(apps);
          fs::remove_all(journal_dir());
          ASSERT_TRUE(apply_morva_self_update_policy(false));
          place(i, b, n);
          journal(step, had_previous, verdict);
          const InstallRecoveryAction action = decide_install_recovery(step, had_previous, {i, b, n}, verdict);
          // A copy that never passed its check is never what is left.
          if (verdict && step != InstallStep::Verified) {
            EXPECT_TRUE(action.kind != Kind::Complete && action.kind != Kind::ContinueInstall)
                << fmt_install_recovery_action(action);
          }
          const auto before = tree(apps);

          const InstallRecoverySummary first = recover_install_transactions(std::nullopt, clock);
          EXPECT_EQ(first.scanned, 1u);
          EXPECT_EQ(first.failed, 0u);

          // No action destroys the last copy, except the undoing of a fresh install.
          const bool fresh_rollback = action.kind == Kind::Rollback && !had_previous;
          if ((i || b || n) && !fresh_rollback) {
            EXPECT_FALSE(tree(apps).empty());
          }

          const bool requested = action.kind == Kind::ContinueInstall || action.kind == Kind::Complete;
          switch (action.kind) {
            case Kind::KeepManual: {
              EXPECT_EQ(tree(apps), before);
              ASSERT_EQ(journals().size(), 1u);
              const auto kept = read_install_transaction(journals()[0]);
              EXPECT_EQ(kept->step, InstallStep::NeedsManual);
              EXPECT_EQ(kept->notes.back(), action.reason);
              EXPECT_EQ(first.kept_manual, 1u);
              break;
            }
            case Kind::ContinueInstall:
              EXPECT_EQ(at(install), "new");
              EXPECT_FALSE(fs::exists(backup));
              EXPECT_FALSE(fs::exists(payload));
              break;
            case Kind::Rollback:
              EXPECT_EQ(at(install), had_previous ? std::optional<std::string>("backup") : std::nullopt);
              EXPECT_FALSE(fs::exists(backup) && had_previous);
              break;
            case Kind::Complete:
              EXPECT_EQ(at(install), "install");
              EXPECT_FALSE(fs::exists(backup));
              EXPECT_FALSE(fs::exists(payload));
              break;
            case Kind::ClearLog:
            case Kind::FinishRollback: EXPECT_EQ(tree(apps), before); break;
          }
          if (action.kind != Kind::KeepManual) {
            EXPECT_TRUE(journals().empty());
            EXPECT_EQ(switch_value(), requested ? std::optional<std::string>("false") : std::nullopt);
            EXPECT_EQ(current_settings().disable_morva_self_updates, requested);
          }

          // A second start finds nothing more to do on disk.
          const auto settled = tree(apps);
          const auto second = recover_install_transactions(std::nullopt, clock);
          EXPECT_EQ(tree(apps), settled);
          EXPECT_EQ(second.scanned, action.kind == Kind::KeepManual ? 1u : 0u);
          EXPECT_EQ(second.failed, 0u);
        }
      }
    }
  }
}

TEST(InstallRecoveryDecision, FollowsTheCasesOfInterruptedInstalls) {
  const struct {
    InstallStep step;
    bool had_previous;
    InstallFolders folders;
    InstallRecoveryAction action;
  } cases[] = {
      // Cut off after the old copy was moved aside.
      {InstallStep::OldMoved, true, {false, true, true}, {Kind::ContinueInstall, {}}},
      {InstallStep::OldMoved, true, {false, true, false}, {Kind::Rollback, {}}},
      // A fresh install cut off right after it began: the staged payload stays.
      {InstallStep::Prepared, false, {false, false, true}, {Kind::ClearLog, {}}},
      // A fresh install whose payload is in place although the step says otherwise.
      {InstallStep::Prepared, false, {true, false, false}, {Kind::Complete, {}}},
      {InstallStep::NewInstalled,
       true,
       {false, false, true},
       {Kind::KeepManual, "new was installed but install path missing and no backup"}},
      {InstallStep::RollingBack, true, {true, false, false}, {Kind::FinishRollback, {}}},
      {InstallStep::NeedsManual,
       true,
       {true, true, true},
       {Kind::KeepManual, "previous recovery already marked needs-manual"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decide_install_recovery(c.step, c.had_previous, c.folders), c.action)
        << to_string(c.step) << " " << fmt_install_recovery_action(c.action);
  EXPECT_EQ(fmt_install_recovery_action({Kind::KeepManual, "a \"b\""}), R"(KeepManual { reason: "a \"b\"" })");
}

// The rows of journals that record the verdict, and the rows both forms
// share since a cut-off continuation is recognised.
TEST(InstallRecoveryDecision, NeverKeepsACopyThatWasNotVerified) {
  const struct {
    InstallStep step;
    bool had_previous;
    InstallFolders folders;
    bool verdict;
    InstallRecoveryAction action;
  } cases[] = {
      // An update killed between the swap and the end of its health check.
      {InstallStep::NewInstalled, true, {true, true, false}, true, {Kind::Rollback, {}}},
      {InstallStep::NewInstalled, true, {true, true, false}, false, {Kind::Complete, {}}},
      // Killed between the payload's rename and its step.
      {InstallStep::OldMoved, true, {true, true, false}, true, {Kind::Rollback, {}}},
      // The staged payload never ran: the old copy goes back.
      {InstallStep::OldMoved, true, {false, true, true}, true, {Kind::Rollback, {}}},
      {InstallStep::Prepared, true, {false, true, true}, true, {Kind::Rollback, {}}},
      // A fresh install whose copy never passed: removed.
      {InstallStep::NewInstalled, false, {true, false, false}, true, {Kind::Rollback, {}}},
      {InstallStep::OldMoved, false, {true, false, false}, true, {Kind::Rollback, {}}},
      {InstallStep::Prepared, false, {true, false, false}, true, {Kind::Rollback, {}}},
      // Nothing known to work is left to go back to.
      {InstallStep::NewInstalled,
       true,
       {true, false, false},
       true,
       {Kind::KeepManual, "new copy was never verified and its backup is missing"}},
      // The verdict is in.
      {InstallStep::Verified, true, {true, true, false}, true, {Kind::Complete, {}}},
      {InstallStep::Verified, false, {true, false, false}, true, {Kind::Complete, {}}},
      {InstallStep::Verified, true, {false, true, false}, true, {Kind::Rollback, {}}},
      {InstallStep::Verified,
       false,
       {false, false, true},
       true,
       {Kind::KeepManual, "verified new copy is missing and there is no backup"}},
      // A continuation cut off after its rename: the backup is never orphaned.
      {InstallStep::Prepared, true, {true, true, false}, false, {Kind::Complete, {}}},
      {InstallStep::Prepared, true, {true, true, false}, true, {Kind::Rollback, {}}},
      {InstallStep::Prepared, true, {true, false, true}, true, {Kind::ClearLog, {}}},
      // A first install cut off before its payload moved in.
      {InstallStep::OldMoved, false, {false, false, true}, true, {Kind::ClearLog, {}}},
      {InstallStep::OldMoved, false, {false, false, true}, false, {Kind::ClearLog, {}}},
      // Rows the verdict does not change.
      {InstallStep::Prepared, false, {false, false, true}, true, {Kind::ClearLog, {}}},
      {InstallStep::RollingBack, true, {true, true, false}, true, {Kind::Rollback, {}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decide_install_recovery(c.step, c.had_previous, c.folders, c.verdict), c.action)
        << to_string(c.step) << " had_previous=" << c.had_previous << " verdict=" << c.verdict
        << " i=" << c.folders.install << " b=" << c.folders.backup << " n=" << c.folders.payload;
}

// A continuation records where it is before it moves the new copy in, so a
// start cut off there completes rather than orphaning the backup.
TEST_F(InstallRecovery, AContinuationStepsBeforeItsRename) {
  place(false, true, true);
  InstallTransaction t = journal(InstallStep::Prepared, true);
  t.install_path = (apps / "gone" / "Morva").string();  // the rename cannot happen
  MUST(write_install_transaction(t));
  LogCapture logs;
  EXPECT_EQ(recover_install_transactions(std::nullopt, clock).failed, 1u);
  EXPECT_TRUE(logs.contains("error=recovery continue rename failed: "));
  EXPECT_EQ(read_install_transaction(journals().at(0))->step, InstallStep::OldMoved);
  EXPECT_EQ(at(backup), "backup");
}

// Completing writes the record the install would have written, and the
// root it was asked to use; undoing keeps the record of the copy before.
TEST_F(InstallRecovery, CompletionWritesTheJournalsRecordAndRollbackKeepsThePreviousOne) {
  const fs::path chosen = install;
  const InstallRecord record{install.string(), 0x0001000500000000ull, "manager-installed-portable"};
  const ManagedRecord before{install.string(), 0x0001000400020000ull, "manager-installed-portable", 1};
  const struct {
    std::string name;
    InstallStep step;
    bool verdict;
    std::array<bool, 3> folders;
    uint64_t build;  // of the record left
    bool root_saved;
  } cases[] = {
      {"complete", InstallStep::Verified, true, {true, true, false}, record.build, true},
      {"continue", InstallStep::OldMoved, false, {false, true, true}, record.build, true},
      {"rollback", InstallStep::NewInstalled, true, {true, true, false}, before.build, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(apps);
    fs::remove_all(journal_dir());
    MUST(save_provenance(ProvenanceStore{1, {before}}));
    MUST(save_install_root((home.root() / "Default" / "Morva").string()));
    place(c.folders[0], c.folders[1], c.folders[2]);
    InstallTransaction t = journal(c.step, true, c.verdict);
    t.record = record;
    t.chosen_root = chosen.string();
    MUST(write_install_transaction(t));

    const auto summary = recover_install_transactions(std::nullopt, clock);
    EXPECT_EQ(summary.failed, 0u);
    const ProvenanceStore store = current_provenance();
    ASSERT_EQ(store.managed.size(), 1u);
    EXPECT_EQ(store.managed[0].path, install.string());
    EXPECT_EQ(store.managed[0].build, c.build);
    EXPECT_EQ(current_settings().install_root == chosen.string(), c.root_saved);
  }
}

// The health check's launch that outlived a killed manager is closed
// before the copy it runs from is removed.
TEST_F(InstallRecovery, ARollbackClosesWhatRunsFromTheInstallFolderFirst) {
  FakeClock waits{{.sleep_yield = std::chrono::milliseconds(1)}};
  morva_win_engine::testing::write_portable_install(install);
  write_file(backup / "who", "backup");
  journal(InstallStep::NewInstalled, true, true);
  testing::Spawned app(install / "Morva.exe");

  EXPECT_EQ(recover_install_transactions(std::nullopt, waits).rolled_back, 1u);
  EXPECT_TRUE(app.exited().has_value());
  EXPECT_EQ(at(install), "backup");
}

TEST_F(InstallRecovery, TerminalJournalsAreClearedWithTheirPolicy) {
  LogCapture logs;
  const InstallTransaction t = journal(InstallStep::Completed, true);
  const auto summary = recover_install_transactions(std::nullopt, clock);
  EXPECT_EQ(summary, (InstallRecoverySummary{1, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(switch_value(), "false");
  EXPECT_TRUE(journals().empty());
  EXPECT_FALSE(logs.contains("install transaction recover id="));
}

TEST_F(InstallRecovery, OnlyJournalFilesAreScannedAndUnreadableOnesStay) {
  LogCapture logs;
  EXPECT_EQ(recover_install_transactions(std::nullopt, clock), InstallRecoverySummary{});
  EXPECT_FALSE(logs.contains("install transaction recovery summary"));

  const InstallTransaction t = journal(InstallStep::Completed, false);
  fs::rename(journal_dir() / (t.id + ".json"), journal_dir() / (t.id + ".JSON"));
  write_file(journal_dir() / "a.json.bak", "{}");
  write_file(journal_dir() / "broken.json", R"({"id":"x"})");
  fs::create_directories(journal_dir() / "folder.json");

  const auto summary = recover_install_transactions(std::nullopt, clock);
  EXPECT_EQ(summary.scanned, 2u);
  EXPECT_EQ(summary.failed, 2u);
  EXPECT_TRUE(fs::exists(journal_dir() / "broken.json"));
  EXPECT_TRUE(fs::exists(journal_dir() / (t.id + ".JSON")));
  EXPECT_TRUE(logs.contains("install transaction recovery failed path="));
}

TEST_F(InstallRecovery, ABusyLockDefersEverything) {
  LogCapture logs;
  OperationLock lock(home.data_dir() / "operation.lock");
  place(false, true, true);
  journal(InstallStep::OldMoved, true);
  const auto before = tree(apps);
  {
    auto held = MUST(OperationGuard::acquire(lock, OperationKind::Update));
    EXPECT_EQ(recover_install_transactions(lock, clock), InstallRecoverySummary{});
    EXPECT_EQ(tree(apps), before);
    EXPECT_TRUE(logs.contains("install transaction recovery deferred (operation busy) error="));
  }
  EXPECT_EQ(recover_install_transactions(lock, clock).continued, 1u);
  EXPECT_EQ(at(install), "new");
  // The recovery's own hold ended with it.
  EXPECT_FALSE(lock.is_operation_busy());
}

TEST_F(InstallRecovery, AFailedRollbackRenameIsTriedAgainAtTheNextStart) {
  place(false, true, false);
  InstallTransaction t = journal(InstallStep::NewInstalled, true);
  // The folder the backup goes back to has lost its parent.
  t.install_path = (apps / "gone" / "Morva").string();
  MUST(write_install_transaction(t));
  LogCapture logs;
  EXPECT_EQ(recover_install_transactions(std::nullopt, clock).failed, 1u);
  EXPECT_TRUE(logs.contains("error=recovery rollback rename failed: "));
  EXPECT_EQ(read_install_transaction(journals().at(0))->step, InstallStep::RollingBack);
  EXPECT_EQ(at(backup), "backup");

  fs::create_directories(apps / "gone");
  EXPECT_EQ(recover_install_transactions(std::nullopt, clock).rolled_back, 1u);
  EXPECT_EQ(at(apps / "gone" / "Morva"), "backup");
}

}  // namespace
}  // namespace morva
