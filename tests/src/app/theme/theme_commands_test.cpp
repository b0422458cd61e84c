// The theme commands' shared steps that need no DevTools endpoint: the
// guard over the operation registry, the refusal of an unfinished native
// transaction, the theme reference's id, the section a full apply and a
// try-on take, and the installed version, each with its exact texts.
#include "src/app/theme/theme_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/app/ops/operation.hpp"
#include "src/app/store/paths.hpp"
#include "src/app/theme/native_tx.hpp"
#include "tests/support/fake_install_probe.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/theme_packages.hpp"
#include "tests/support/theme_state.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using json::Json;
using morva_theme_engine::TxPhase;

// The error as the interface receives it: "code message".
std::string frontend(const AppError& error) {
  const CommandError shown = to_frontend_error(error);
  return shown.code + " " + shown.message;
}

TEST(ThemeOperationGuard, RefusesWhileAnyOperationIsCurrentInAnyPhase) {
  testing::IsolatedHome home;
  OperationLock lock(home.data_dir() / "operation.lock");
  EXPECT_TRUE(theme_operation_guard(lock)) << "no operation";
  const std::string busy = "engine_error update engine error: 有正在进行的操作，请稍后再试";
  for (const OperationKind kind : {OperationKind::Install, OperationKind::Update, OperationKind::Uninstall,
                                   OperationKind::SetInstallRoot, OperationKind::Adopt}) {
    for (const OperationPhase phase : {OperationPhase::Preparing, OperationPhase::Downloading,
                                       OperationPhase::Committing, OperationPhase::Finishing}) {
      SCOPED_TRACE(std::string(to_string(kind)) + " " + std::string(to_string(phase)));
      const std::string token = MUST(begin_operation(lock, kind));
      MUST(lock.set_operation_phase(token, phase));
      const auto refused = theme_operation_guard(lock);
      ASSERT_FALSE(refused);
      EXPECT_EQ(frontend(refused.error()), busy);
      MUST(end_operation(lock, token));
    }
  }
  EXPECT_TRUE(theme_operation_guard(lock)) << "the operation ended";
}

class ThemeSteps : public ::testing::Test {
 protected:
  fs::path tx_root() const { return home.data_dir() / "morva-theme-native-tx"; }
  fs::path write_tx(const std::string& id, TxPhase phase) { return testing::write_theme_tx(tx_root(), id, phase); }
  static std::string refusal(const Expected<void, AppError>& outcome) {
    return outcome ? std::string("<passed>") : frontend(outcome.error());
  }

  testing::IsolatedHome home;
};

TEST_F(ThemeSteps, AnUnfinishedTransactionRefusesWithItsIdPhaseAndFolder) {
  EXPECT_EQ(refusal(ensure_no_unfinished_theme_tx()), "<passed>") << "no transaction root";
  write_tx("done", TxPhase::Committed);
  EXPECT_EQ(refusal(ensure_no_unfinished_theme_tx()), "<passed>") << "a finished one is tidied away";
  EXPECT_FALSE(fs::exists(tx_root() / "tx-done"));

  const fs::path open = write_tx("a1", TxPhase::MorvaStopped);
  EXPECT_EQ(refusal(ensure_no_unfinished_theme_tx()),
            "engine_error update engine error: 存在未完结的原生主题事务（txId=a1，phase=MorvaStopped）——重启 Manager "
            "可触发自动恢复，或手动检查 " +
                open.string());
  write_tx("b2", TxPhase::RecoveryRequired);
  EXPECT_EQ(refusal(ensure_no_unfinished_theme_tx()),
            "engine_error update engine error: native theme: 发现 2 个未完结主题事务，需要人工处理");
  fs::remove_all(tx_root());
  const fs::path torn = tx_root() / "tx-torn" / "journal.json";
  testing::write_file(torn, "{\"formatVersion\":1,");
  const auto unreadable = refusal(ensure_no_unfinished_theme_tx());
  EXPECT_TRUE(
      unreadable.starts_with("engine_error update engine error: native theme: journal parse " + torn.string() + ": "))
      << unreadable;
}

TEST_F(ThemeSteps, TheIdOfAReferenceIsTheThemesOwn) {
  ThemeStoreService store;
  const AppSettings settings = AppSettings::make_default();
  const fs::path folder = home.root() / "work" / "my-folder";
  testing::write_file(folder / "theme.json", testing::theme_manifest("folder-theme"));
  testing::write_file(folder / "theme.css", "");
  EXPECT_EQ(load_theme_by_ref(store, settings, folder.string()), "folder-theme");

  const auto missing = load_theme_by_ref(store, settings, "nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(frontend(missing.error()), "engine_error update engine error: 未找到主题: nowhere");

  testing::write_file(folder / "theme.json", "{\"schemaVersion\":2,");
  const auto broken = load_theme_by_ref(store, settings, folder.string());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(frontend(broken.error()).starts_with("engine_error update engine error: theme package: "))
      << frontend(broken.error());
}

// A morvaTheme section; `ink` on the light variant sets its contrast.
Json native_section(const std::string& light_ink = "#111111") {
  Json section = testing::morva_theme_section("dark", "#3366cc", light_ink);
  section.erase("codeThemeIds");
  return section;
}

morva_theme_engine::LoadedTheme theme_with(std::optional<Json> section) {
  morva_theme_engine::LoadedTheme theme;
  theme.config.id = "t";
  theme.native_theme = std::move(section);
  return theme;
}

TEST(ThemeSections, FullApplyNeedsAValidSectionAndATryOnFallsBackToCssOnly) {
  testing::LogCapture log;
  const std::string low_contrast_prefix = "invalid morvaTheme: ";
  struct Row {
    const char* name;
    std::optional<Json> section;
    std::string apply;  // "" when accepted
    bool try_on_native;
    bool warned;
  };
  const std::vector<Row> rows{
      {"valid", native_section(), "", true, false},
      {"no section", std::nullopt, "engine_error update engine error: 该主题包没有 morvaTheme 原生主题块，无法完整应用",
       false, false},
      {"contrast below 4.5", native_section("#cccccc"),
       "engine_error update engine error: theme package: " + low_contrast_prefix, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto theme = theme_with(row.section);
    const auto full = require_native_section(theme);
    if (row.apply.empty()) {
      EXPECT_TRUE(full);
    } else {
      ASSERT_FALSE(full);
      EXPECT_TRUE(frontend(full.error()).starts_with(row.apply)) << frontend(full.error());
    }
    const size_t before = log.lines().size();
    EXPECT_EQ(tryon_native_plan(theme).has_value(), row.try_on_native);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size() - before, row.warned ? 1u : 0u);
    if (row.warned) {
      EXPECT_NE(lines.back().find("morvaTheme 校验失败，试穿降级为仅 CSS: theme package: invalid morvaTheme: "),
                std::string::npos)
          << lines.back();
    }
  }
}

TEST(InstalledVersion, IsTheLocatedInstallsVersionOrNone) {
  testing::IsolatedHome home;
  testing::FakeInstallProbe nothing;
  EXPECT_EQ(installed_morva_version(nothing), std::nullopt);
  testing::FakeInstallProbe probe;
  probe.with_msix(testing::FakeInstallProbe::msix("C:\\Program Files\\WindowsApps\\Morva", "26.715.3.0"));
  EXPECT_EQ(installed_morva_version(probe), "26.715.3.0");
}

}  // namespace
}  // namespace morva
