/*
 * Exercises the journal that records a portable install's swap, from its JSON text up to the
 * policy applied when it ends. The format tests compare whole texts, so key order and spacing are
 * part of what they hold fixed. The fixture tests write real journals into an isolated home: one
 * is begun as prepared, stepped as folders move, and then finalized, rolled back or dropped. How
 * it ends decides whether the file stays for recovery and which side of the self-update policy
 * takes effect. Times come from a fake clock, so the stamps can be checked exactly.
 */
#include "src/app/win/install_tx.hpp"

#include <gtest/gtest.h>

#include "engines/win/msix/app_version.hpp"
#include "platform/user_env.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/store/user_env.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedHome;
using testing::LogCapture;
using testing::read_file;
using testing::write_file;

// A journal stopped midway, after the old copy was moved aside. It must agree with kGolden field
// by field; was_running and the schema version are left at their defaults, which the golden text
// shows as null and 1.
InstallTransaction sample() {
  InstallTransaction t;
  t.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  t.step = InstallStep::OldMoved;
  t.install_path = "/apps/Morva";
  t.new_path = "/apps/.morva-app-manager-staging/portable-0f8f/payload";
  t.backup_path = "/apps/Morva.rollback-0f8f";
  t.had_previous = true;
  t.self_update_policy = SelfUpdatePolicyTransition{false, true};
  t.started_unix = 1704067200;
  t.updated_unix = 1704067260;
  return t;
}

// The exact text expected from the writer: two-space indents, keys in this order, null for an
// unset was_running, an empty notes list spelt out and no newline at the end. The record and the
// chosen root are unset in the sample, and in this form their keys are left out altogether.
constexpr std::string_view kGolden = R"({
  "schemaVersion": 1,
  "id": "0f8fad5b-d9cb-469f-a165-70867728950e",
  "kind": "windows-portable",
  "step": "old-moved",
  "installPath": "/apps/Morva",
  "newPath": "/apps/.morva-app-manager-staging/portable-0f8f/payload",
  "backupPath": "/apps/Morva.rollback-0f8f",
  "hadPrevious": true,
  "wasRunning": null,
  "selfUpdatePolicy": {
    "previousDisabled": false,
    "requestedDisabled": true
  },
  "startedUnix": 1704067200,
  "updatedUnix": 1704067260,
  "notes": []
})";

// Checked both ways, since a matching change in writer and reader would pass a round trip alone
// and still break journals already on disk.
TEST(InstallJournalFormat, WritesTheGoldenFormAndReadsItBack) {
  EXPECT_EQ(serialize_install_transaction(sample()), kGolden);
  EXPECT_EQ(parse_install_transaction(kGolden), sample());

  // Written by hand without the optional keys, with one the format does not know.
  const auto minimal = parse_install_transaction(
      R"({"id":"x","kind":"macos-swap","step":"prepared","installPath":"i","newPath":"n","backupPath":"b",
          "hadPrevious":false,"startedUnix":1,"updatedUnix":2,"extra":[1]})");
  ASSERT_TRUE(minimal) << minimal.error();
  // A journal without a schema version is read as version 1, and missing optional keys as unset or
  // empty. The unknown key is tolerated but not kept, so writing the journal again loses it.
  EXPECT_EQ(minimal->schema_version, 1u);
  EXPECT_EQ(minimal->kind, InstallKind::MacosSwap);
  EXPECT_EQ(minimal->was_running, std::nullopt);
  EXPECT_EQ(minimal->self_update_policy, std::nullopt);
  EXPECT_TRUE(minimal->notes.empty());
  EXPECT_EQ(serialize_install_transaction(*minimal).find("extra"), std::string::npos);
}

// The form that records the verdict: schema version 2, the "verified" step,
// and the record and chosen root after the keys of the older form.
TEST(InstallJournalFormat, TheVerdictFormAddsItsKeysAtTheEnd) {
  InstallTransaction t = sample();
  t.schema_version = kVerdictJournalSchemaVersion;
  t.step = InstallStep::Verified;
  // The build number needs more than 32 bits and has to come back from the JSON exactly.
  t.record = InstallRecord{"/apps/Morva", 281496451547136, "manager-installed-portable"};
  t.chosen_root = "/apps/Morva";
  std::string golden(kGolden);
  // The counts 18, 11 and 11 are the lengths of the texts searched for, quotes included. Change a
  // text and its count together.
  golden.replace(golden.find("\"schemaVersion\": 1"), 18, "\"schemaVersion\": 2");
  golden.replace(golden.find("\"old-moved\""), 11, "\"verified\"");
  golden.replace(golden.find("\"notes\": []"), 11, R"("notes": [],
  "record": {
    "path": "/apps/Morva",
    "build": 281496451547136,
    "source": "manager-installed-portable"
  },
  "chosenRoot": "/apps/Morva")");
  EXPECT_EQ(serialize_install_transaction(t), golden);
  EXPECT_EQ(parse_install_transaction(golden), t);
  // Tells the two forms apart: the version 2 journal carries a verdict, the sample at version 1
  // does not.
  EXPECT_TRUE(t.records_verdict());
  EXPECT_FALSE(sample().records_verdict());
}

// A journal steers what is moved and deleted, so one that is not fully understood is refused, not
// read in part.
TEST(InstallJournalFormat, RefusesUnreadableJournals) {
  const std::string golden(kGolden);
  // Replaces the first match only. The searched text must occur in the golden form, or the replace
  // throws out_of_range.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string out = golden;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  // A repeated key is an error rather than the last one winning, and the rule on missing keys
  // reaches into the nested policy. The "-1" lands in startedUnix, the only place that number
  // occurs, and is refused because times are unsigned. Text after the closing brace is refused as
  // well.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {replaced("  \"updatedUnix\": 1704067260,\n", ""), "missing field `updatedUnix`"},
      {replaced("\"hadPrevious\": true,", "\"hadPrevious\": true, \"hadPrevious\": false,"),
       "duplicate field `hadPrevious`"},
      {replaced("\"old-moved\"", "\"half-done\""), "unknown variant `half-done`"},
      {replaced("\"windows-portable\"", "\"msix\""), "unknown variant `msix`"},
      {replaced(",\n    \"requestedDisabled\": true", ""), "missing field `requestedDisabled`"},
      {replaced("1704067200", "-1"), "invalid"},
      {"[]", "invalid type"},
      {golden + "x", ""},
  };
  for (const auto& c : cases) {
    const auto read = parse_install_transaction(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
  }
}

// Lays out the paths of one portable install: the payload inside its own folder in the staging
// area, and the backup beside the install folder. These are only names at first; a test creates
// the folders it needs. The home member comes first because the paths are built from it.
struct InstallJournal : ::testing::Test {
  IsolatedHome home;
  FakeClock clock;
  fs::path parent = home.root() / "Apps";
  fs::path install = parent / "Morva";
  fs::path staging = parent / ".morva-app-manager-staging" / "portable-1f2e";
  fs::path payload = staging / "payload";
  fs::path backup = parent / "Morva.rollback-1f2e";

  // A value inherited from the machine's environment would otherwise mix with the switch these
  // tests check.
  void SetUp() override { home.env().unset("MORVA_SPARKLE_ENABLED"); }
  fs::path journal_dir() const { return home.data_dir() / "install-transactions"; }
  // Writes a new journal at the prepared step and returns it. Calling it twice gives two journals
  // with different ids that name the same folders.
  InstallTransaction begin(bool had_previous) {
    return MUST(begin_install_transaction(InstallKind::WindowsPortable, install, payload, backup, had_previous,
                                          std::nullopt, clock));
  }
  // Reads the switch from the user's persistent variables, not from this process's environment;
  // nullopt means it is not set.
  std::optional<std::string> switch_value() const {
    return platform::persistent_user_environment_variable(*user_environment_store(), kMorvaSparkleEnv);
  }
};

TEST_F(InstallJournal, ANewJournalIsPreparedAndEachStepKeepsTheOneBefore) {
  const InstallTransaction t = begin(true);
  const fs::path file = journal_dir() / (t.id + ".json");
  EXPECT_EQ(t.id.size(), 36u);
  EXPECT_EQ(t.step, InstallStep::Prepared);
  // The fake clock starts at this second, and a new journal has both stamps equal.
  EXPECT_EQ(t.started_unix, 1704067200u);
  EXPECT_EQ(t.started_unix, t.updated_unix);
  EXPECT_EQ(read_install_transaction(file).value(), t);

  InstallTransaction stepped = t;
  // Five seconds on, 1704067200 becomes 1704067205 in updated_unix. The step is written to disk at
  // once, and the text it replaced is kept as ".bak", still equal to the first journal.
  clock.advance(std::chrono::seconds(5));
  ASSERT_TRUE(set_install_step(stepped, InstallStep::OldMoved, clock));
  EXPECT_EQ(read_install_transaction(file)->step, InstallStep::OldMoved);
  EXPECT_EQ(read_install_transaction(file)->updated_unix, 1704067205u);
  EXPECT_EQ(parse_install_transaction(read_file(file.string() + ".bak")).value(), t);

  // Deleting takes the journal and leaves its ".bak", which is why the listing must not count such
  // copies. A second delete succeeds, so a caller may repeat it without checking first.
  ASSERT_TRUE(delete_install_transaction(t.id));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(file.string() + ".bak"));
  EXPECT_TRUE(delete_install_transaction(t.id));  // already gone
}

// The journals decide what start-up moves and removes: their folder is the
// user's own, and one that is a link is refused before anything is written.
TEST_F(InstallJournal, TheJournalFolderIsTheUsersOwnAndNeverALink) {
  begin(true);
  // Only the owner may read, write or enter the folder, whatever else the platform's defaults
  // would grant.
  EXPECT_EQ(fs::status(journal_dir()).permissions() & fs::perms::all, fs::perms::owner_all);

  fs::remove_all(journal_dir());
  const fs::path elsewhere = home.root() / "elsewhere";
  fs::create_directories(elsewhere);
  // The link points to a real, writable folder, so writing through it would work; that the folder
  // stays empty shows the check comes before the write.
  fs::create_directory_symlink(elsewhere, journal_dir());
  const auto refused =
      begin_install_transaction(InstallKind::WindowsPortable, install, payload, backup, true, std::nullopt, clock);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "创建事务日志目录失败: refusing " + journal_dir().string() + ": it is a link");
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// The listing returns folders, not journals: those that unfinished transactions still need and a
// cleanup must leave alone.
TEST_F(InstallJournal, UnfinishedJournalsProtectTheirFoldersAndTheStagingAroundThem) {
  InstallTransaction t = begin(true);
  InstallTransaction done = begin(false);
  ASSERT_TRUE(set_install_step(done, InstallStep::Completed, clock));
  // Neither the ".bak" copy, an upper-case extension nor an unreadable file counts.
  write_file(journal_dir() / "other.JSON", serialize_install_transaction(sample()));
  write_file(journal_dir() / "broken.json", "{");

  // The last two are derived from the payload path: its parent, and the staging area above that.
  // The order is part of the comparison.
  const std::vector<fs::path> expected = {install, payload, backup, staging, parent / ".morva-app-manager-staging"};
  EXPECT_EQ(list_install_transactions(), expected);

  // Protection runs both ways: a path inside a protected folder is covered, and so is one that
  // contains it, since removing either would take protected files. Names are compared as whole
  // components, so "Morva2" does not match "Morva".
  const struct {
    fs::path candidate;
    bool protected_;
  } cases[] = {
      {install, true},
      {install / "resources" / "app.asar", true},
      {parent, true},                            // holds a protected folder
      {fs::path(staging.string() + "/"), true},  // a trailing separator does not matter
      {parent / "Morva2", false},                // a sibling
      {parent / "Morva.rollback-9999", false},
      {fs::path("/apps/morva"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_protected_path(c.candidate, expected), c.protected_) << c.candidate;
  // The backup's own parent is no staging folder: only the backup is protected.
  EXPECT_FALSE(is_protected_path(parent / "Other", {backup}));

  // Both journals name the same folders, so the completed one could not be told apart above. With
  // this one rolled back the list is empty, which shows that neither end state protects anything.
  ASSERT_TRUE(set_install_step(t, InstallStep::RolledBack, clock));
  EXPECT_TRUE(list_install_transactions().empty());
}

// Each guard sits in its own braces and is destroyed at once without being finished, as on an
// early return. The guard then decides from the folders and the journal whether recovery could
// still have work to do.
TEST_F(InstallJournal, ADroppedGuardKeepsOnlyJournalsThatMayHaveChangedSomething) {
  LogCapture logs;
  fs::create_directories(install);  // an update: the install folder is still in place
  // Prepared, the old copy in place and no policy change: nothing has happened yet, so the journal
  // is deleted without a log line.
  const InstallTransaction untouched = begin(true);
  { LiveInstallTransaction guard(untouched, clock); }
  EXPECT_FALSE(fs::exists(journal_dir() / (untouched.id + ".json")));
  EXPECT_FALSE(logs.contains("left pending"));

  // With no install folder and a staged payload, the state looks the same as a swap cut off
  // halfway, so the journal is kept and the log says so.
  fs::remove_all(install);
  fs::create_directories(payload);  // a fresh install: nothing at the root, the payload staged
  const InstallTransaction fresh = begin(false);
  { LiveInstallTransaction guard(fresh, clock); }
  EXPECT_TRUE(fs::exists(journal_dir() / (fresh.id + ".json")));
  EXPECT_TRUE(logs.contains("install transaction left pending for recovery id=" + fresh.id +
                            " step=prepared half_swapped=true"));

  // The install folder is back, but the journal now carries a policy change, and it stays. The
  // policy is set only on the copy given to the guard, not written to disk first, so the guard
  // judges by that copy.
  fs::create_directories(install);
  InstallTransaction with_policy = begin(true);
  with_policy.self_update_policy = SelfUpdatePolicyTransition{false, true};
  { LiveInstallTransaction guard(with_policy, clock); }
  EXPECT_TRUE(fs::exists(journal_dir() / (with_policy.id + ".json")));
}

// The observer's journal: begun with the record of the copy the payload
// holds, stepped through the swap, and "verified" once the health check
// passed.
TEST_F(InstallJournal, TheObserverJournalsTheRecordAndTheVerdict) {
  using morva_win_engine::PortableInstallEvent;
  using Stage = morva_win_engine::PortableInstallStage;
  // The installed copy and the payload are made from different fixtures, the payload marked 1.5.0
  // in both its app version and its manifest, so the record shows which of the two was read.
  morva_win_engine::testing::write_portable_install(install);
  morva_win_engine::testing::PortableFixture next;
  next.app_version = "1.5.0";
  next.manifest = morva_win_engine::testing::appx_manifest(morva_win_engine::testing::morva_identity("1.5.0.0"));
  morva_win_engine::testing::write_portable_install(payload, next);

  PortableTxContext context;
  context.clock = &clock;
  context.record_source = "manager-installed-portable";
  // Asks for the install folder to be journaled as the chosen root, checked below.
  context.root_chosen = true;
  // The verified event has no payload path, because by then the payload has become the install
  // folder. The events only report stages: no folder is moved in this test.
  const auto event = [&](Stage stage) {
    const bool swap = stage != Stage::Verified;
    return PortableInstallEvent{stage, true, install, swap ? std::optional<fs::path>(payload) : std::nullopt, backup};
  };
  // Finds the file through the id in the context's slot, so it may be called only after the first
  // event has filled that slot.
  const auto on_disk = [&] { return read_install_transaction(journal_dir() / (context.slot.get()->id + ".json")); };

  // This stage begins the journal; the later ones only step it.
  ASSERT_TRUE(portable_install_tx_observer(context, event(Stage::BeforeMoveOld)));
  const auto begun = on_disk();
  ASSERT_TRUE(begun);
  EXPECT_TRUE(begun->records_verdict());
  // The path is where the copy will end up, while the version comes from the payload, since the
  // new copy is not at that path yet.
  EXPECT_EQ(begun->record,
            (InstallRecord{install.string(), morva_win_engine::pack_version("1.5.0"), "manager-installed-portable"}));
  EXPECT_EQ(begun->chosen_root, install.string());

  const std::pair<Stage, InstallStep> steps[] = {{Stage::AfterMoveOld, InstallStep::OldMoved},
                                                 {Stage::AfterMoveNew, InstallStep::NewInstalled},
                                                 {Stage::Verified, InstallStep::Verified}};
  for (const auto& [stage, step] : steps) {
    ASSERT_TRUE(portable_install_tx_observer(context, event(stage)));
    EXPECT_EQ(on_disk()->step, step) << to_string(step);
  }
  // Takes the journal out of the context and ends it; an empty result means no warnings.
  EXPECT_TRUE(finalize_install_transaction(std::move(context.slot)).empty());
}

// Finalizing means success and applies the requested side of the policy; finishing without it
// applies the previous side.
TEST_F(InstallJournal, FinishingAppliesThePolicyOfTheOutcome) {
  InstallTransaction t = begin(true);
  t.self_update_policy = SelfUpdatePolicyTransition{false, true};
  ASSERT_TRUE(write_install_transaction(t));
  EXPECT_TRUE(finalize_install_transaction(LiveInstallTransaction(t, clock)).empty());
  EXPECT_FALSE(fs::exists(journal_dir() / (t.id + ".json")));
  // The switch says enabled while the policy says disabled, so requestedDisabled true is stored as
  // "false", and the setting follows as true.
  EXPECT_EQ(switch_value(), "false");
  EXPECT_TRUE(current_settings().disable_morva_self_updates);

  // The previous side here is not disabled, so the switch is removed rather than set to "true",
  // and the setting made by the first half is turned back.
  InstallTransaction rolled = begin(true);
  rolled.self_update_policy = SelfUpdatePolicyTransition{false, true};
  ASSERT_TRUE(finish_live_install_transaction(LiveInstallTransaction(rolled, clock)));
  EXPECT_FALSE(fs::exists(journal_dir() / (rolled.id + ".json")));
  EXPECT_EQ(switch_value(), std::nullopt);
  EXPECT_FALSE(current_settings().disable_morva_self_updates);
}

TEST_F(InstallJournal, APolicyThatCannotBeAppliedLeavesTheCompletedJournal) {
  InstallTransaction t = begin(true);
  t.self_update_policy = SelfUpdatePolicyTransition{false, true};
  ASSERT_TRUE(write_install_transaction(t));
  // A folder stands where the store's file belongs, so the write fails while the rest of the data
  // folder still works.
  fs::create_directories(home.data_dir() / "user-environment.json");  // the switch cannot be written

  const auto warnings = finalize_install_transaction(LiveInstallTransaction(t, clock));
  // The install itself counts as done, so the failure comes back as a warning and not an error.
  // Unlike after a clean finish, the journal stays on disk, already at the completed step, with
  // the policy still recorded in it.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("应用已安装，但所选自动更新策略暂未完成（")) << warnings[0];
  EXPECT_EQ(read_install_transaction(journal_dir() / (t.id + ".json"))->step, InstallStep::Completed);
}

}  // namespace
}  // namespace morva
