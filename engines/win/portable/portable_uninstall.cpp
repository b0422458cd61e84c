/*
 * Registers a portable install with the Windows shell and takes it away again. Creation writes a
 * Start Menu shortcut and an uninstall entry; removal deletes the install folder, both of those
 * traces and, on request, the user's data. uninstall_portable runs the whole removal: it checks
 * the root, closes running processes, deletes the files and only then calls
 * remove_shortcut_and_uninstall_entry. A failure up to the file deletion ends the run as an error,
 * while a failure in the later cleanup becomes a note and marks the report partial.
 */
#include "engines/win/portable/portable.hpp"

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "base/expected.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "engines/win/file_checks.hpp"
#include "engines/win/log_targets.hpp"
#include "platform/fs.hpp"

namespace morva_win_engine {

using namespace morva_engine;

namespace fs = std::filesystem;
namespace platform = morva::platform;

namespace {

std::string single_quoted(std::string_view value) { return "'" + escape_ps_single_quoted(value) + "'"; }

// Creation and removal both take the path from here, so they address the same file. It is empty
// when the host gives no Start Menu folder: creation then returns false and removal skips the
// shortcut.
std::optional<fs::path> shortcut_path(const PortableHost& host) {
  const auto folder = platform::start_menu_programs_dir(host.shell);
  if (!folder) return std::nullopt;
  return *folder / std::string(kShortcutFileName);
}

// The partial flag hangs on the wording of the notes. Each failure note in
// remove_shortcut_and_uninstall_entry contains this phrase, while the note about a missing home
// directory does not, so a purge skipped for that reason leaves the run non-partial.
bool notes_say_cleanup_failed(const std::vector<std::string>& notes) {
  for (const auto& note : notes)
    if (note.find("cleanup failed") != std::string::npos) return true;
  return false;
}

}  // namespace

std::string portable_uninstall_command(const fs::path& install_dir) {
  // Doubled braces are fmt escapes and reach PowerShell as single ones. APPDATA is read when the
  // command runs, and without it the shortcut step is skipped. SilentlyContinue lets the later
  // removals go on when an earlier target is already gone.
  const std::string script = fmt::format(
      "if ($env:APPDATA) {{ $Shortcut = Join-Path $env:APPDATA 'Microsoft\\Windows\\Start Menu\\Programs\\{}'; "
      "Remove-Item -LiteralPath $Shortcut -Force -ErrorAction SilentlyContinue }}; "
      "Remove-Item -LiteralPath {} -Recurse -Force -ErrorAction SilentlyContinue; "
      "Remove-Item -LiteralPath '{}' -Recurse -Force -ErrorAction SilentlyContinue",
      kShortcutFileName, single_quoted(morva::text::path_text(install_dir)), kUninstallKeyPath);
  // The script is wrapped in double quotes here, which is why its own strings use single quotes.
  return fmt::format("powershell.exe -NoProfile -ExecutionPolicy Bypass -Command \"{}\"", script);
}

Expected<bool, EngineError> create_start_menu_shortcut(const fs::path& install_dir, const PortableHost& host) {
  const auto executable = read_extracted_appx_manifest(install_dir);
  if (!executable) return false;
  const auto file = shortcut_path(host);
  if (!file) return false;
  // The ",0" suffix selects the first icon inside the executable.
  const platform::ShellShortcut shortcut{*executable, install_dir, morva::text::path_text(*executable) + ",0"};
  if (auto written = platform::write_shortcut(*file, shortcut); !written)
    return std::unexpected(EngineError::install(fmt::format("create Start Menu shortcut: {}", written.error())));
  return true;
}

Expected<bool, EngineError> write_uninstall_entry(const fs::path& install_dir, std::string_view version,
                                                  uint64_t estimated_size_kib, const PortableHost& host) {
  // Unlike the shortcut, the entry is written even when the manifest yields no executable; the
  // fallback path serves only the icon.
  const fs::path executable = read_extracted_appx_manifest(install_dir).value_or(install_dir / "Morva.exe");
  const std::string command = portable_uninstall_command(install_dir);
  platform::UninstallEntry entry;
  entry.display_name = "Morva";
  entry.display_version = std::string(version);
  entry.publisher = "Tavren";
  entry.install_location = morva::text::path_text(install_dir);
  entry.display_icon = morva::text::path_text(executable) + ",0";
  entry.uninstall_string = command;
  // The command asks no questions, so the same text serves as the quiet variant.
  entry.quiet_uninstall_string = command;
  entry.no_modify = 1;
  entry.no_repair = 1;
  // Clamped before the cast, which would otherwise wrap: 4294967296 KiB is stored as 4294967295,
  // not as 0.
  entry.estimated_size =
      static_cast<uint32_t>(std::min<uint64_t>(estimated_size_kib, std::numeric_limits<uint32_t>::max()));
  if (auto written = platform::write_uninstall_entry(host.shell, kUninstallKeyName, entry); !written)
    return std::unexpected(
        EngineError::install(fmt::format("write Apps & Features uninstall entry: {}", written.error())));
  return true;
}

namespace {

// The user's home: USERPROFILE, else HOME. Only an absolute path is a home;
// an empty or relative one would name a folder under the working folder.
std::optional<fs::path> user_home() {
  // An unusable USERPROFILE does not end the search; HOME is still tried.
  for (const char* name : {"USERPROFILE", "HOME"}) {
    const char* value = std::getenv(name);
    if (value && fs::path(value).is_absolute()) return fs::path(value);
  }
  return std::nullopt;
}

}  // namespace

// False means that nothing was deleted, either for want of a home directory, which adds a note, or
// because the folder does not exist. After an error part of the folder may already be gone.
Expected<bool, EngineError> purge_user_data(std::vector<std::string>& notes) {
  const auto home = user_home();
  if (!home) {
    notes.emplace_back("User data purge requested but home directory was not available.");
    return false;
  }
  const fs::path folder = *home / ".morva";
  if (!morva::platform::exists(folder, morva::platform::Links::NoFollow)) return false;
  LOG_WARN(kPortableLogTarget, "purging Morva user data path={}", morva::text::path_text(folder));
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return std::unexpected(portable_io_error("purge user data", ec));
  return true;
}

// The steps are independent: a failed one leaves a note and the next still runs. success is
// therefore set in every case, and partial tells whether something was left behind.
PortableUninstallReport remove_shortcut_and_uninstall_entry(bool purge, const PortableHost& host) {
  PortableUninstallReport report;
  std::vector<std::string> notes;

  if (const auto file = shortcut_path(host); file && morva::platform::exists(*file, morva::platform::Links::NoFollow)) {
    std::error_code ec;
    fs::remove(*file, ec);
    if (ec) {
      notes.push_back(
          fmt::format("Start Menu shortcut cleanup failed: {}", portable_io_error("remove shortcut", ec).to_string()));
    } else {
      report.removed_shortcut = true;
    }
  }

  if (auto removed = platform::remove_uninstall_entry(host.shell, kUninstallKeyName)) {
    // A false result is passed on without a note, so it does not make the report partial.
    report.removed_uninstall_entry = *removed;
  } else {
    notes.push_back(fmt::format(
        "Apps & Features uninstall entry cleanup failed: {}",
        EngineError::install(fmt::format("remove Apps & Features uninstall entry: {}", removed.error())).to_string()));
  }

  if (purge) {
    if (auto purged = purge_user_data(notes)) {
      report.purged_user_data = *purged;
    } else {
      notes.push_back(fmt::format("User data cleanup failed: {}", purged.error().to_string()));
    }
  }

  report.success = true;
  report.partial = notes_say_cleanup_failed(notes);
  report.message = std::string(report.partial ? kPortableCleanupCompletedWithWarnings : kPortableCleanupCompleted);
  report.notes = std::move(notes);
  return report;
}

Expected<PortableUninstallReport, EngineError> uninstall_portable(const fs::path& typed_dir, bool purge,
                                                                  const PortableHost& host) {
  const fs::path install_dir = portable_root(typed_dir);
  LOG_INFO(kPortableLogTarget, "portable uninstall start path={}", morva::text::path_text(install_dir));
  // This must come before anything is closed or deleted: a folder that fails the check ends the
  // run here.
  TRY(check_portable_root(install_dir, "remove", "nothing was removed"));
  // Windows keeps the files of a running program locked, so its processes have to end before the
  // folder can be deleted.
  TRY(close_install_processes(kUninstallGraceSecs, install_dir, *host.clock));

  // Read before the deletion because removed_files reports it. A missing folder is no error, so a
  // repeated uninstall still cleans up the shortcut and the entry.
  const bool existed = morva::platform::exists(install_dir, morva::platform::Links::NoFollow);
  if (existed) {
    std::error_code ec;
    fs::remove_all(install_dir, ec);
    // Returning here leaves the shortcut and the uninstall entry in place, so the uninstall can be
    // started again from Windows.
    if (ec) return std::unexpected(portable_io_error("remove portable install", ec));
  }

  PortableUninstallReport report = remove_shortcut_and_uninstall_entry(purge, host);
  report.install_root = morva::text::path_text(install_dir);
  report.removed_files = existed;
  // Overwrites the message from the cleanup step but follows the partial flag set there.
  report.message = report.partial ? "Portable Morva uninstall completed with cleanup warnings."
                                  : "Portable Morva uninstall completed.";
  LOG_INFO(kPortableLogTarget, "portable uninstall completed path={}", report.install_root);
  return report;
}

}  // namespace morva_win_engine
