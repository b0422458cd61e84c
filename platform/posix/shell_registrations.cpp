/*
 * Stores uninstall entries and shortcuts as JSON files below a folder the caller names. Writers
 * build an object, render it to text and pass it to one shared routine that replaces the file.
 * Readers go the other way and give a result only if every expected field is there with the right
 * type, so the field names in each writer and its reader must stay the same. An empty root folder
 * means there are no registrations.
 */
#include "platform/shell_registrations.hpp"

#include <cerrno>
#include <system_error>

#include "base/expected.hpp"
#include "base/io_error.hpp"
#include "base/json.hpp"
#include "platform/atomic_file.hpp"
#include "platform/whole_file.hpp"

namespace morva::platform {
namespace {

namespace fs = std::filesystem;

// Turns a key into its file path: "Morva" becomes "Uninstall/Morva.json" below the root folder.
// Writing, removing and reading all go through here, so they agree on the path and on which keys
// are refused.
Expected<fs::path, std::string> entry_file(const ShellRegistrationRoot& root, std::string_view key) {
  if (root.folder.empty()) return std::unexpected("no folder for shell registrations");
  // The key must be a single file name. A separator could lead out of the Uninstall folder, and an
  // embedded null would cut the path short when it reaches the system as a C string.
  const bool plain = !key.empty() && key != "." && key != ".." && key.find_first_of("/\\") == std::string_view::npos &&
                     key.find('\0') == std::string_view::npos;
  if (!plain) return std::unexpected(os_error_text(EINVAL));
  return root.folder / "Uninstall" / (std::string(key) + ".json");
}

// Registrations are a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxRegistrationBytes = 1u << 20;

// Writes the whole file under a temporary name beside it, then renames it
// into place: a reader sees the old content or the new, never a part. No
// ".bak" copy is kept beside a registration. Missing folders are made as
// ordinary ones (the umask applies), as the system's own are.
Expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // Folders that already exist are no error here, so replacing an existing registration passes
  // this step too.
  if (ec) return std::unexpected(os_error_text(ec.value()));
  auto written = write_atomic(path, bytes, AtomicWriteOptions{.backup = BackupStep::Skip, .new_file_mode = 0600});
  if (!written) return std::unexpected(written.error().text);
  return {};
}

// Texts are stored as they are; bytes that are no UTF-8 become U+FFFD.
Expected<std::string, std::string> render(const json::Json& values) {
  try {
    return values.dump(2, ' ', false, json::Json::error_handler_t::replace) + "\n";
  } catch (const std::exception& e) {
    // What the JSON library throws is turned into an error text here, so callers deal with
    // failures in one form.
    return std::unexpected(std::string(e.what()));
  }
}

// A missing file, one that cannot be read, text that does not parse and JSON that is no object all
// end as the same empty result; callers cannot tell them apart.
std::optional<json::Json> read_object(const fs::path& file) {
  const auto bytes = read_whole_file(file, kMaxRegistrationBytes);
  if (!bytes) return std::nullopt;
  const auto value = json::parse(*bytes);
  if (!value || !value->is_object()) return std::nullopt;
  return *value;
}

}  // namespace

Expected<void, std::string> write_uninstall_entry(const ShellRegistrationRoot& root, std::string_view key,
                                                  const UninstallEntry& entry) {
  const fs::path file = TRY(entry_file(root, key));
  json::Json values = json::Json::object();
  values["DisplayName"] = entry.display_name;
  values["DisplayVersion"] = entry.display_version;
  values["Publisher"] = entry.publisher;
  values["InstallLocation"] = entry.install_location;
  values["DisplayIcon"] = entry.display_icon;
  values["UninstallString"] = entry.uninstall_string;
  values["QuietUninstallString"] = entry.quiet_uninstall_string;
  values["NoModify"] = entry.no_modify;
  values["NoRepair"] = entry.no_repair;
  values["EstimatedSize"] = entry.estimated_size;
  // The text is complete before the file is touched, so a rendering failure leaves the old entry
  // as it was.
  return replace_file(file, TRY(render(values)));
}

Expected<bool, std::string> remove_uninstall_entry(const ShellRegistrationRoot& root, std::string_view key) {
  // Checked before the path is built, because entry_file reports an empty folder as an error while
  // removal treats it as nothing to delete.
  if (root.folder.empty()) return false;  // no registrations at all
  const fs::path file = TRY(entry_file(root, key));
  std::error_code ec;
  // remove returns false without an error when the file does not exist, so removing an entry twice
  // succeeds and gives true, then false.
  const bool removed = fs::remove(file, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return removed;
}

std::optional<UninstallEntry> read_uninstall_entry(const ShellRegistrationRoot& root, std::string_view key) {
  const auto file = entry_file(root, key);
  if (!file) return std::nullopt;
  const auto values = read_object(*file);
  if (!values) return std::nullopt;
  UninstallEntry entry;
  // Both helpers store the value only when it was read, and their result drives the chain below.
  const auto text = [&](const char* name, std::string& into) {
    const auto value = json::required(*values, name, json::read_string);
    if (value) into = *value;
    return value.has_value();
  };
  const auto number = [&](const char* name, uint32_t& into) {
    const auto value = json::required(*values, name, json::read_u32);
    if (value) into = *value;
    return value.has_value();
  };
  // The chain stops at the first field that is missing or of the wrong type. The entry may be
  // partly filled by then, so it is dropped rather than returned with defaults such as no_modify =
  // 1.
  const bool complete = text("DisplayName", entry.display_name) && text("DisplayVersion", entry.display_version) &&
                        text("Publisher", entry.publisher) && text("InstallLocation", entry.install_location) &&
                        text("DisplayIcon", entry.display_icon) && text("UninstallString", entry.uninstall_string) &&
                        text("QuietUninstallString", entry.quiet_uninstall_string) &&
                        number("NoModify", entry.no_modify) && number("NoRepair", entry.no_repair) &&
                        number("EstimatedSize", entry.estimated_size);
  if (!complete) return std::nullopt;
  return entry;
}

std::optional<fs::path> start_menu_programs_dir(const ShellRegistrationRoot& root) {
  if (root.folder.empty()) return std::nullopt;
  return root.folder / "Start Menu" / "Programs";
}

Expected<void, std::string> write_shortcut(const fs::path& file, const ShellShortcut& shortcut) {
  json::Json values = json::Json::object();
  values["targetPath"] = shortcut.target.string();
  values["workingDirectory"] = shortcut.working_directory.string();
  values["iconLocation"] = shortcut.icon_location;
  // Shortcuts share the replacing routine with uninstall entries, which also makes the parent
  // folders of the given file.
  return replace_file(file, TRY(render(values)));
}

std::optional<ShellShortcut> read_shortcut(const fs::path& file) {
  const auto values = read_object(file);
  if (!values) return std::nullopt;
  const auto target = json::required(*values, "targetPath", json::read_string);
  const auto working = json::required(*values, "workingDirectory", json::read_string);
  const auto icon = json::required(*values, "iconLocation", json::read_string);
  // An older or hand-edited file lacking one of the three texts counts as no shortcut.
  if (!target || !working || !icon) return std::nullopt;
  return ShellShortcut{*target, *working, *icon};
}

}  // namespace morva::platform
