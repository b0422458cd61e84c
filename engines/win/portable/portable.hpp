#pragma once
// The managed app as a plain folder (a portable install): installing it from
// an MSIX package with a backup and rollback, removing it, its Start Menu
// shortcut and Apps & Features entry, and the file routines these share.
//
// The process operations of this module are those of windows_process.hpp
// (is_install_running, close_install_processes).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/clock.hpp"
#include "base/expected.hpp"
#include "engines/common/process.hpp"
#include "engines/win/error.hpp"
#include "engines/win/reports.hpp"
#include "engines/win/sys.hpp"
#include "engines/win/windows_process.hpp"
#include "platform/shell_registrations.hpp"

namespace morva_win_engine {

using morva::Expected;

// What the portable operations need of their surroundings: where the shell
// registrations live, how the app is started when an install leaves it
// running, and the clocks every wait goes through.
struct PortableHost {
  morva::platform::ShellRegistrationRoot shell;
  // The options of every launch of the app (its arguments and environment),
  // for the copy an install leaves running.
  LaunchOptions launch;
  morva::Clock* clock = &morva::system_clock();  // retries, closing processes, the health check's window
  morva::Clock* watch = &morva::system_clock();  // the health launch's liveness window
};

// ---- file routines ----------------------------------------------------------

// An input/output engine error: "{context}: {the system error's text}".
EngineError portable_io_error(std::string_view context, const std::error_code& error);
EngineError portable_io_error(std::string_view context, std::string_view error_text);

// The display text of a file-system error: the system's message and number.
std::string fs_error_text(const std::error_code& error);

// The delays between attempts of a blocked move or removal.
inline constexpr std::chrono::milliseconds kRetrySchedule[] = {
    std::chrono::milliseconds(50),   std::chrono::milliseconds(100), std::chrono::milliseconds(200),
    std::chrono::milliseconds(400),  std::chrono::milliseconds(800), std::chrono::milliseconds(1600),
    std::chrono::milliseconds(2500), std::chrono::milliseconds(5000)};

// Whether an error is a transient lock that is worth waiting out (Windows:
// access denied, sharing and lock violations; POSIX: busy and text busy).
bool is_transient_lock_error(const std::error_code& error);

// Runs `attempt` until it succeeds, fails for good, or the schedule is used
// up, logging every retry and the final failure with whether the source and
// the destination exist at that moment. `destination` is none for a removal.
Expected<void, std::error_code> retry_filesystem_operation(std::string_view operation,
                                                           const std::filesystem::path& source,
                                                           const std::optional<std::filesystem::path>& destination,
                                                           const std::function<std::error_code()>& attempt,
                                                           morva::Clock& clock = morva::system_clock());

// A rename on one volume that waits out transient locks; `operation` labels
// the log lines.
Expected<void, std::error_code> rename_with_retry(std::string_view operation, const std::filesystem::path& from,
                                                  const std::filesystem::path& to,
                                                  morva::Clock& clock = morva::system_clock());

// Removes a folder with everything below it, waiting out transient locks.
Expected<void, std::error_code> remove_dir_all_with_retry(std::string_view operation, const std::filesystem::path& path,
                                                          morva::Clock& clock = morva::system_clock());

// Copies a folder tree; links (symbolic links, junctions) are left out. The
// first failure ends the copy ("create dir", "read dir", "read dir entry",
// "copy file"); what was copied stays.
Expected<void, EngineError> copy_dir_recursive(const std::filesystem::path& source_dir,
                                               const std::filesystem::path& target_dir);

// The size of everything under `dir` in KiB (links counted, not followed).
uint64_t directory_size_kib(const std::filesystem::path& dir);

// Runs one PowerShell command text (180 s limit): its trimmed standard
// output, or an install error "powershell: {}" / "powershell failed: {}".
inline constexpr std::chrono::milliseconds kPortablePowerShellDeadline{180'000};
Expected<std::string, EngineError> run_portable_powershell(std::string_view script,
                                                           morva::Clock& clock = morva::system_clock());

// `text` with every character PowerShell reads as a single quote doubled,
// for placing between single quotes; adds no quotes of its own.
std::string escape_ps_single_quoted(std::string_view text);

// The install root as the portable operations work with it: without
// trailing separators of either kind, so that it names the folder itself and
// its parent is the folder that holds it ("D:\Apps\Morva\" is
// "D:\Apps\Morva").
std::filesystem::path portable_root(const std::filesystem::path& typed);

// Whether `dir` may be replaced or removed as a portable install: it is
// missing, an empty folder, or a copy of the managed app (a portable copy,
// or a damaged one that has lost its entry executable but still carries the
// app's package identity or package name). Anything else is somebody's
// data: an install error "refusing to {verb} {dir}: ...; {outcome}".
Expected<void, EngineError> check_portable_root(const std::filesystem::path& dir, std::string_view verb,
                                                std::string_view outcome);

// ---- install ----------------------------------------------------------------

enum class PortableInstallStage {
  BeforeMoveOld,
  AfterMoveOld,
  OnMoveNew,
  AfterMoveNew,
  RollbackIntent,
  RollbackEvidence,
  // After the new copy passed its health check, before the backup goes.
  Verified
};

std::string_view to_string(PortableInstallStage stage);

struct PortableInstallEvent {
  PortableInstallStage stage = PortableInstallStage::BeforeMoveOld;
  bool had_previous = false;
  std::filesystem::path install_root;
  std::optional<std::filesystem::path> payload;  // the four swap stages only
  std::filesystem::path backup;
};

// Called once per event, on the install's thread, before the install goes
// on; an error is handled per stage.
using PortableInstallObserver = std::function<Expected<void, EngineError>(PortableInstallEvent)>;

inline constexpr std::string_view kStagingDirName = ".morva-app-manager-staging";
inline constexpr std::string_view kBackupPrefix = "Morva.rollback-";
inline constexpr uint64_t kCloseGraceSecs = 30;
inline constexpr std::chrono::milliseconds kHealthLiveness{3000};
inline constexpr std::chrono::seconds kHealthCloseWindow{30};

// Whether an install first closes what runs from its root, and whether the new
// copy is left running after it was proved to start.
enum class CloseRunning : bool { No, Yes };
enum class Relaunch : bool { No, Yes };

// Installs the package (already verified by the caller) into `install_root`:
// unpacks it beside the root (in ".morva-app-manager-staging/portable-<id>",
// folders of this user's alone, refused when they are links, and removed
// however the call ends), closes what runs from the root when
// `close_running`, replaces the current copy by two renames with a backup,
// starts the new copy once when it closed the old one (left running with
// Relaunch::Yes), and registers
// the shortcut and the Apps & Features entry. A failure after the
// replacement began rolls back. A root that holds other files than a
// portable copy of the managed app is refused before anything changes.
Expected<PortableInstallReport, EngineError> install_portable(const std::filesystem::path& package_path,
                                                              const std::filesystem::path& install_root,
                                                              CloseRunning close_running, Relaunch relaunch,
                                                              const PortableInstallObserver& observer,
                                                              const PortableHost& host);

// Undoes a replacement; always an install error carrying the cause and the
// outcome.
EngineError rollback_portable(const std::filesystem::path& install_root, const std::filesystem::path& backup,
                              bool had_previous, const PortableInstallObserver& observer, const EngineError& cause,
                              const PortableHost& host);

// Proves the new copy starts: it must still run 3 s after it was started.
// A copy to be left running is started as every launch of the app is
// (host.launch); one that is closed again, plainly. The answer is whether it
// was left running.
Expected<bool, EngineError> portable_health_check(const std::filesystem::path& install_root, bool launch,
                                                  bool keep_running, const PortableHost& host);

// ---- shortcut, Apps & Features entry, uninstall -------------------------------

inline constexpr std::string_view kUninstallKeyName = "Morva";
inline constexpr std::string_view kUninstallKeyPath =
    "HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Morva";
inline constexpr std::string_view kShortcutFileName = "Morva.lnk";
inline constexpr uint64_t kUninstallGraceSecs = 30;

// The command stored as the entry's uninstall strings: removes the shortcut,
// the folder and the entry.
std::string portable_uninstall_command(const std::filesystem::path& install_dir);

// False when skipped (no entry executable, or the system names no Start
// Menu folder).
Expected<bool, EngineError> create_start_menu_shortcut(const std::filesystem::path& install_dir,
                                                       const PortableHost& host);

Expected<bool, EngineError> write_uninstall_entry(const std::filesystem::path& install_dir, std::string_view version,
                                                  uint64_t estimated_size_kib, const PortableHost& host);

// Closes what runs from the folder, removes it (refused when it holds
// something other than a portable copy of the managed app), then the
// registrations and, with `purge`, the user data.
Expected<PortableUninstallReport, EngineError> uninstall_portable(const std::filesystem::path& install_dir, bool purge,
                                                                  const PortableHost& host);

// Never fails: every problem becomes a note.
PortableUninstallReport remove_shortcut_and_uninstall_entry(bool purge, const PortableHost& host);

// Deletes ".morva" under the user's home (USERPROFILE, else HOME; only an
// absolute path counts); true when it existed. No home: a note and false.
Expected<bool, EngineError> purge_user_data(std::vector<std::string>& notes);

}  // namespace morva_win_engine
