#include "engines/win/msix/package_extract.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <fmt/format.h>

#include "base/io_error.hpp"
#include "base/text.hpp"
#include "engines/common/zip_reader.hpp"
#include "engines/win/file_checks.hpp"

namespace morva_win_engine {

namespace fs = std::filesystem;

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool is_drive(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// Drops one component (up to the next separator, and that separator).
std::string_view drop_component(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && !is_sep(s[i])) ++i;
  return s.substr(i < s.size() ? i + 1 : i);
}

// Removes what makes a Windows path absolute: a verbatim or device prefix
// (\\?\, \\.\, with UNC\server\share or a drive after it), a UNC
// \\server\share, a drive, and the root separators.
std::string_view strip_prefix(std::string_view s) {
  if (s.size() >= 4 && is_sep(s[0]) && is_sep(s[1]) && (s[2] == '?' || s[2] == '.') && is_sep(s[3])) {
    s.remove_prefix(4);
    if (s.size() >= 4 && morva::text::iequals_ascii(s.substr(0, 3), "UNC") && is_sep(s[3])) {
      s = drop_component(drop_component(s.substr(4)));
    } else if (is_drive(s)) {
      s.remove_prefix(2);
    }
  } else if (s.size() >= 2 && is_sep(s[0]) && is_sep(s[1])) {
    s = drop_component(drop_component(s.substr(2)));
  } else if (is_drive(s)) {
    s.remove_prefix(2);
  }
  while (!s.empty() && is_sep(s.front())) s.remove_prefix(1);
  return s;
}

// Windows drops trailing dots and spaces from names, so "..", "... " and
// ". ." all reach the parent folder there.
bool only_dots_and_spaces(std::string_view component) {
  return component.find_first_not_of(". ") == std::string_view::npos;
}

EngineError io_error(std::string_view context, std::string_view text) {
  return EngineError::io(fmt::format("{}: {}", context, text));
}

// Streams one entry into a new file (an existing one is replaced). Entries
// that a Unix archiver marked executable stay executable.
Expected<void, EngineError> write_entry(ZipEntry& entry, const fs::path& target, bool executable) {
  const int fd =
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, executable ? 0777 : 0666);
  if (fd < 0) return std::unexpected(io_error("create extracted file", morva::os_error_text(errno)));
  char buffer[8192];
  while (true) {
    const auto n = entry.read(buffer, sizeof buffer);
    if (!n) {
      ::close(fd);
      return std::unexpected(io_error("extract file", n.error()));
    }
    if (*n == 0) break;
    size_t done = 0;
    while (done < *n) {
      const ssize_t written = ::write(fd, buffer + done, *n - done);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(io_error("extract file", morva::os_error_text(err)));
      }
      done += static_cast<size_t>(written);
    }
  }
  if (::close(fd) != 0) return std::unexpected(io_error("extract file", morva::os_error_text(errno)));
  return {};
}

}  // namespace

std::optional<fs::path> safe_entry_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string_view rest = strip_prefix(name);
  fs::path out;
  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && !is_sep(rest[end])) ++end;
    const std::string_view component = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (component.empty() || component == ".") continue;
    // A drive after the first component, or an alternate data stream.
    if (component.find(':') != std::string_view::npos) return std::nullopt;
    if (only_dots_and_spaces(component)) return std::nullopt;
    out /= std::string(component);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Expected<std::string, EngineError> extract_package(const fs::path& package_path, const fs::path& target_dir) {
  auto archive = ZipArchive::open(package_path.string());
  if (!archive) {
    if (archive.error().failure == ZipArchive::OpenFailure::File)
      return std::unexpected(io_error("open MSIX", archive.error().text));
    return std::unexpected(EngineError::msix_manifest(fmt::format("open zip: {}", archive.error().text)));
  }

  std::optional<std::string> manifest;
  const uint64_t count = archive->entry_count();
  for (uint64_t index = 0; index < count; ++index) {
    auto entry = archive->open_entry(index);
    if (!entry)
      return std::unexpected(EngineError::msix_manifest(fmt::format("read zip entry {}: {}", index, entry.error())));
    const auto name = archive->name(index);
    if (!name)
      return std::unexpected(
          EngineError::msix_manifest(fmt::format("read zip entry {}: the entry's name cannot be read", index)));
    const auto safe = safe_entry_name(*name);
    if (!safe) continue;
    const fs::path target = target_dir / *safe;

    std::error_code ec;
    if (is_sep(name->back())) {
      fs::create_directories(target, ec);
      if (ec) return std::unexpected(io_error("create extracted dir", morva::os_error_text(ec.value())));
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(io_error("create extracted parent", morva::os_error_text(ec.value())));
    const auto mode = archive->unix_mode(index);
    const bool executable = mode && (*mode & 0111) != 0;
    if (auto written = write_entry(*entry, target, executable); !written) return std::unexpected(written.error());

    if (*safe == fs::path("AppxManifest.xml")) {
      auto text = read_manifest_file(target);
      if (!text) return std::unexpected(io_error("read extracted AppxManifest.xml", text.error()));
      manifest = std::move(*text);
    }
  }
  if (!manifest) return std::unexpected(EngineError::msix_manifest("MSIX missing AppxManifest.xml"));
  return std::move(*manifest);
}

}  // namespace morva_win_engine
