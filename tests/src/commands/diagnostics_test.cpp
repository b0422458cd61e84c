#include "src/commands/diagnostics.hpp"

#include <gtest/gtest.h>

#include "src/app/store/app_identity.hpp"
#include "src/app/store/logging.hpp"
#include "src/commands/host.hpp"
#include "tests/support/fake_install_probe.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

using testing::FakeInstallProbe;
using testing::IsolatedHome;
using testing::write_file;

constexpr auto kNow = Clock::Wall::time_point{std::chrono::seconds(1'750'000'000)};

struct Diagnostics : ::testing::Test {
  IsolatedHome home;
  FakeInstallProbe probe;

  DiagnosticsReport report(std::optional<std::filesystem::path> logs_dir, Clock::Wall::time_point now = kNow) {
    ManagerState state;
    return collect_diagnostics(state, probe, DiagnosticsInputs{"0.5.3", std::move(logs_dir), now});
  }
  void write_settings(const std::string& text) { write_file(home.data_dir() / "settings.json", text); }
};

TEST_F(Diagnostics, FreshHomeGoldenForm) {
  const std::filesystem::path logs = *app_log_dir();  // does not exist yet
  const std::string arch(host_architecture_name(detect_host_arch()));
  EXPECT_EQ(json::compact(json::to_json(report(logs))),
            R"({"appVersion":"0.5.3","os":"windows","arch":")" + arch +
                R"(","locale":null,"updateSource":"auto","customSourceHost":null,"windowsInstallMode":"msix",)"
                R"("installStatus":"windows status=none","configHealth":{"settingsStatus":"ok",)"
                R"("provenanceStatus":"ok","unknownSource":null,"detail":null,"settingsBackupAvailable":false,)"
                R"("provenanceBackupAvailable":false},"logsDir":")" +
                logs.string() + R"(","recentErrors":[],"logTail":"","generatedAtUnix":1750000000})");

  // Only a folder that cannot be determined is null.
  EXPECT_EQ(report(std::nullopt).logs_dir, std::nullopt);
  EXPECT_EQ(report(logs, Clock::Wall::time_point{std::chrono::seconds(-5)}).generated_at_unix, 0u);
}

TEST_F(Diagnostics, CustomSourceHostShowsOnlySchemeHostAndPort) {
  const struct {
    const char* custom_url;
    std::optional<std::string> host;
  } cases[] = {
      {"  https://user:secret@mirror.example.com:8443/path/x?token=abc  ", "https://mirror.example.com:8443"},
      {"https://mirror.example.com:443/path", "https://mirror.example.com"},
      {"not an address", "<invalid-url>"},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Whatever the selected source.
    write_settings(json::compact(json::Json{{"source", "mirror"}, {"customUrl", c.custom_url}}));
    const DiagnosticsReport r = report(std::nullopt);
    EXPECT_EQ(r.custom_source_host, c.host) << c.custom_url;
    EXPECT_EQ(r.update_source, "mirror");
    EXPECT_EQ(json::compact(json::to_json(r)).find("secret"), std::string::npos);
  }
}

TEST_F(Diagnostics, InstallStatusLineNamesTheDetectedCopy) {
  write_settings(R"({"installRoot":"/opt/morva","windowsInstallMode":"portable"})");
  probe.with_install("/opt/morva", FakeInstallProbe::portable("/opt/morva", "26.1.0.0"));
  const DiagnosticsReport r = report(std::nullopt);
  EXPECT_EQ(r.install_status, "windows status=external source=portable version=26.1.0.0 path=/opt/morva");
  EXPECT_EQ(r.windows_install_mode, "portable");
}

TEST_F(Diagnostics, TheNewestLogGivesTailAndRecentErrors) {
  const std::filesystem::path logs = home.root() / "logs";
  write_file(logs / "morva-app-manager.log.1", "[ERROR] [t] [a.cpp:1] old file\n");
  std::string text;
  for (int i = 0; i < 40; ++i) text += "[WARN] [t] [a.cpp:" + std::to_string(i) + "] w" + std::to_string(i) + "\n";
  text += "[INFO] [t] [a.cpp:99] done\n";
  write_file(logs / "morva-app-manager.log", text);
  // The older file by its time, though its name sorts after.
  const auto at = [](int seconds) {
    return std::filesystem::file_time_type::clock::from_sys(
        std::chrono::system_clock::time_point{std::chrono::seconds(1'700'000'000 + seconds)});
  };
  std::filesystem::last_write_time(logs / "morva-app-manager.log.1", at(0));
  std::filesystem::last_write_time(logs / "morva-app-manager.log", at(60));

  const DiagnosticsReport r = report(logs);
  EXPECT_EQ(r.logs_dir, logs.string());
  EXPECT_EQ(r.log_tail, text);
  ASSERT_EQ(r.recent_errors.size(), 30u);
  EXPECT_EQ(r.recent_errors.front(), "[WARN] [t] [a.cpp:10] w10");
}

TEST_F(Diagnostics, TheHealthIsTheSharedRecordAsItIs) {
  ManagerState state;
  ConfigHealth marked;
  marked.detail = "kept";
  state.config_health.replace(marked);
  // Reading the report neither reloads nor replaces the record.
  write_settings("{broken");
  const DiagnosticsReport r = collect_diagnostics(state, probe, DiagnosticsInputs{"x", std::nullopt, kNow});
  EXPECT_EQ(r.config_health, marked);
  EXPECT_EQ(state.config_health.copy(), marked);
  EXPECT_EQ(get_diagnostics(state, probe).app_version, kPackageVersion);
}

}  // namespace
}  // namespace morva
