#pragma once
// The diagnostics report the interface copies for the user: versions and
// host, the update source (addresses reduced to scheme, host and port), the
// managed app's install status, the configuration health, the log folder and
// the end of the newest log file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "src/app/store/config_health.hpp"
#include "src/app/win/install_probe.hpp"
#include "src/commands/state.hpp"

namespace morva {

// Members in the order of the JSON keys.
struct DiagnosticsReport {
  std::string app_version;
  std::string os = "windows";
  std::string arch;
  std::optional<std::string> locale;
  std::string update_source;
  std::optional<std::string> custom_source_host;
  std::optional<std::string> windows_install_mode;
  std::string install_status;
  ConfigHealth config_health;
  std::optional<std::string> logs_dir;
  std::vector<std::string> recent_errors;
  std::string log_tail;
  uint64_t generated_at_unix = 0;

  bool operator==(const DiagnosticsReport&) const = default;
  static constexpr auto fields =
      std::tuple{json::field("appVersion", &DiagnosticsReport::app_version),
                 json::field("os", &DiagnosticsReport::os),
                 json::field("arch", &DiagnosticsReport::arch),
                 json::nullable_field("locale", &DiagnosticsReport::locale),
                 json::field("updateSource", &DiagnosticsReport::update_source),
                 json::nullable_field("customSourceHost", &DiagnosticsReport::custom_source_host),
                 json::nullable_field("windowsInstallMode", &DiagnosticsReport::windows_install_mode),
                 json::field("installStatus", &DiagnosticsReport::install_status),
                 json::field("configHealth", &DiagnosticsReport::config_health),
                 json::nullable_field("logsDir", &DiagnosticsReport::logs_dir),
                 json::field("recentErrors", &DiagnosticsReport::recent_errors),
                 json::field("logTail", &DiagnosticsReport::log_tail),
                 json::field("generatedAtUnix", &DiagnosticsReport::generated_at_unix)};
};

// What the report takes from outside the shared state.
struct DiagnosticsInputs {
  std::string app_version;
  // The log folder; none when it cannot be determined.
  std::optional<std::filesystem::path> logs_dir;
  Clock::Wall::time_point now;
};

// The report from these inputs. Never fails: a step that cannot be done
// leaves its field empty.
DiagnosticsReport collect_diagnostics(ManagerState& state, InstallProbe& probe, const DiagnosticsInputs& inputs);

// get_diagnostics: the report for this program, its log folder and now.
DiagnosticsReport get_diagnostics(ManagerState& state, InstallProbe& probe);

}  // namespace morva
