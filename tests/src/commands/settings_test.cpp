#include "src/commands/settings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "src/app/ops/operation.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/store/settings_mutation.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/store/user_env.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

using testing::IsolatedHome;
using testing::LogCapture;
using testing::read_file;
using testing::write_file;

constexpr const char* kBadWhich = "配置类型必须是 settings 或 provenance";
constexpr const char* kBusy = "已有操作正在进行（install），请等待完成后再试";
constexpr const char* kTwoRecords =
    R"({"schemaVersion":1,"managed":[{"path":"/opt/a","build":10,"source":"adopted-external","adoptedAtUnix":5},)"
    R"({"path":"/opt/b","build":20,"source":"manager-installed-msix","adoptedAtUnix":6}]})";

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

struct SettingsCommands : ::testing::Test {
  IsolatedHome home;
  std::unique_ptr<ManagerState> state;

  void SetUp() override {
    home.env().unset(std::string(kMorvaSparkleEnv));
    // Building the state reads the switch from the environment, as at start.
    state = std::make_unique<ManagerState>();
  }

  std::filesystem::path file(const std::string& name) const { return home.data_dir() / name; }
  std::optional<std::string> persisted_switch() const {
    return platform::persistent_user_environment_variable(*user_environment_store(), kMorvaSparkleEnv);
  }
  AppSettings saved() const { return load_settings().settings; }
  static AppSettings with_switch(bool disabled) {
    AppSettings settings = AppSettings::make_default();
    settings.disable_morva_self_updates = disabled;
    return settings;
  }
};

TEST_F(SettingsCommands, OfficialReadsAndSavesAsAutoOnWindows) {
  write_file(file("settings.json"), R"({"source":"official"})");
  EXPECT_EQ(get_settings(*state).source, UpdateSource::Auto);
  EXPECT_EQ(read_file(file("settings.json")), R"({"source":"official"})");

  AppSettings settings = get_settings(*state);
  settings.source = UpdateSource::Official;
  auto saved = set_settings(*state, settings);
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(saved->source, UpdateSource::Auto);
  EXPECT_EQ(this->saved().source, UpdateSource::Auto);
}

TEST_F(SettingsCommands, SetSettingsNormalisesCanonicalisesAndRefreshesTheHealth) {
  write_file(file("settings.json"), "{broken");
  state = std::make_unique<ManagerState>();
  ASSERT_EQ(state->config_health.copy().settings_status, LoadStatus::Corrupt);

  AppSettings settings = AppSettings::make_default();
  settings.source = UpdateSource::Custom;
  settings.custom_url = "  HTTPS://Mirror.Example.COM/releases  ";
  settings.proxy_mode = ProxyMode::Custom;
  settings.custom_proxy_url = "SOCKS5://Proxy.Example:1080";
  settings.periodic_check_interval_seconds = 1;
  LogCapture log;
  auto saved = set_settings(*state, settings);
  ASSERT_TRUE(saved) << saved.error().to_string();

  EXPECT_EQ(saved->custom_url, "https://mirror.example.com/releases");
  EXPECT_EQ(saved->custom_proxy_url, "socks5://Proxy.Example:1080");
  EXPECT_GT(saved->periodic_check_interval_seconds, 1u);
  EXPECT_EQ(this->saved(), *saved);
  EXPECT_EQ(json::compact(json::to_json(*saved)), app_settings_interface_text(*saved));
  EXPECT_EQ(state->config_health.copy().settings_status, LoadStatus::Ok);
  EXPECT_TRUE(
      log.contains("saved settings source=custom windows_install_mode=msix proxy_mode=custom "
                   "disable_morva_self_updates=false"));
}

TEST_F(SettingsCommands, AddressChecksComeBeforeTheBusyLock) {
  ASSERT_TRUE(state->operation_lock.acquire_operation_lock(OperationKind::Install, OperationLock::Lease::Attached));

  AppSettings source = AppSettings::make_default();
  source.source = UpdateSource::Custom;
  source.custom_url = "https://user:secret@127.0.0.1/x?q=1";
  LogCapture log;
  auto refused = set_settings(*state, source);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, AppError::Kind::Engine);
  EXPECT_EQ(refused.error().message, "自定义源不能包含用户名/密码");
  EXPECT_TRUE(
      log.contains("url_guard rejected custom source reason=自定义源不能包含用户名/密码 host=https://127.0.0.1"));
  EXPECT_FALSE(log.contains("secret"));

  AppSettings proxy = AppSettings::make_default();
  proxy.proxy_mode = ProxyMode::Custom;
  proxy.custom_proxy_url = "ftp://proxy.example";
  auto proxy_refused = set_settings(*state, proxy);
  ASSERT_FALSE(proxy_refused);
  EXPECT_EQ(proxy_refused.error().message, "代理协议必须是 http、https、socks5 或 socks5h");

  auto busy = set_settings(*state, AppSettings::make_default());
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, AppError::Kind::OperationBusy);
  EXPECT_EQ(busy.error().message, kBusy);
  EXPECT_FALSE(std::filesystem::exists(file("settings.json")));
}

TEST_F(SettingsCommands, TheUpdaterSwitchChangesOnlyWithTheSavedValue) {
  // Unchanged: the environment is not touched at all.
  ASSERT_TRUE(set_settings(*state, with_switch(false)));
  EXPECT_FALSE(std::filesystem::exists(file("user-environment.json")));

  ASSERT_TRUE(set_settings(*state, with_switch(true)));
  EXPECT_EQ(morva_sparkle_env(), "false");
  EXPECT_EQ(persisted_switch(), "false");
  // The process environment, which other threads read meanwhile, is not
  // written: a launch passes the switch to the managed app itself.
  EXPECT_EQ(process_env("MORVA_SPARKLE_ENABLED"), std::nullopt);

  ASSERT_TRUE(set_settings(*state, with_switch(false)));
  EXPECT_EQ(morva_sparkle_env(), std::nullopt);
  EXPECT_EQ(persisted_switch(), std::nullopt);

  // Nor does a reset remove what the process environment holds.
  home.env().set(std::string(kMorvaSparkleEnv), "kept");
  ASSERT_TRUE(set_settings(*state, with_switch(true)));
  ASSERT_TRUE(reset_config(*state, "settings"));
  EXPECT_EQ(morva_sparkle_env(), std::nullopt);
  EXPECT_EQ(process_env("MORVA_SPARKLE_ENABLED"), "kept");
}

TEST_F(SettingsCommands, TheSwitchInheritedAtStartIsTheStartingValue) {
  home.env().set(std::string(kMorvaSparkleEnv), "false");
  state = std::make_unique<ManagerState>();
  home.env().unset(std::string(kMorvaSparkleEnv));
  EXPECT_EQ(morva_sparkle_env(), "false");
  write_file(file("settings.json"), R"({"disableMorvaSelfUpdates":true})");
  ASSERT_TRUE(set_settings(*state, with_switch(false)));
  EXPECT_EQ(morva_sparkle_env(), std::nullopt);
}

TEST_F(SettingsCommands, AFailedSaveLeavesTheUpdaterSwitchAlone) {
  // A folder where settings.json belongs makes every save fail.
  std::filesystem::create_directories(file("settings.json"));
  auto failed = set_settings(*state, with_switch(true));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, AppError::Kind::Internal);
  EXPECT_TRUE(failed.error().message.starts_with("write settings: ")) << failed.error().message;
  EXPECT_EQ(morva_sparkle_env(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file("user-environment.json")));

  // The same for a reset of the settings, with the switch off since start.
  home.env().set(std::string(kMorvaSparkleEnv), "false");
  state = std::make_unique<ManagerState>();
  auto reset = reset_config(*state, "settings");
  ASSERT_FALSE(reset);
  EXPECT_EQ(morva_sparkle_env(), "false");
  // Nothing is left held.
  EXPECT_FALSE(state->operation_lock.is_operation_busy());
}

TEST_F(SettingsCommands, AnUnsettableSwitchFailsTheCommandAfterTheSave) {
  std::filesystem::create_directories(file("user-environment.json"));
  auto failed = set_settings(*state, with_switch(true));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("set MORVA_SPARKLE_ENABLED: ")) << failed.error().message;
  EXPECT_EQ(morva_sparkle_env(), std::nullopt);
  // The saved settings are what launching the managed app goes by.
  EXPECT_TRUE(saved().disable_morva_self_updates);
}

TEST_F(SettingsCommands, WhichNamesExactlyOneOfTheTwoFiles) {
  for (const char* which : {"Settings", "PROVENANCE", "", "settings.json", " settings"}) {
    for (auto* command : {&reset_config, &restore_config_backup}) {
      auto refused = (*command)(*state, which);
      ASSERT_FALSE(refused) << which;
      EXPECT_EQ(refused.error().kind, AppError::Kind::Internal);
      EXPECT_EQ(refused.error().message, kBadWhich);
    }
  }
  // Only the lock file the state opened is there.
  for (const auto& entry : std::filesystem::directory_iterator(home.data_dir()))
    EXPECT_EQ(entry.path().filename(), "operation.lock");

  // The guard comes first.
  ASSERT_TRUE(state->operation_lock.acquire_operation_lock(OperationKind::Install, OperationLock::Lease::Attached));
  EXPECT_EQ(reset_config(*state, "Settings").error().message, kBusy);
  EXPECT_EQ(restore_config_backup(*state, "settings").error().message, kBusy);
}

TEST_F(SettingsCommands, ResetAndRestoreOfTheProvenanceStore) {
  write_file(file("provenance.json"), kTwoRecords);

  auto reset = reset_config(*state, "provenance");
  ASSERT_TRUE(reset) << reset.error().to_string();
  EXPECT_TRUE(load_provenance().store.managed.empty());
  EXPECT_EQ(read_file(file("provenance.json.bak")), kTwoRecords);
  EXPECT_TRUE(reset->provenance_backup_available);

  LogCapture log;
  auto restored = restore_config_backup(*state, "provenance");
  ASSERT_TRUE(restored) << restored.error().to_string();
  EXPECT_EQ(read_file(file("provenance.json")), kTwoRecords);
  EXPECT_FALSE(std::filesystem::exists(file("provenance.json.bak")));
  EXPECT_EQ(json::compact(json::to_json(*restored)),
            R"({"settingsStatus":"ok","provenanceStatus":"ok","unknownSource":null,"detail":null,)"
            R"("settingsBackupAvailable":false,"provenanceBackupAvailable":false})");
  EXPECT_EQ(state->config_health.copy(), *restored);
  EXPECT_TRUE(log.contains("restored config backup which=provenance"));
  // The aside copy lives only while the command runs.
  for (const auto& entry : std::filesystem::directory_iterator(home.data_dir()))
    EXPECT_EQ(entry.path().filename().string().find("restore-current-"), std::string::npos);
}

TEST_F(SettingsCommands, ResetOfTheSettingsKeepsTheOldFileAndClearsTheSwitch) {
  AppSettings mine = with_switch(true);
  mine.confirm_close = false;
  ASSERT_TRUE(set_settings(*state, mine));
  ASSERT_EQ(morva_sparkle_env(), "false");
  const std::string before = read_file(file("settings.json"));

  auto reset = reset_config(*state, "settings");
  ASSERT_TRUE(reset) << reset.error().to_string();
  EXPECT_EQ(saved(), [] {
    AppSettings defaults = AppSettings::make_default();
    normalize_settings(defaults);
    return defaults;
  }());
  EXPECT_EQ(read_file(file("settings.json.bak")), before);
  EXPECT_EQ(morva_sparkle_env(), std::nullopt);
  EXPECT_EQ(persisted_switch(), std::nullopt);

  auto restored = restore_config_backup(*state, "settings");
  ASSERT_TRUE(restored) << restored.error().to_string();
  EXPECT_FALSE(saved().confirm_close);
  EXPECT_FALSE(restored->settings_backup_available);
}

TEST_F(SettingsCommands, RestoreWithoutAUsableBackupChangesNothing) {
  write_file(file("provenance.json"), kTwoRecords);
  auto missing = restore_config_backup(*state, "provenance");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, AppError::Kind::Internal);
  EXPECT_EQ(missing.error().message, "找不到 provenance 的 .bak 备份");
  EXPECT_EQ(read_file(file("provenance.json")), kTwoRecords);

  // A damaged copy is refused before anything moves.
  for (const char* which : {"settings", "provenance"}) {
    const std::string name = std::string(which) + ".json";
    const std::string current = which == std::string("settings") ? R"({"confirmClose":false})" : kTwoRecords;
    write_file(file(name), current);
    write_file(file(name + ".bak"), "{damaged");
    auto damaged = restore_config_backup(*state, which);
    ASSERT_FALSE(damaged) << which;
    EXPECT_EQ(damaged.error().message, fmt::format("已从 .bak 还原 {}，但重新读取仍判定为损坏", which));
    EXPECT_EQ(read_file(file(name)), current);
    EXPECT_EQ(read_file(file(name + ".bak")), "{damaged");
  }
  EXPECT_FALSE(state->operation_lock.is_operation_busy());
}

TEST_F(SettingsCommands, RestoreWithoutADataFolder) {
  home.env().set("JXO_PACKAGED_SMOKE_DATA_DIR", "relative/dir");
  EXPECT_EQ(restore_config_backup(*state, "settings").error().message, "无法定位 settings.json 数据目录");
  EXPECT_EQ(restore_config_backup(*state, "provenance").error().message, "无法定位 provenance.json 数据目录");
  EXPECT_EQ(reset_config(*state, "provenance").error().message, "no data directory");
}

TEST_F(SettingsCommands, SettingsAreChangedUnderTheMutationLockTakenAfterTheGuard) {
  std::atomic<bool> done{false};
  Expected<AppSettings, AppError> result = std::unexpected(AppError::internal("not run"));
  std::thread writer;
  {
    const auto held = lock_settings_mutation();
    writer = std::thread([&] {
      result = set_settings(*state, with_switch(false));
      done = true;
    });
    // The writer takes the operation guard first and then waits for the
    // settings lock, so the guard shows while we hold the lock.
    while (!state->operation_lock.is_operation_busy()) std::this_thread::yield();
    EXPECT_FALSE(done.load());
    EXPECT_FALSE(std::filesystem::exists(file("settings.json")));
  }
  writer.join();
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_TRUE(std::filesystem::exists(file("settings.json")));
  EXPECT_FALSE(state->operation_lock.is_operation_busy());
}

TEST_F(SettingsCommands, GetConfigHealthReplacesTheSharedRecord) {
  write_file(file("settings.json.bak"), "{}");
  ASSERT_FALSE(state->config_health.copy().settings_backup_available);
  const ConfigHealth health = get_config_health(*state);
  EXPECT_TRUE(health.settings_backup_available);
  EXPECT_EQ(state->config_health.copy(), health);
}

}  // namespace
}  // namespace morva
