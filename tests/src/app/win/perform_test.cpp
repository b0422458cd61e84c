// The end of a perform once its install returned a result: what is saved,
// what is emptied, and what the operation records, over real settings files,
// a real download cache and the real operation lock.
#include "src/app/win/perform.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "src/app/ops/operation.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/win/install_root.hpp"
#include "src/app/win/staging.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;

class SettlePerform : public ::testing::Test {
 protected:
  testing::IsolatedHome home;
  OperationLock lock{default_operation_lock_path()};
  std::string before_root = (home.root() / "Programs" / "Morva").string();
  fs::path cached;

  SettlePerform() {
    AppSettings settings = AppSettings::make_default();
    settings.install_root = before_root;
    MUST(save_settings(settings));
    cached = MUST(downloads_dir("k", "p.msix"));
    std::ofstream(cached) << "package";
  }

  std::string settings_bytes() const { return testing::read_file(home.data_dir() / "settings.json"); }

  // Settles `result` on a claimed lease, ends the operation and gives its
  // recorded outcome.
  std::string settle(WinPerformResult& result, const std::optional<std::string>& chosen,
                     bool mutated_and_rolled_back = false) {
    const std::string token = MUST(arm_destructive(lock, OperationKind::Update));
    TerminalOperationGuard guard = MUST(claim_destructive_operation(lock, token));
    if (mutated_and_rolled_back) {
      MUST(lock.mark_mutation_started(token));
      MUST(lock.mark_mutation_rolled_back(token));
    }
    settle_perform_result(guard, result, chosen);
    guard.release();
    return std::string(to_string(lock.find_operation_completion(token).value().outcome));
  }
};

TEST_F(SettlePerform, ASuccessSavesTheRootTheInstallUsedAndEmptiesTheCache) {
  const std::string chosen = (home.root() / "Apps" / "Morva").string();
  const std::string kept_elsewhere = (home.root() / "Old" / "Morva").string();
  const struct {
    const char* name;
    std::optional<std::string> portable_root;
    std::optional<std::string> chosen;
    std::string saved;
  } cases[] = {
      {"sideload into a chosen root", std::nullopt, chosen, chosen},
      {"portable install into the chosen root", chosen, chosen, chosen},
      {"portable copy replaced where it was", kept_elsewhere, chosen, kept_elsewhere},
      {"no root chosen", kept_elsewhere, std::nullopt, before_root},
  };
  for (const auto& c : cases) {
    MUST(save_install_root(before_root));
    std::ofstream(cached) << "package";
    WinPerformResult result;
    result.success = true;
    if (c.portable_root) {
      result.portable.emplace();
      result.portable->install_root = *c.portable_root;
    }
    EXPECT_EQ(settle(result, c.chosen), "succeeded") << c.name;
    EXPECT_EQ(load_settings().settings.install_root, c.saved) << c.name;
    EXPECT_FALSE(fs::exists(cached)) << c.name;
    EXPECT_TRUE(result.notes.empty()) << c.name;
  }
}

// A finished install stays finished when its root cannot be saved.
TEST_F(SettlePerform, ARootThatCannotBeSavedIsAWarningOfTheSucceededInstall) {
  const std::string before = settings_bytes();
  // The backup's place is taken, so the save fails before settings.json is touched.
  fs::create_directories(home.data_dir() / "settings.json.bak" / "taken");
  WinPerformResult result;
  result.success = true;
  result.notes = {"staged"};
  EXPECT_EQ(settle(result, (home.root() / "Apps" / "Morva").string()), "succeeded");
  ASSERT_EQ(result.notes.size(), 2u);
  EXPECT_TRUE(result.notes[1].starts_with("安装已完成，但保存安装位置失败：")) << result.notes[1];
  EXPECT_EQ(result.outcome.warnings, std::vector<std::string>{result.notes[1]});
  EXPECT_EQ(settings_bytes(), before);
  EXPECT_FALSE(fs::exists(cached));
}

// A result that says the install failed is no success of the operation: its
// outcome follows what the install changed, and nothing is saved or emptied.
TEST_F(SettlePerform, AResultThatSaysItFailedIsNotRecordedAsSucceeded) {
  const std::string before = settings_bytes();
  const struct {
    const char* name;
    bool rolled_back;
    const char* outcome;
  } cases[] = {
      {"nothing changed", false, "failed-before-commit"},
      {"a change rolled back", true, "rolled-back"},
  };
  for (const auto& c : cases) {
    WinPerformResult result;
    result.success = false;
    result.portable.emplace();
    result.portable->install_root = (home.root() / "Apps" / "Morva").string();
    EXPECT_EQ(settle(result, result.portable->install_root, c.rolled_back), c.outcome) << c.name;
    EXPECT_EQ(settings_bytes(), before) << c.name;
    EXPECT_TRUE(fs::exists(cached)) << c.name;
  }
}

}  // namespace
}  // namespace morva
