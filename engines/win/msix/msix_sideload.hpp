#pragma once
// Registering a staged, verified .msix package of the managed app for the
// current user, and releasing a deployment that Windows Update holds for
// exactly that package first.
//
// Before deploying, a probe looks in the AppX deployment log for a stage
// operation that Windows Update (as SYSTEM) started for the same package and
// has not finished. When there is one, the user is asked for administrator
// approval and an elevated recovery script releases only that transaction;
// the services it pauses are restarted by watchdog processes of its own at
// the latest after fixed deadlines, and at once when the manager writes the
// "restore" signal file. The manager and the elevated processes speak only
// through four signal files in the temporary folder, by their existence.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "engines/common/process.hpp"
#include "engines/win/error.hpp"
#include "engines/win/msix/installed.hpp"
#include "engines/win/reports.hpp"

namespace morva_win_engine {

using morva::Expected;

// ---- the scripts' answers ---------------------------------------------------------

struct OfflineAppxConflictReport {
  bool active = false;
  std::optional<std::string> activity_id;
  std::optional<std::string> file_id;
  std::string message;

  static constexpr std::string_view record_name = "OfflineAppxConflictReport";
  static constexpr auto fields =
      std::tuple{morva::json::field("active", &OfflineAppxConflictReport::active),
                 morva::json::nullable_field("activityId", &OfflineAppxConflictReport::activity_id),
                 morva::json::nullable_field("fileId", &OfflineAppxConflictReport::file_id),
                 morva::json::field("message", &OfflineAppxConflictReport::message)};
};

// A whole number that fits 32 bits; anything but an integer is refused as
// the 64-bit reader refuses it.
Expected<int32_t, std::string> read_i32(const morva::json::Json& value);

struct ElevatedRecoveryLaunchReport {
  bool started = false;
  int32_t exit_code = -1;
  std::string error;

  static constexpr std::string_view record_name = "ElevatedRecoveryLaunchReport";
  static constexpr auto fields =
      std::tuple{morva::json::field("started", &ElevatedRecoveryLaunchReport::started),
                 morva::json::field("exitCode", &ElevatedRecoveryLaunchReport::exit_code, read_i32),
                 morva::json::field("error", &ElevatedRecoveryLaunchReport::error)};
};

// Readers of one JSON document each (an object, or an array of the members
// in declaration order); unknown keys are ignored.
Expected<MsixSideloadReport, std::string> parse_sideload_report(std::string_view text);
Expected<OfflineAppxConflictReport, std::string> parse_conflict_report(std::string_view text);
Expected<ElevatedRecoveryLaunchReport, std::string> parse_launch_report(std::string_view text);

// ---- checking what the probe found ------------------------------------------------

// A GUID after every leading and trailing brace is removed: hyphenated
// 8-4-4-4-12 or 32 plain hexadecimal digits, in either case.
bool is_valid_activity_id(std::string_view activity_id);

// A Delivery Optimization file id: 40 to 128 hexadecimal digits.
bool is_delivery_optimization_file_id(std::string_view file_id);

// ---- the recovery -----------------------------------------------------------------

// One set of signal files: "<temp>/morva-offline-appx-<32 hex digits>" with
// one extension each.
struct RecoverySignals {
  std::filesystem::path restore;
  std::filesystem::path recovery_started;
  std::filesystem::path recovery_done;
  std::filesystem::path recovery_timed_out;

  // A fresh random (version 4) name in `temp_dir`; fails when the system's
  // random source does.
  static Expected<RecoverySignals, std::string> fresh(const std::filesystem::path& temp_dir);
};

inline constexpr std::chrono::seconds kRecoveryDeadline{240};
inline constexpr std::chrono::seconds kRestoreWatchdogWait{600};
inline constexpr std::chrono::milliseconds kRestoreSignalLifetime{10'000};

// The recovery script with its nine values filled in.
std::string fill_recovery_script(std::string_view package_moniker, std::string_view activity_id,
                                 std::string_view file_id, const RecoverySignals& signals, int64_t deadline_unix_ms);

// The elevation launcher around the encoded recovery script.
std::string fill_recovery_launcher(std::string_view recovery_script);

// Whole milliseconds since the Unix epoch of `now` + 240 s, or the reason it
// cannot be expressed.
Expected<int64_t, std::string> recovery_deadline_unix_ms(std::chrono::system_clock::time_point now);

// ---- the operation ----------------------------------------------------------------

struct SideloadHooks {
  // Called (at most once) when the elevated recovery may have changed the
  // machine although nothing has been deployed yet.
  std::function<void()> on_possible_mutation;
  // Called exactly once, right before the deployment runs; its error is
  // returned unchanged and nothing is deployed.
  std::function<Expected<void, EngineError>()> before_deploy;
};

// How the detached thread that deletes the "restore" file waits.
using CleanupSleep = std::function<void(std::chrono::milliseconds)>;

// Where the operation takes what tests replace.
struct SideloadEnvironment {
  // The signal files' folder; empty: the system's temporary folder.
  std::filesystem::path temp_dir;
  // The system time the recovery deadline counts from; empty: the real one.
  std::function<std::chrono::system_clock::time_point()> system_now;
  // The cleanup thread's wait before it deletes "restore"; empty: a real sleep.
  CleanupSleep cleanup_sleep;
  // The PowerShell runs' clock; null: the real one.
  morva::Clock* clock = nullptr;
};

inline constexpr std::chrono::milliseconds kConflictProbeLimit{45'000};
inline constexpr std::chrono::milliseconds kRecoveryLauncherLimit{300'000};
inline constexpr std::chrono::milliseconds kDeployLimit{180'000};

// Registers the package at `package_path`, expected to be `package_moniker`.
// A deployment the system refuses is a report with `success` false; errors
// are of kind Install, except the one from `before_deploy`.
Expected<MsixSideloadReport, EngineError> sideload_msix(const std::string& package_path,
                                                        const std::string& package_moniker, const SideloadHooks& hooks,
                                                        const SideloadEnvironment& environment = {});

}  // namespace morva_win_engine
