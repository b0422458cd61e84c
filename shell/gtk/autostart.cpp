#include "shell/gtk/autostart.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/atomic_file.hpp"

namespace morva::shell {
namespace {

// One argument of an Exec key: quoted when it holds anything but plain
// characters, with the characters the quoting reserves escaped.
std::string exec_argument(std::string_view arg) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`=%";
  if (!arg.empty() && arg.find_first_of(reserved) == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The value as a desktop entry string: backslashes and line breaks escaped.
std::string entry_string(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// Replaces the entry as a whole under a temporary name of its own (a link
// planted beside the entry is never written through); no ".bak" copy is left
// in the autostart folder.
Expected<void, std::string> write_whole(const std::filesystem::path& path, const std::string& text) {
  auto written = platform::write_atomic(
      path, text, platform::AtomicWriteOptions{.backup = platform::BackupStep::Skip, .new_file_mode = 0644});
  if (!written) return std::unexpected(fmt::format("cannot write {}: {}", path.string(), written.error().text));
  return {};
}

}  // namespace

std::filesystem::path xdg_autostart_folder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && std::filesystem::path(config).is_absolute())
    return std::filesystem::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "") / ".config" / "autostart";
}

std::string desktop_exec_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::string line = exec_argument(program.string());
  for (const std::string& arg : args) line += " " + exec_argument(arg);
  // A literal percent sign is written twice: single ones are field codes.
  std::string escaped;
  for (char c : line) escaped += c == '%' ? std::string("%%") : std::string(1, c);
  return entry_string(escaped);
}

XdgAutostart::XdgAutostart(std::string identifier, std::string name, std::filesystem::path program,
                           std::vector<std::string> args)
    : identifier_(std::move(identifier)),
      name_(std::move(name)),
      program_(std::move(program)),
      args_(std::move(args)) {}

std::filesystem::path XdgAutostart::entry_path() const { return xdg_autostart_folder() / (identifier_ + ".desktop"); }

Expected<bool, std::string> XdgAutostart::is_enabled() {
  std::ifstream in(entry_path());
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(entry_path(), ec) && !ec) return false;
    return std::unexpected(fmt::format("cannot read {}", entry_path().string()));
  }
  // An entry marked hidden or disabled by the desktop does not start.
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view trimmed = text::trim_ascii(line);
    if (trimmed == "Hidden=true" || trimmed == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

Expected<void, std::string> XdgAutostart::enable() {
  std::error_code ec;
  std::filesystem::create_directories(xdg_autostart_folder(), ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", xdg_autostart_folder().string(), ec.message()));
  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Version=1.0\n"
        << "Name=" << entry_string(name_) << "\n"
        << "Exec=" << desktop_exec_line(program_, args_) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
  return write_whole(entry_path(), entry.str());
}

Expected<void, std::string> XdgAutostart::disable() {
  std::error_code ec;
  std::filesystem::remove(entry_path(), ec);
  if (ec) return std::unexpected(fmt::format("cannot remove {}: {}", entry_path().string(), ec.message()));
  return {};
}

}  // namespace morva::shell
