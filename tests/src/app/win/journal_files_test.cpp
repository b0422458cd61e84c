// The journal folders byte for byte, after every write an install and its
// recovery make: the names of the files (the journal, its ".bak" copy, a
// journal moved aside) and their exact content. A journal written by one
// version of the manager is read by the next, so these bytes never change.
#include <gtest/gtest.h>

#include <map>

#include "engines/win/msix/app_version.hpp"
#include "src/app/win/install_recovery.hpp"
#include "src/app/win/install_tx.hpp"
#include "src/app/win/msix_policy_tx.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using morva_win_engine::EngineError;
using morva_win_engine::PortableInstallEvent;
using Stage = morva_win_engine::PortableInstallStage;
using testing::IsolatedHome;
using testing::read_file;
using testing::write_file;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

struct JournalFiles : ::testing::Test {
  IsolatedHome home;
  FakeClock clock;
  fs::path parent = home.root() / "Apps";
  fs::path install = parent / "Morva";
  fs::path staging = parent / ".morva-app-manager-staging" / "portable-1f2e";
  fs::path payload = staging / "payload";
  fs::path backup = parent / "Morva.rollback-1f2e";

  void SetUp() override { home.env().unset("MORVA_SPARKLE_ENABLED"); }

  // Every file of the folder, "== name" and its bytes, in name order; the
  // journal's id and the test's own root read "<id>" and "<root>".
  std::string folder(std::string_view name, std::string_view id = {}) const {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home.data_dir() / name, ec))
      files[entry.path().filename().string()] = read_file(entry.path());
    std::string out;
    for (const auto& [file, bytes] : files) out += "== " + file + "\n" + bytes + "\n";
    replace_all(out, id, "<id>");
    replace_all(out, home.root().string(), "<root>");
    return out;
  }
};

// The install journal of an update through the observer, with a policy, the
// record of the new copy and the chosen root: each step replaces the
// journal and keeps the one before as ".bak"; the finished journal is
// deleted and its ".bak" copy stays.
constexpr std::string_view kPrepared = R"({
  "schemaVersion": 2,
  "id": "<id>",
  "kind": "windows-portable",
  "step": "prepared",
  "installPath": "<root>/Apps/Morva",
  "newPath": "<root>/Apps/.morva-app-manager-staging/portable-1f2e/payload",
  "backupPath": "<root>/Apps/Morva.rollback-1f2e",
  "hadPrevious": true,
  "wasRunning": null,
  "selfUpdatePolicy": {
    "previousDisabled": false,
    "requestedDisabled": true
  },
  "startedUnix": 1704067200,
  "updatedUnix": 1704067200,
  "notes": [],
  "record": {
    "path": "<root>/Apps/Morva",
    "build": 281496451547136,
    "source": "manager-installed-portable"
  },
  "chosenRoot": "<root>/Apps/Morva"
})";

std::string at_step(std::string_view step, int seconds) {
  std::string out(kPrepared);
  replace_all(out, "\"step\": \"prepared\"", fmt::format("\"step\": \"{}\"", step));
  replace_all(out, "\"updatedUnix\": 1704067200", fmt::format("\"updatedUnix\": {}", 1704067200 + seconds));
  return out;
}

TEST_F(JournalFiles, TheInstallJournalOfEachStepAndItsBackup) {
  morva_win_engine::testing::write_portable_install(install);
  morva_win_engine::testing::PortableFixture next;
  next.app_version = "1.5.0";
  next.manifest = morva_win_engine::testing::appx_manifest(morva_win_engine::testing::morva_identity("1.5.0.0"));
  morva_win_engine::testing::write_portable_install(payload, next);

  PortableTxContext context;
  context.clock = &clock;
  context.policy = SelfUpdatePolicyTransition{false, true};
  context.record_source = "manager-installed-portable";
  context.root_chosen = true;
  const auto event = [&](Stage stage) {
    const bool swap = stage != Stage::Verified;
    return PortableInstallEvent{stage, true, install, swap ? std::optional<fs::path>(payload) : std::nullopt, backup};
  };
  ASSERT_TRUE(portable_install_tx_observer(context, event(Stage::BeforeMoveOld)));
  const std::string id = context.slot.get()->id;
  const auto files = [&] { return folder("install-transactions", id); };
  EXPECT_EQ(files(), "== <id>.json\n" + std::string(kPrepared) + "\n");

  const std::tuple<Stage, std::string_view, std::string_view> steps[] = {
      {Stage::AfterMoveOld, "old-moved", "prepared"},
      {Stage::AfterMoveNew, "new-installed", "old-moved"},
      {Stage::Verified, "verified", "new-installed"}};
  int seconds = 0;
  for (const auto& [stage, step, before] : steps) {
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(portable_install_tx_observer(context, event(stage)));
    EXPECT_EQ(files(),
              "== <id>.json\n" + at_step(step, seconds + 1) + "\n== <id>.json.bak\n" + at_step(before, seconds) + "\n")
        << step;
    ++seconds;
  }
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(finalize_install_transaction(std::move(context.slot)).empty());
  // "completed" was written over "verified" before the journal went.
  EXPECT_EQ(files(), "== <id>.json.bak\n" + at_step("verified", 3) + "\n");
}

// The rollback road: "rolling-back", then "rolled-back" and the deletion.
TEST_F(JournalFiles, TheInstallJournalOfARollback) {
  fs::create_directories(install);
  fs::create_directories(payload);
  PortableTxContext context;
  context.clock = &clock;
  const auto event = [&](Stage stage) { return PortableInstallEvent{stage, true, install, payload, backup}; };
  ASSERT_TRUE(portable_install_tx_observer(context, event(Stage::BeforeMoveOld)));
  const std::string id = context.slot.get()->id;
  ASSERT_TRUE(portable_install_tx_observer(context, event(Stage::AfterMoveOld)));
  clock.advance(std::chrono::seconds(7));
  ASSERT_TRUE(portable_install_tx_observer(context, event(Stage::RollbackIntent)));
  const std::string rolling_back = R"({
  "schemaVersion": 2,
  "id": "<id>",
  "kind": "windows-portable",
  "step": "rolling-back",
  "installPath": "<root>/Apps/Morva",
  "newPath": "<root>/Apps/.morva-app-manager-staging/portable-1f2e/payload",
  "backupPath": "<root>/Apps/Morva.rollback-1f2e",
  "hadPrevious": true,
  "wasRunning": null,
  "selfUpdatePolicy": null,
  "startedUnix": 1704067200,
  "updatedUnix": 1704067207,
  "notes": []
})";
  std::string old_moved = rolling_back;
  replace_all(old_moved, "rolling-back", "old-moved");
  replace_all(old_moved, "1704067207", "1704067200");
  EXPECT_EQ(folder("install-transactions", id),
            "== <id>.json\n" + rolling_back + "\n== <id>.json.bak\n" + old_moved + "\n");
  ASSERT_TRUE(portable_install_tx_observer(context, event(Stage::RollbackEvidence)));
  EXPECT_EQ(folder("install-transactions", id), "== <id>.json.bak\n" + rolling_back + "\n");
}

// The recovery's own write: a journal it cannot act on is marked for a
// person with the reason among its notes; an unreadable one stays as it is.
TEST_F(JournalFiles, TheInstallJournalMarkedForAPerson) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const fs::path dir = home.data_dir() / "install-transactions";
  write_file(dir / (id + ".json"),
             R"({"schemaVersion":2,"id":")" + id +
                 R"(","kind":"windows-portable","step":"old-moved","installPath":"/elsewhere/Morva",
"newPath":"/elsewhere/n","backupPath":"/elsewhere/b","hadPrevious":true,"startedUnix":5,"updatedUnix":6,"extra":1})");
  write_file(dir / "broken.json", "{");
  clock.advance(std::chrono::seconds(9));
  const InstallRecoverySummary summary = recover_install_transactions(std::nullopt, clock);
  EXPECT_EQ(summary.kept_manual, 1u);
  EXPECT_EQ(summary.failed, 1u);
  EXPECT_EQ(folder("install-transactions", id), R"(== <id>.json
{
  "schemaVersion": 2,
  "id": "<id>",
  "kind": "windows-portable",
  "step": "needs-manual",
  "installPath": "/elsewhere/Morva",
  "newPath": "/elsewhere/n",
  "backupPath": "/elsewhere/b",
  "hadPrevious": true,
  "wasRunning": null,
  "selfUpdatePolicy": null,
  "startedUnix": 5,
  "updatedUnix": 1704067209,
  "notes": [
    "install, backup, and staged new all missing after old-moved"
  ]
}
== <id>.json.bak
{"schemaVersion":2,"id":"<id>","kind":"windows-portable","step":"old-moved","installPath":"/elsewhere/Morva",
"newPath":"/elsewhere/n","backupPath":"/elsewhere/b","hadPrevious":true,"startedUnix":5,"updatedUnix":6,"extra":1}
== broken.json
{
)");
}

constexpr std::string_view kTarget = "Tavren.Morva_1.5.0.0_x64__m7r2kq0vx9h3t";

// The MSIX policy journal: written once, deleted when the switch follows
// the deployment, its bytes those of the golden form.
TEST_F(JournalFiles, TheMsixPolicyJournalAndItsEnd) {
  clock.advance(std::chrono::seconds(3));
  const std::string journal = R"(== <id>.json
{
  "schemaVersion": 1,
  "id": "<id>",
  "targetPackageFullName": "Tavren.Morva_1.5.0.0_x64__m7r2kq0vx9h3t",
  "transition": {
    "previousDisabled": false,
    "requestedDisabled": true
  },
  "startedUnix": 1704067203
}
)";
  for (const bool committed : {true, false}) {
    MsixPolicySlot slot;
    slot.put(MUST(begin_msix_policy_tx(std::string("  ") + std::string(kTarget) + "\n", false, true, clock)));
    const std::string id = slot.live()->id;
    EXPECT_EQ(folder("msix-policy-transactions", id), journal);
    EXPECT_TRUE((committed ? commit_msix_policy_tx(slot) : rollback_msix_policy_tx(slot)).empty());
    EXPECT_EQ(folder("msix-policy-transactions", id), "");
  }
}

// Unreadable journals, one of another version among them, are moved aside
// byte for byte; a second one of the same name gets the next free name.
TEST_F(JournalFiles, UnreadableMsixPolicyJournalsAreMovedAsideAsTheyAre) {
  const fs::path dir = home.data_dir() / "msix-policy-transactions";
  write_file(dir / "a.json", "{");
  write_file(dir / "a.json.corrupt", "earlier");
  write_file(dir / "b.json",
             R"({"schemaVersion":2,"id":"b","targetPackageFullName":"x","transition":{"previousDisabled":false,)"
             R"("requestedDisabled":true},"startedUnix":1})");
  const auto summary =
      recover_msix_policy_journals([]() -> Expected<std::optional<std::string>, EngineError> { return std::nullopt; });
  EXPECT_EQ(summary.failed, 2u);
  EXPECT_EQ(folder("msix-policy-transactions"), R"(== a.json.corrupt
earlier
== a.json.corrupt-2
{
== b.json.corrupt
{"schemaVersion":2,"id":"b","targetPackageFullName":"x","transition":{"previousDisabled":false,"requestedDisabled":true},"startedUnix":1}
)");
}

}  // namespace
}  // namespace morva
