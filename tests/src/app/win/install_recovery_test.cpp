#include "src/app/win/install_recovery.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>

#include "base/crash_point.hpp"
#include "base/uuid.hpp"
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
  std::string id = random_uuid().value();
  // The id the install draws for its folders, apart from the journal's.
  std::string install_id = random_uuid().value();
  fs::path apps = home.root() / "Apps";
  fs::path install = apps / "Morva";
  // The folders an install at `install` uses, as the engine names them.
  fs::path backup = apps / ("Morva.rollback-" + install_id);
  fs::path staging = apps / ".morva-app-manager-staging" / ("portable-" + install_id);
  fs::path payload = staging / "payload";

  void SetUp() override {
    home.env().unset("MORVA_SPARKLE_ENABLED");
    fs::create_directories(apps);
    MUST(save_install_root(install.string()));
  }
  fs::path journal_dir() const { return home.data_dir() / "install-transactions"; }

  // A journal as an interrupted install left it, with a recorded policy;
  // by default one written before installs recorded their verdict.
  InstallTransaction journal(InstallStep step, bool had_previous, bool records_verdict = false) {
    InstallTransaction t;
    t.id = id;
    t.step = step;
    t.install_path = install.string();
    t.new_path = payload.string();
    t.backup_path = backup.string();
    t.had_previous = had_previous;
    t.schema_version = records_verdict ? kVerdictJournalSchemaVersion : 1;
    t.self_update_policy = SelfUpdatePolicyTransition{false, true};
    t.started_unix = t.updated_unix = unix_seconds(clock);
    MUST(write_install_transaction(t));
    return t;
  }
  // The three folders, and what the unpacking left beside the payload.
  void place(bool i, bool b, bool n) {
    if (i) write_file(install / "who", "install");
    if (b) write_file(backup / "who", "backup");
    if (n) write_file(payload / "who", "new");
    write_file(staging / "extracted" / "who", "unpacked");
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

          // No action destroys the last installed copy, except the undoing of
          // a fresh install.
          const bool fresh_rollback = action.kind == Kind::Rollback && !had_previous;
          if ((i || b) && !fresh_rollback) {
            EXPECT_TRUE(at(install) || at(backup));
          }
          // Every action that settles the journal removes what the install unpacked.
          EXPECT_EQ(fs::exists(staging), action.kind == Kind::KeepManual);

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
            case Kind::FinishRollback: {
              auto kept = before;
              std::erase_if(kept,
                            [](const auto& entry) { return entry.first.starts_with(".morva-app-manager-staging"); });
              EXPECT_EQ(tree(apps), kept);
              break;
            }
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

// Something lands in the install folder right before the backup is moved
// back, or once a journal write is published, so that the move that follows
// fails.
fs::path planted_install;
void plant_before_restore(std::string_view point) {
  if (point == "install-recovery.rollback-removed") write_file(planted_install / "planted", "in the way");
}
void plant_after_write(std::string_view point) {
  if (point == "write-atomic.after-publish-rename") write_file(planted_install / "planted", "in the way");
}

// A continuation records where it is before it moves the new copy in, so a
// start cut off there completes rather than orphaning the backup.
TEST_F(InstallRecovery, AContinuationStepsBeforeItsRename) {
  if (!kCrashPointsBuilt) GTEST_SKIP() << "this build has no crash points";
  place(false, true, true);
  journal(InstallStep::Prepared, true);
  LogCapture logs;
  // Something lands in the install folder once the step is written, so that
  // the rename cannot happen.
  planted_install = install;
  set_crash_hook(&plant_after_write);
  const auto summary = recover_install_transactions(std::nullopt, clock);
  set_crash_hook(nullptr);
  EXPECT_EQ(summary.failed, 1u);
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
  place(true, false, false);
  const InstallTransaction t = journal(InstallStep::Completed, true);
  const auto summary = recover_install_transactions(std::nullopt, clock);
  EXPECT_EQ(summary, (InstallRecoverySummary{1, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(switch_value(), "false");
  EXPECT_TRUE(journals().empty());
  EXPECT_FALSE(logs.contains("install transaction recover id="));
  EXPECT_EQ(at(install), "install");
  EXPECT_FALSE(fs::exists(staging));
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
  if (!kCrashPointsBuilt) GTEST_SKIP() << "this build has no crash points";
  place(false, true, false);
  journal(InstallStep::NewInstalled, true);
  LogCapture logs;
  planted_install = install;
  set_crash_hook(&plant_before_restore);
  const auto first = recover_install_transactions(std::nullopt, clock);
  set_crash_hook(nullptr);
  EXPECT_EQ(first.failed, 1u);
  EXPECT_TRUE(logs.contains("error=recovery rollback rename failed: "));
  EXPECT_EQ(read_install_transaction(journals().at(0))->step, InstallStep::RollingBack);
  EXPECT_EQ(at(backup), "backup");

  EXPECT_EQ(recover_install_transactions(std::nullopt, clock).rolled_back, 1u);
  EXPECT_EQ(at(install), "backup");
  EXPECT_FALSE(fs::exists(install / "planted"));
}

// A journal is acted on only through the file it was read from: one whose id
// is no UUID, or names another file, is unreadable, and stays as it is
// however often the manager starts.
TEST_F(InstallRecovery, AJournalWhoseIdIsNotItsFileNameIsNeverActedOn) {
  const std::string other = MUST(random_uuid());
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    std::string name;
    std::string id;
    std::string file;
    std::string error;
  } cases[] = {
      {"another UUID", id, other + ".json",
       fmt::format(R"(解析事务日志失败: id "{}" does not match the file name "{}.json")", id, other)},
      {"a path that climbs", "../x", "x.json", R"(解析事务日志失败: id "../x" is not a UUID)"},
      {"capitals", upper, upper + ".json", fmt::format(R"(解析事务日志失败: id "{}" is not a UUID)", upper)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(apps);
    fs::remove_all(journal_dir());
    // A fresh install being undone: the install folder would be removed.
    place(true, false, false);
    InstallTransaction t = journal(InstallStep::RollingBack, false);
    fs::remove(journal_dir() / (id + ".json"));
    t.id = c.id;
    const fs::path file = journal_dir() / c.file;
    write_file(file, serialize_install_transaction(t));
    const auto data_before = tree(home.data_dir());

    for (int start = 0; start < 3; ++start) {
      LogCapture logs;
      EXPECT_EQ(recover_install_transactions(std::nullopt, clock), (InstallRecoverySummary{1, 0, 0, 0, 0, 0, 1}));
      EXPECT_TRUE(
          logs.contains(fmt::format("install transaction recovery failed path={} error={}", file.string(), c.error)));
      EXPECT_EQ(at(install), "install");
      EXPECT_EQ(tree(home.data_dir()), data_before);
    }
    EXPECT_TRUE(list_install_transactions().empty());
  }
}

// A journal whose folders are not the ones an install writes is kept for a
// person, and nothing it names is touched.
TEST_F(InstallRecovery, AJournalNamingOtherFoldersTouchesNone) {
  const fs::path elsewhere = home.root() / "Elsewhere";
  const std::string other = MUST(random_uuid());
  const struct {
    std::string name;
    std::function<void(InstallRecovery&, InstallTransaction&)> change;
    std::string reason;
  } cases[] = {
      {"install path is some folder",
       [&](InstallRecovery& f, InstallTransaction& t) {
         t.install_path = (f.apps / "Documents").string();
         t.backup_path = (f.apps / ("Morva.rollback-" + f.install_id)).string();
         write_file(f.apps / "Documents" / "who", "documents");
       },
       "install path is not an install root the manager knows"},
      {"backup is some folder",
       [](InstallRecovery& f, InstallTransaction& t) {
         t.backup_path = (f.apps / "Keep").string();
         write_file(f.apps / "Keep" / "who", "keep");
       },
       "backup or staged path is not where the install puts it"},
      {"backup of another install",
       [&](InstallRecovery& f, InstallTransaction& t) {
         t.backup_path = (f.apps / ("Morva.rollback-" + other)).string();
         write_file(f.apps / ("Morva.rollback-" + other) / "who", "other");
       },
       "backup or staged path is not where the install puts it"},
      {"folders of an id that is no UUID",
       [](InstallRecovery& f, InstallTransaction& t) {
         t.backup_path = (f.apps / "Morva.rollback-x").string();
         t.new_path = (f.apps / ".morva-app-manager-staging" / "portable-x" / "payload").string();
         write_file(f.apps / "Morva.rollback-x" / "who", "x");
         write_file(f.apps / ".morva-app-manager-staging" / "portable-x" / "payload" / "who", "x");
       },
       "backup or staged path is not where the install puts it"},
      {"payload is some folder",
       [](InstallRecovery& f, InstallTransaction& t) {
         t.new_path = (f.apps / "Keep").string();
         write_file(f.apps / "Keep" / "who", "keep");
       },
       "backup or staged path is not where the install puts it"},
      {"payload through a dotted path",
       [](InstallRecovery& f, InstallTransaction& t) {
         t.new_path = (f.staging / ".." / ("portable-" + f.install_id) / "payload").string();
       },
       "backup or staged path is not where the install puts it"},
      {"staging folder is a link",
       [&](InstallRecovery& f, InstallTransaction&) {
         fs::remove_all(f.apps / ".morva-app-manager-staging");
         write_file(elsewhere / ("portable-" + f.install_id) / "payload" / "who", "elsewhere");
         fs::create_directory_symlink(elsewhere, f.apps / ".morva-app-manager-staging");
       },
       "a journal folder or the staging folder above it is a link"},
      {"backup is a link",
       [&](InstallRecovery& f, InstallTransaction&) {
         write_file(elsewhere / "who", "elsewhere");
         fs::create_directory_symlink(elsewhere, f.backup);
       },
       "a journal folder or the staging folder above it is a link"},
      {"install root is a drive root",
       [](InstallRecovery& f, InstallTransaction& t) {
         t.install_path = "/";
         MUST(save_install_root("/"));
         (void)f;
       },
       "install path is not an install root the manager knows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(apps);
    fs::remove_all(elsewhere);
    fs::remove_all(journal_dir());
    MUST(save_install_root(install.string()));
    // The new copy is in place: the recovery would remove the backup and the payload.
    place(true, false, true);
    InstallTransaction t = journal(InstallStep::NewInstalled, true);
    c.change(*this, t);
    MUST(write_install_transaction(t));
    const auto before = tree(home.root() / "Apps");
    const auto before_elsewhere = tree(elsewhere);

    LogCapture logs;
    EXPECT_EQ(recover_install_transactions(std::nullopt, clock).kept_manual, 1u);
    EXPECT_EQ(tree(home.root() / "Apps"), before);
    EXPECT_EQ(tree(elsewhere), before_elsewhere);
    const auto kept = read_install_transaction(journal_dir() / (id + ".json"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->step, InstallStep::NeedsManual);
    EXPECT_EQ(kept->notes, std::vector<std::string>{c.reason});
    EXPECT_TRUE(logs.contains("install transaction needs manual recovery id=" + id + " reason=" + c.reason));
  }
}

// The roots a journal's install folder may be: the settings' root, the
// default root and the folder of a managed record.
TEST_F(InstallRecovery, AJournalAtAnyKnownRootIsActedOn) {
  const fs::path recorded = home.root() / "Recorded" / "Morva";
  const fs::path default_root = default_install_root();
  const struct {
    std::string name;
    fs::path root;
    bool acted;
  } cases[] = {
      {"the settings' root", install, true},
      {"the default root", default_root, true},
      {"a managed record's folder", recorded, true},
      {"a folder beside the settings' root", apps / "Morva2", false},
      {"a folder inside the settings' root", install / "Morva", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(journal_dir());
    ProvenanceStore store;
    new_managed_record(store, recorded.string(), 1, record_source::kManagerInstalledPortable);
    MUST(save_provenance(store));
    const fs::path parent = c.root.parent_path();
    fs::remove_all(parent);
    install = c.root;
    backup = parent / ("Morva.rollback-" + install_id);
    staging = parent / ".morva-app-manager-staging" / ("portable-" + install_id);
    payload = staging / "payload";
    place(true, true, false);
    journal(InstallStep::NewInstalled, true);

    const auto summary = recover_install_transactions(std::nullopt, clock);
    EXPECT_EQ(summary.completed, c.acted ? 1u : 0u);
    EXPECT_EQ(summary.kept_manual, c.acted ? 0u : 1u);
    EXPECT_EQ(fs::exists(backup), !c.acted);
    EXPECT_EQ(at(install), "install");
  }
}

}  // namespace
}  // namespace morva
