/*
 * Gathers the diagnostics report from the saved settings, the shared state and the inputs passed
 * in. The settings are loaded once and used for both the update source and the install status, so
 * the two agree within a report. The log part depends on order: buffered lines are flushed, the
 * newest file is read, and the recent errors are picked out of that tail.
 */
#include "src/commands/diagnostics.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/text.hpp"
#include "src/app/store/app_identity.hpp"
#include "src/app/store/logging.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/win/status.hpp"
#include "src/commands/host.hpp"
#include "src/core/url_guard.hpp"

namespace morva {
namespace {

// Decodes and encodes again one code point at a time, so the result is UTF-8 whatever bytes the
// path holds. Only decode_utf8 moves pos, and the loop relies on that to end.
std::string lossy_text(std::string_view bytes) {
  std::string out;
  size_t pos = 0;
  while (pos < bytes.size()) text::append_utf8(out, text::decode_utf8(bytes, pos));
  return out;
}

// The source, version and path are written only when an install was found; otherwise the line
// holds the status alone, since the optional has nothing to read.
std::string windows_install_status_line(const ManagerState& state, InstallProbe& probe, const AppSettings& settings) {
  WindowsUpdateRequest request;
  request.update_host_base_url = state.update_base_url;
  request.install_root = settings.install_root;
  const WinStatusResponse status = install_status(probe, request);
  if (!status.installed) return fmt::format("windows status={}", status.status);
  return fmt::format("windows status={} source={} version={} path={}", status.status, status.installed->source,
                     status.installed->version, status.installed->path);
}

// A time before 1970 gives 0, as a negative count would wrap to a huge unsigned number. Fractions
// are cut off: 1.9 seconds gives 1.
uint64_t unix_seconds(Clock::Wall::time_point now) {
  const auto since = now.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

DiagnosticsReport collect_diagnostics(ManagerState& state, InstallProbe& probe, const DiagnosticsInputs& inputs) {
  DiagnosticsReport report;
  const AppSettings settings = load_settings().settings;

  report.update_source = std::string(to_string(settings.source));
  // A custom address of nothing but spaces counts as unset and leaves the host absent.
  if (!text::trim(settings.custom_url).empty()) report.custom_source_host = url_host_for_log(settings.custom_url);
  if (state.host_platform == HostPlatform::Windows) report.windows_install_mode = settings.windows_install_mode;

  switch (state.host_platform) {
    case HostPlatform::Windows: report.install_status = windows_install_status_line(state, probe, settings); break;
    // The macOS status belongs to the macOS build; this build never runs on it.
    default: report.install_status = "unsupported platform"; break;
  }

  report.config_health = state.config_health.copy();

  if (inputs.logs_dir) {
    report.logs_dir = lossy_text(inputs.logs_dir->native());
    // Lines still buffered by the file sink belong in the tail.
    flush_file_logging();
    if (const auto newest = newest_log_file(*inputs.logs_dir)) report.log_tail = read_log_tail(*newest);
    // Works on the tail just read, so it must follow it; without a log file the tail is still
    // empty.
    report.recent_errors = recent_error_lines(report.log_tail);
  }

  report.app_version = inputs.app_version;
  report.os = "windows";
  report.arch = std::string(host_architecture_name(state.host_arch));
  report.locale = std::nullopt;
  report.generated_at_unix = unix_seconds(inputs.now);
  return report;
}

DiagnosticsReport get_diagnostics(ManagerState& state, InstallProbe& probe) {
  return collect_diagnostics(
      state, probe, DiagnosticsInputs{std::string(kPackageVersion), app_log_dir(), real_clock()->system_now()});
}

}  // namespace morva
