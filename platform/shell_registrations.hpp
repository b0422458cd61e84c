#pragma once
// The per-user shell registrations of an installed program: its Apps &
// Features (uninstall) entry and its Start Menu shortcut.
//
// Windows keeps the entry as the registry key
// HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\<key> and the
// shortcut as a .lnk file under APPDATA. POSIX has neither; there the entry is
// a small JSON file "Uninstall/<key>.json" and the Start Menu is the folder
// "Start Menu/Programs" below a folder the caller names (the manager's data
// folder), so that installs and uninstalls can be inspected.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace morva::platform {

struct ShellRegistrationRoot {
  // POSIX: the folder that holds the registrations; empty when there is
  // none (then no Start Menu is known and entries cannot be written).
  // Windows does not use it.
  std::filesystem::path folder;
};

// The values of an uninstall entry, in the order they are written.
struct UninstallEntry {
  std::string display_name;
  std::string display_version;
  std::string publisher;
  std::string install_location;
  std::string display_icon;
  std::string uninstall_string;
  std::string quiet_uninstall_string;
  uint32_t no_modify = 1;
  uint32_t no_repair = 1;
  uint32_t estimated_size = 0;  // KiB

  bool operator==(const UninstallEntry&) const = default;
};

// Creates or replaces the entry `key` (one name, such as "Morva"). Fails with
// the system's error text; a failed write leaves the previous entry.
Expected<void, std::string> write_uninstall_entry(const ShellRegistrationRoot& root, std::string_view key,
                                                  const UninstallEntry& entry);

// Deletes the entry; true when there was one to delete (never with a root
// that has no folder).
Expected<bool, std::string> remove_uninstall_entry(const ShellRegistrationRoot& root, std::string_view key);

// The entry as stored, or none when there is none or it cannot be read.
std::optional<UninstallEntry> read_uninstall_entry(const ShellRegistrationRoot& root, std::string_view key);

// The user's Start Menu programs folder, or none when the system names none
// (Windows: APPDATA is not set; POSIX: the root has no folder).
std::optional<std::filesystem::path> start_menu_programs_dir(const ShellRegistrationRoot& root);

struct ShellShortcut {
  std::filesystem::path target;
  std::filesystem::path working_directory;
  std::string icon_location;  // "path,index"

  bool operator==(const ShellShortcut&) const = default;
};

// Writes the shortcut file `file` (creating or replacing it). On POSIX the
// Start Menu folder is made when it is missing, as the system's own always
// exists on Windows.
Expected<void, std::string> write_shortcut(const std::filesystem::path& file, const ShellShortcut& shortcut);

// The shortcut stored in `file`, or none.
std::optional<ShellShortcut> read_shortcut(const std::filesystem::path& file);

}  // namespace morva::platform
