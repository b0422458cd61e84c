/*
 * Tests a journalled change of the self-update switch around an MSIX deployment. Beginning a
 * transaction writes one JSON journal and leaves the switch alone; commit applies the requested
 * value, rollback the previous one, and either deletes the journal once the switch is applied. A
 * slot holds the live transaction in between. If it is dropped, the journal stays on disk, and
 * startup recovery commits or rolls back by comparing the registered package with the journal's
 * target. Rounds that share a home clear its journals or reset its switch, because a leftover
 * journal blocks the next transaction.
 */
#include "src/app/win/msix_policy_tx.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/store/user_env.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using morva_win_engine::EngineError;
using testing::IsolatedHome;
using testing::LogCapture;
using testing::read_file;
using testing::write_file;

constexpr std::string_view kTarget = "Tavren.Morva_1.5.0.0_x64__m7r2kq0vx9h3t";

// The serializer's output must equal this byte for byte, so key order, two-space indentation and
// the absent final newline all count.
constexpr std::string_view kGolden = R"({
  "schemaVersion": 1,
  "id": "0f8fad5b-d9cb-469f-a165-70867728950e",
  "targetPackageFullName": "Tavren.Morva_1.5.0.0_x64__m7r2kq0vx9h3t",
  "transition": {
    "previousDisabled": false,
    "requestedDisabled": true
  },
  "startedUnix": 1704067200
})";

MsixPolicyJournal sample() {
  return {1, "0f8fad5b-d9cb-469f-a165-70867728950e", std::string(kTarget), {false, true}, 1704067200};
}

// A nullopt name is a query that worked and found no package, which leads to a rollback; a query
// that fails is a different case with its own test.
RegisteredPackageQuery answers(std::optional<std::string> name) {
  return [name]() -> Expected<std::optional<std::string>, EngineError> { return name; };
}

struct MsixPolicy : ::testing::Test {
  IsolatedHome home;
  FakeClock clock;
  void SetUp() override { home.env().unset("MORVA_SPARKLE_ENABLED"); }
  fs::path dir() const { return home.data_dir() / "msix-policy-transactions"; }
  // The stored value is the inverse of the "disabled" flags: "false" when self-updates are
  // disabled, and no variable at all when they are allowed.
  std::optional<std::string> switch_value() const {
    return platform::persistent_user_environment_variable(*user_environment_store(), kMorvaSparkleEnv);
  }
  // With the error code, a directory that does not exist gives an empty list instead of an
  // exception. Sorting is needed because directory order is unspecified.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(MsixPolicyJournalFormat, WritesTheGoldenFormAndRefusesUnreadableOnes) {
  EXPECT_EQ(serialize_msix_policy_journal(sample()), kGolden);
  EXPECT_EQ(parse_msix_policy_journal(kGolden), sample());
  const std::string golden(kGolden);
  // Each text stays well-formed JSON, so the refusal comes from its fields. The 27 bytes replaced
  // are the startedUnix line without its newline: 2 of indent, 13 of quoted key, 2 for colon and
  // space, 10 digits. Offset 2 is just behind the opening brace and newline, and the first "true"
  // is the value of requestedDisabled.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {std::string(golden).replace(golden.find("  \"startedUnix\""), 27, "  \"x\": 1\n"),
       "missing field `startedUnix`"},
      {std::string(golden).insert(2, "\"id\": \"y\",\n"), "duplicate field `id`"},
      {std::string(golden).replace(golden.find("true"), 4, "\"yes\""), "invalid type"},
  };
  for (const auto& c : cases) {
    const auto read = parse_msix_policy_journal(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
  }
}

// A target must start with the app's name and an underscore, in any letter case. The last long
// name has the right prefix of 13 bytes, but 500 more make it 513, which is too long.
TEST_F(MsixPolicy, TheTargetMustBeAPackageOfTheManagedApp) {
  const struct {
    std::string target;
    bool accepted;
  } cases[] = {
      {"  " + std::string(kTarget) + "\t", true},
      {"TAVREN.MORVA_1.0.0.0_x64__m7r2kq0vx9h3t", true},
      {"Tavren.Morv", false},                            // 11 bytes
      {"Tavren.Morva", false},                           // 12 bytes, no "_"
      {"Tavren.Morva_" + std::string(500, 'a'), false},  // 513 bytes
      {"Other.App_1.0.0.0_x64__m7r2kq0vx9h3t", false},
  };
  for (const auto& c : cases) {
    // The journal of an accepted round would otherwise make the next begin fail as still pending.
    fs::remove_all(dir());
    const auto begun = begin_msix_policy_tx(c.target, false, true, clock);
    EXPECT_EQ(begun.has_value(), c.accepted) << c.target;
    if (begun) {
      // Blanks around the name are trimmed, but its letter case is kept as given.
      EXPECT_EQ(begun->target_package_full_name, text::trim(c.target));
      EXPECT_EQ(begun->started_unix, 1704067200u);
      EXPECT_EQ(switch_value(), std::nullopt);  // the switch waits for the outcome
    } else {
      EXPECT_EQ(begun.error().message, "MSIX 策略事务的目标包身份无效");
      // The target is checked before anything is written, so a refusal leaves no journal to
      // recover.
      EXPECT_TRUE(names().empty());
    }
  }
}

TEST_F(MsixPolicy, AWaitingJournalBlocksANewTransactionAndIsNamed) {
  // Neither file counts as a journal, since one has an upper-case extension and the other ends in
  // .bak. The first begin therefore succeeds, and only its own journal blocks the second.
  write_file(dir() / "a.JSON", "{}");
  write_file(dir() / "a.json.bak", "{}");
  const MsixPolicyJournal first = MUST(begin_msix_policy_tx(kTarget, false, true, clock));
  const auto second = begin_msix_policy_tx(kTarget, false, true, clock);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, fmt::format("仍有上一次 MSIX 安装策略等待恢复，请重启管理器后再试（{}）",
                                                (dir() / (first.id + ".json")).string()));
}

TEST_F(MsixPolicy, CommitAndRollbackApplyTheirValueAndDeleteTheJournal) {
  MsixPolicySlot empty;
  // Committing an empty slot does nothing and gives no warnings.
  EXPECT_TRUE(commit_msix_policy_tx(empty).empty());

  MsixPolicySlot slot;
  slot.put(MUST(begin_msix_policy_tx(kTarget, false, true, clock)));
  EXPECT_TRUE(commit_msix_policy_tx(slot).empty());
  EXPECT_FALSE(slot.holds());
  EXPECT_EQ(switch_value(), "false");
  EXPECT_TRUE(current_settings().disable_morva_self_updates);
  EXPECT_TRUE(names().empty());

  // This begin works only because the commit deleted its journal. The rollback applies the
  // previous value passed in here, false, and not the "false" string found in the environment, so
  // the variable is removed.
  slot.put(MUST(begin_msix_policy_tx(kTarget, false, true, clock)));
  EXPECT_TRUE(rollback_msix_policy_tx(slot).empty());
  EXPECT_EQ(switch_value(), std::nullopt);
  EXPECT_FALSE(current_settings().disable_morva_self_updates);

  // A switch that cannot be applied keeps the journal for the next start.
  slot.put(MUST(begin_msix_policy_tx(kTarget, false, true, clock)));
  // A directory takes the place of the environment file, so the switch can no longer be stored
  // there.
  fs::remove(home.data_dir() / "user-environment.json");
  fs::create_directories(home.data_dir() / "user-environment.json");
  const auto warnings = commit_msix_policy_tx(slot);
  // The failure comes back as a warning and not as an error, because the package itself has
  // already been handled by then.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("MSIX 已处理，但自动更新策略暂未完成（")) << warnings[0];
  EXPECT_EQ(names().size(), 1u);
}

TEST_F(MsixPolicy, ADroppedSlotLeavesItsJournalPending) {
  LogCapture logs;
  std::string id;
  {
    // The inner scope destroys the slot before the checks. The id is copied out first, because the
    // live transaction goes with the slot.
    MsixPolicySlot slot;
    slot.put(MUST(begin_msix_policy_tx(kTarget, true, false, clock)));
    id = slot.live()->id;
  }
  EXPECT_EQ(names(), std::vector<std::string>{id + ".json"});
  EXPECT_TRUE(logs.contains("MSIX policy transaction left pending for startup recovery id=" + id));
}

TEST_F(MsixPolicy, RecoveryFinishesByTheRegisteredPackage) {
  const struct {
    std::optional<std::string> registered;
    bool committed;
  } cases[] = {
      {"tavren.morva_1.5.0.0_X64__m7r2kq0vx9h3t", true},
      {std::nullopt, false},
      {"Tavren.Morva_1.4.0.0_x64__m7r2kq0vx9h3t", false},
  };
  for (const auto& c : cases) {
    // Removes the "false" stored by the committing round, so that each round starts from the
    // previous value its journal records.
    ASSERT_TRUE(apply_morva_self_update_policy(false));
    MsixPolicySlot slot;
    slot.put(MUST(begin_msix_policy_tx(kTarget, false, true, clock)));
    // Empties the slot but keeps the file, so recovery has only the journal to work from.
    drop_live_msix_policy_tx(slot);
    const auto summary = recover_msix_policy_journals(answers(c.registered));
    // The four counts are journals found, committed, rolled back and failed.
    EXPECT_EQ(summary, (MsixPolicyRecoverySummary{1, c.committed ? 1u : 0u, c.committed ? 0u : 1u, 0}));
    EXPECT_EQ(switch_value(), c.committed ? std::optional<std::string>("false") : std::nullopt);
    EXPECT_TRUE(names().empty());
  }
  EXPECT_EQ(recover_msix_policy_journals(answers(std::nullopt)), MsixPolicyRecoverySummary{});
}

TEST_F(MsixPolicy, AQueryThatFailsKeepsTheJournalForTheNextStart) {
  LogCapture logs;
  MsixPolicySlot slot;
  slot.put(MUST(begin_msix_policy_tx(kTarget, false, true, clock)));
  drop_live_msix_policy_tx(slot);
  const auto summary = recover_msix_policy_journals(
      []() -> Expected<std::optional<std::string>, EngineError> { return std::unexpected(EngineError::io("down")); });
  // Without knowing which package is registered, neither value can be chosen, so the journal
  // counts as failed and stays where it is.
  EXPECT_EQ(summary, (MsixPolicyRecoverySummary{1, 0, 0, 1}));
  EXPECT_EQ(names().size(), 1u);
  EXPECT_TRUE(logs.contains("MSIX policy transaction recovery failed path="));
  EXPECT_TRUE(logs.contains("error=update engine error: io error: down"));
}

// A journal that can never be finished goes aside, so that the next install
// is not refused for good; the switch stays as it is.
TEST_F(MsixPolicy, UnreadableJournalsAreMovedAsideAndBlockNothing) {
  // Disabled is stored as "false", so a mistaken rollback to the journal's previous value would
  // show as a missing variable.
  ASSERT_TRUE(apply_morva_self_update_policy(true));
  std::string wrong_version(kGolden);
  // The first "1," in the text belongs to schemaVersion, so only the version changes and the rest
  // stays readable.
  wrong_version.replace(wrong_version.find("1,"), 1, "2");
  const struct {
    std::string name;
    std::string content;
    std::string error;
  } cases[] = {
      {"version.json", wrong_version, "不支持的 MSIX 策略事务版本 2"},
      {"broken.json", "{\"id\":", "解析 MSIX 策略事务失败: "},
      {"missing.json", R"({"schemaVersion":1,"id":"x"})",
       "解析 MSIX 策略事务失败: missing field `targetPackageFullName`"},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    write_file(dir() / c.name, c.content);
    // With the plain .corrupt name taken, the journal must go to .corrupt-2 and leave the earlier
    // file as it was.
    write_file(dir() / (c.name + ".corrupt"), "an earlier one");
    EXPECT_EQ(recover_msix_policy_journals(answers(std::string(kTarget))), (MsixPolicyRecoverySummary{1, 0, 0, 1}));
    EXPECT_TRUE(logs.contains(c.error)) << c.name;
    EXPECT_EQ(read_file(dir() / (c.name + ".corrupt-2")), c.content);
    EXPECT_EQ(read_file(dir() / (c.name + ".corrupt")), "an earlier one");
    EXPECT_EQ(switch_value(), "false");
    // Both set-aside files are still in the directory here, and neither counts as a pending
    // journal.
    EXPECT_TRUE(begin_msix_policy_tx(kTarget, true, false, clock)) << c.name;
    fs::remove_all(dir());
  }
}

TEST_F(MsixPolicy, AFailedCallerStepRollsBackBeforeAnythingIsDeployed) {
  MsixPolicySlot slot;
  std::vector<std::string> reported;
  MsixPolicyHookContext context;
  context.policy = SelfUpdatePolicyTransition{false, true};
  context.slot = &slot;
  context.target = std::string(kTarget);
  context.clock = &clock;
  context.report_phase = [&](OperationPhase phase) { reported.emplace_back(to_string(phase)); };
  context.report_evidence = [&](OperationEvidence evidence) { reported.emplace_back(to_string(evidence)); };
  // This step runs when the journal is already written, so its failure has to undo a transaction
  // that has begun.
  context.extra_step = [&]() -> Expected<void, AppError> {
    // The rollback after this step cannot apply the switch.
    fs::remove(home.data_dir() / "user-environment.json");
    fs::create_directories(home.data_dir() / "user-environment.json");
    return std::unexpected(AppError::internal("no"));
  };
  const auto failed = persist_policy_before_msix(context);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, EngineError::Kind::Io);
  // One message carries both failures: the step's own error comes first, then the warning from the
  // rollback.
  EXPECT_TRUE(failed.error().message.starts_with(
      "persist historical self-update policy before MSIX deployment: no；MSIX 已处理，但自动更新策略暂未完成（"))
      << failed.error().message;
  // Neither the phase nor the evidence may be reported for a deployment that was never reached.
  EXPECT_TRUE(reported.empty());
  EXPECT_FALSE(slot.holds());
  EXPECT_EQ(names().size(), 1u);  // the rollback could not finish: the next start will

  // Both must go before the second call: the directory would keep the switch from being stored,
  // and the pending journal would refuse a new transaction.
  fs::remove_all(home.data_dir() / "user-environment.json");
  fs::remove_all(dir());
  context.extra_step = nullptr;
  ASSERT_TRUE(persist_policy_before_msix(context));
  // The phase is reported before the evidence. On success the slot keeps the transaction, which
  // the caller still has to commit or roll back.
  EXPECT_EQ(reported, (std::vector<std::string>{"committing", "OutcomeAmbiguous"}));
  EXPECT_TRUE(slot.holds());
}

}  // namespace
}  // namespace morva
