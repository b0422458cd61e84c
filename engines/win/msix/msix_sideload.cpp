/*
 * Installs a staged MSIX package, first releasing a SYSTEM-owned deployment of the same package
 * when one is in the way. sideload_msix probes for that conflict, runs an administrator-approved
 * recovery if there is one, then deploys; an unanswered probe counts as no conflict, while a
 * failed recovery ends the operation. The recovery script and this process communicate through the
 * signal files that RecoverySignals names. The "restore" file is written as sideload_msix returns,
 * so the deployment is over by then. Hooks report possible changes to the machine and can stop the
 * deployment.
 */
#include "engines/win/msix/msix_sideload.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "base/expected.hpp"
#include "base/io_error.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "engines/win/log_targets.hpp"
#include "engines/win/msix/app_version.hpp"
#include "engines/win/msix/msix.hpp"
#include "engines/win/powershell/powershell.hpp"
#include "engines/win/powershell/scripts.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fs.hpp"
#include "platform/known_folders.hpp"

namespace morva_win_engine {

namespace fs = std::filesystem;
namespace json = morva::json;

namespace {

// ---- reading the scripts' answers -------------------------------------------------

bool all_hex(std::string_view text) {
  // Empty text passes, so callers check the length themselves.
  for (char c : text)
    if (!morva::text::is_ascii_hex(c)) return false;
  return true;
}

// ---- the signal files -------------------------------------------------------------

// Writes `content` to `path`, creating or replacing it; the system's error
// text on failure.
std::optional<std::string> write_replacing(const fs::path& path, std::string_view content) {
  const auto written = morva::platform::write_atomic(path, content, {.backup = morva::platform::BackupStep::Skip});
  if (!written) return written.error().text;
  return std::nullopt;
}

void remove_quietly(const fs::path& path) {
  // The error_code form does not throw, and a file that is already gone is no error; any other
  // failure is ignored.
  std::error_code ec;
  fs::remove(path, ec);
}

// Deletes the "restore" file after its lifetime, on a thread of its own
// that owns its copy of the path.
void remove_signal_file_later(fs::path path, CleanupSleep sleep) {
  // Nobody joins this thread, so it must own all it uses and refer to nothing on the caller's
  // stack. If the process ends first, the file stays behind.
  std::thread([path = std::move(path), sleep = std::move(sleep)] {
    // An empty `sleep` means the real wait; a caller can supply its own to avoid it.
    if (sleep)
      sleep(kRestoreSignalLifetime);
    else
      std::this_thread::sleep_for(kRestoreSignalLifetime);
    remove_quietly(path);
  }).detach();
}

// Tells the restore watchdogs that the sideload is over: written once, on
// every return after a successful recovery.
class RestoreSignalGuard {
 public:
  explicit RestoreSignalGuard(CleanupSleep sleep) : sleep_(std::move(sleep)) {}
  // A copy would hold the same path and signal a second time.
  RestoreSignalGuard(const RestoreSignalGuard&) = delete;
  RestoreSignalGuard& operator=(const RestoreSignalGuard&) = delete;
  ~RestoreSignalGuard() { spawn_signal_cleanup(); }

  // Arms the guard. Until this is called the destructor does nothing.
  void hold(fs::path path) { path_ = std::move(path); }

  void spawn_signal_cleanup() {
    if (!path_) return;
    const fs::path path = std::move(*path_);
    // A moved-from optional still counts as holding a value; the reset is what makes a second
    // call, such as the destructor's, do nothing.
    path_.reset();
    // A destructor has no way to return an error, so it is logged. With no file written there is
    // nothing to delete later.
    if (const auto error = write_replacing(path, "restore")) {
      LOG_ERROR(kSysLogTarget, "signal Windows update service restoration failed path={} error={}", path.string(),
                *error);
      return;
    }
    remove_signal_file_later(path, sleep_);
  }

 private:
  std::optional<fs::path> path_;
  CleanupSleep sleep_;
};

}  // namespace

// ---- reports ------------------------------------------------------------------------

Expected<int32_t, std::string> read_i32(const json::Json& value) {
  auto wide = json::read_i64(value);
  if (!wide) return std::unexpected(wide.error());
  // Checked before the cast, so 2147483648 is refused instead of turning into a negative number.
  if (*wide < INT32_MIN || *wide > INT32_MAX) return std::unexpected(json::invalid_value(value, "i32"));
  return static_cast<int32_t>(*wide);
}

// This parser and the two after it differ only in the record type; the reading itself is shared
// with the other script reports.
Expected<MsixSideloadReport, std::string> parse_sideload_report(std::string_view text) {
  return parse_script_report<MsixSideloadReport>(text);
}

Expected<OfflineAppxConflictReport, std::string> parse_conflict_report(std::string_view text) {
  return parse_script_report<OfflineAppxConflictReport>(text);
}

Expected<ElevatedRecoveryLaunchReport, std::string> parse_launch_report(std::string_view text) {
  return parse_script_report<ElevatedRecoveryLaunchReport>(text);
}

// ---- checks -------------------------------------------------------------------------

bool is_valid_activity_id(std::string_view activity_id) {
  // Braces are stripped from this view only; the caller's text keeps them. What remains must be 32
  // hex digits, or 36 characters with dashes.
  std::string_view id = activity_id;
  while (!id.empty() && (id.front() == '{' || id.front() == '}')) id.remove_prefix(1);
  while (!id.empty() && (id.back() == '{' || id.back() == '}')) id.remove_suffix(1);
  if (id.size() == 32) return all_hex(id);
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    // Dashes at 8, 13, 18 and 23 split the 36 characters into groups of 8, 4, 4, 4 and 12.
    const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_position ? id[i] != '-' : !morva::text::is_ascii_hex(id[i])) return false;
  }
  return true;
}

bool is_delivery_optimization_file_id(std::string_view file_id) {
  return file_id.size() >= 40 && file_id.size() <= 128 && all_hex(file_id);
}

// ---- the recovery -------------------------------------------------------------------

Expected<RecoverySignals, std::string> RecoverySignals::fresh(const fs::path& temp_dir) {
  // One random id is shared by the four names, so the files of one run belong together and do not
  // mix with another run's. Only names are made here; no file is created.
  const std::string id = TRY(morva::random_uuid_hex());
  const fs::path base = temp_dir / ("morva-offline-appx-" + id);
  const auto with = [&](std::string_view extension) { return fs::path(base.string() + "." + std::string(extension)); };
  return RecoverySignals{with("restore"), with("recovery-started"), with("recovery-done"), with("recovery-timed-out")};
}

std::string fill_recovery_script(std::string_view package_moniker, std::string_view activity_id,
                                 std::string_view file_id, const RecoverySignals& signals, int64_t deadline_unix_ms) {
  // The values are matched by position, so their order must follow the script. Signal paths and
  // deadline are written into the text, which makes each filled script fit for one run only.
  return fill_script(
      scripts::msix_offline_recovery,
      {ps_quote(package_moniker), ps_quote(activity_id), ps_quote(file_id), ps_quote(signals.restore.string()),
       ps_quote(signals.recovery_started.string()), ps_quote(signals.recovery_done.string()),
       ps_quote(signals.recovery_timed_out.string()), ps_int(deadline_unix_ms), ps_int(kRestoreWatchdogWait.count())});
}

std::string fill_recovery_launcher(std::string_view recovery_script) {
  // The whole recovery script travels inside the launcher as a single encoded and quoted argument,
  // so it must be completely filled in before this call.
  return fill_script(scripts::msix_recovery_launcher, {ps_quote(encoded_command_argument(recovery_script))});
}

Expected<int64_t, std::string> recovery_deadline_unix_ms(std::chrono::system_clock::time_point now) {
  const auto since_epoch = (now + kRecoveryDeadline).time_since_epoch();
  // The test is on the deadline and not on `now`: a clock just before the epoch still passes if
  // the added time carries it to zero or beyond.
  if (since_epoch.count() < 0)
    return std::unexpected(fmt::format("system time is {} ms before the Unix epoch",
                                       -std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count()));
  // Split into whole seconds and a rest, with the rest cut down to milliseconds: 12.3456 s gives
  // 12 * 1000 + 345 = 12345.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs);
  return secs.count() * 1000 + nanos.count() / 1'000'000;
}

// ---- the operation ------------------------------------------------------------------

namespace {

// Supplies the caller's clock, temp folder and time source, or the system's where none is set. It
// holds only a reference, so it must not outlive the environment.
struct Run {
  const SideloadEnvironment& environment;

  morva::Clock& clock() const { return environment.clock ? *environment.clock : morva::system_clock(); }
  fs::path temp_dir() const {
    return environment.temp_dir.empty() ? morva::platform::temp_dir() : environment.temp_dir;
  }
  std::chrono::system_clock::time_point now() const {
    return environment.system_now ? environment.system_now() : std::chrono::system_clock::now();
  }
};

// Step 2: the conflict, or none when the probe cannot tell.
std::optional<OfflineAppxConflictReport> probe_conflict(const std::string& package_moniker, const Run& run) {
  const std::string script = fill_script(scripts::msix_conflict_probe, {ps_quote(package_moniker)});
  const auto output = run_powershell(script, ProcessLimits{std::nullopt, kConflictProbeLimit}, run.clock());
  // A failed probe is a warning and not an error: the sideload goes on to the deployment without a
  // recovery.
  if (!output) {
    LOG_WARN(kSysLogTarget, "offline AppX conflict probe unavailable; proceeding with verified local MSIX error={}",
             ps_watchdog_error(output.error()));
    return std::nullopt;
  }
  auto report = parse_conflict_report(*output);
  if (!report) {
    LOG_WARN(kSysLogTarget,
             "offline AppX conflict probe returned invalid JSON; proceeding with verified local MSIX error={}",
             report.error());
    return std::nullopt;
  }
  LOG_INFO(kSysLogTarget, "offline AppX conflict active={} message={}", report->active, report->message);
  // An inactive conflict is treated like none, so a report that reaches release_conflict has
  // `active` true.
  if (!report->active) return std::nullopt;
  return std::move(*report);
}

// Steps 3 to 6: releases the conflicting deployment with the user's
// approval. On success the "restore" path goes to the guard.
Expected<void, EngineError> release_conflict(const std::string& package_moniker,
                                             const OfflineAppxConflictReport& conflict, const SideloadHooks& hooks,
                                             RestoreSignalGuard& guard, const Run& run) {
  // The activity id picks out the one deployment to release, so without a well-formed id nothing
  // is launched. The check comes before the id is put into a script that runs elevated.
  if (!conflict.activity_id) return std::unexpected(EngineError::install("SYSTEM AppX conflict had no activity id"));
  if (!is_valid_activity_id(*conflict.activity_id))
    return std::unexpected(EngineError::install("SYSTEM AppX conflict had an invalid activity id"));
  // The file id is optional, unlike the activity id: a malformed one is cleared, which costs the
  // cache cleanup but not the recovery.
  std::string file_id = conflict.file_id.value_or("");
  if (!file_id.empty() && !is_delivery_optimization_file_id(file_id)) {
    LOG_WARN(kSysLogTarget,
             "AppX conflict event had a non-FileId Path payload; skipping Delivery Optimization cache cleanup");
    file_id.clear();
  }

  auto fresh = RecoverySignals::fresh(run.temp_dir());
  if (!fresh)
    return std::unexpected(EngineError::install(fmt::format("name AppX recovery signals: {}", fresh.error())));
  const RecoverySignals signals = std::move(*fresh);
  // A fixed point in time, taken before the launch, so time spent on the approval prompt counts
  // against it.
  const auto deadline = recovery_deadline_unix_ms(run.now());
  if (!deadline)
    return std::unexpected(EngineError::install(fmt::format("compute AppX recovery deadline: {}", deadline.error())));
  const std::string recovery =
      fill_recovery_script(package_moniker, *conflict.activity_id, file_id, signals, *deadline);
  const std::string launcher = fill_recovery_launcher(recovery);

  const auto output = run_powershell(launcher, ProcessLimits{std::nullopt, kRecoveryLauncherLimit}, run.clock());
  // Errors are kept here instead of being returned at once, because the signal files must be
  // examined first. Exactly one of `failure` and `report` is set afterwards.
  std::optional<std::string> failure;
  std::optional<ElevatedRecoveryLaunchReport> report;
  if (!output) {
    failure = fmt::format("run administrator-approved offline AppX recovery: {}", ps_watchdog_error(output.error()));
  } else if (auto parsed = parse_launch_report(*output); !parsed) {
    failure = fmt::format("parse elevated AppX recovery result: {}", parsed.error());
  } else {
    report = *parsed;
  }

  // Once the recovery has begun it may have stopped services or cleared
  // cache entries, whatever happened to the launcher; only a recovery that
  // ended cleanly (exit 0) leaves the machine as the deployment expects.
  const bool began = morva::platform::exists(signals.recovery_started, morva::platform::Links::Follow);
  // Read only when the launcher reported. It catches the case where the report shows exit 0 but
  // the timed-out file exists, which still counts as a possible change.
  const bool killed = report && morva::platform::exists(signals.recovery_timed_out, morva::platform::Links::Follow);
  const bool ended_cleanly = report && report->started && report->exit_code == 0;
  // With no report, a "recovery-started" file alone is enough to call the hook. With a report of
  // exit 0 and no timed-out file, it is not called.
  if (((began && !ended_cleanly) || killed) && hooks.on_possible_mutation) hooks.on_possible_mutation();
  // Deleted only after both have been read above, and before the returns below, so that no path
  // leaves them behind.
  remove_quietly(signals.recovery_started);
  remove_quietly(signals.recovery_timed_out);

  // Past this line `report` is set, which the checks below depend on.
  if (failure) return std::unexpected(EngineError::install(std::move(*failure)));
  // The guard has not been armed, so returning here writes no "restore" file.
  if (!report->started) {
    remove_quietly(signals.recovery_done);
    return std::unexpected(EngineError::install(fmt::format(
        "Windows Update owns this Morva deployment; administrator approval is required to release only that "
        "transaction. The verified local MSIX remains staged; retry and approve the prompt: {}",
        report->error)));
  }
  if (report->exit_code != 0) {
    // The guard is not armed on this path either; this clears whatever may exist under that name.
    remove_quietly(signals.restore);
    return std::unexpected(EngineError::install(
        fmt::format("could not release the exact SYSTEM Windows Update deployment (exit {})", report->exit_code)));
  }
  LOG_INFO(kSysLogTarget,
           "SYSTEM Windows Update deployment was released or had already completed; proceeding with verified local "
           "MSIX");
  // The last step, after every error return, so only a successful release leads to a "restore"
  // signal.
  guard.hold(signals.restore);
  return {};
}

// Steps 8 and 9.
Expected<MsixSideloadReport, EngineError> deploy(const std::string& package_path, const SideloadHooks& hooks,
                                                 const Run& run) {
  const std::string script = fill_script(scripts::msix_deploy, {ps_quote(package_path), ps_quote(kMorvaIdentityName)});
  // Runs just before the script starts and is the last chance to stop. Its error goes back
  // unchanged, with nothing deployed.
  if (hooks.before_deploy) {
    auto ready = hooks.before_deploy();
    if (!ready) return std::unexpected(std::move(ready.error()));
  }
  const auto output = run_powershell(script, ProcessLimits{std::nullopt, kDeployLimit}, run.clock());
  if (!output)
    return std::unexpected(
        EngineError::install(fmt::format("run Add-AppxPackage: {}", ps_watchdog_error(output.error()))));
  auto report = parse_sideload_report(*output);
  if (!report)
    return std::unexpected(EngineError::install(fmt::format("parse Add-AppxPackage result: {}", report.error())));

  // The version read from the install folder replaces the script's own; if it cannot be read, the
  // script's value stays.
  if (report->installed) {
    if (auto version = read_installed_version(fs::path(report->installed->path))) report->installed->version = *version;
  }
  // A refused deployment is still returned as a report with `success` false; errors are kept for a
  // run or an answer that failed.
  if (report->success)
    LOG_INFO(kSysLogTarget, "MSIX sideload completed path={}", package_path);
  else
    LOG_ERROR(kSysLogTarget, "MSIX sideload failed path={} error={}", package_path, report->message);
  return std::move(*report);
}

}  // namespace

Expected<MsixSideloadReport, EngineError> sideload_msix(const std::string& package_path,
                                                        const std::string& package_moniker, const SideloadHooks& hooks,
                                                        const SideloadEnvironment& environment) {
  const Run run{environment};
  LOG_INFO(kSysLogTarget, "MSIX sideload start path={}", package_path);
  // Declared before the recovery so that it is released on every return
  // after a successful one, the deployment's errors included.
  RestoreSignalGuard guard(environment.cleanup_sleep);
  if (const auto conflict = probe_conflict(package_moniker, run)) {
    // On failure the guard is still empty, so its destructor signals nothing and the deployment is
    // never tried.
    if (auto released = release_conflict(package_moniker, *conflict, hooks, guard, run); !released)
      return std::unexpected(std::move(released.error()));
  }
  // The result is complete before the guard is destroyed, so the "restore" signal cannot come
  // ahead of the deployment's end.
  return deploy(package_path, hooks, run);
}

}  // namespace morva_win_engine
