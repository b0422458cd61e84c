#include "engines/win/msix/package_extract.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include <fmt/format.h>

#include "base/io_error.hpp"
#include "base/text.hpp"
#include "engines/common/zip_limits.hpp"
#include "engines/common/zip_reader.hpp"
#include "engines/win/file_checks.hpp"
#include "platform/disk.hpp"

namespace morva_win_engine {

using namespace morva_engine;

namespace fs = std::filesystem;

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool is_drive(std::string_view s) { return s.size() >= 2 && s[1] == ':' && morva::text::is_ascii_alpha(s[0]); }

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

EngineError refused(std::string text) { return EngineError::install(std::move(text)); }

// What the directory says an entry is, once its name passed the name rule.
struct PlannedEntry {
  std::filesystem::path relative;
  bool folder = false;
  uint64_t declared = 0;
};

// The name under which Windows finds the entry: separators unified, ASCII
// case folded.
std::string folded_key(const fs::path& relative) { return morva::text::ascii_lower(relative.generic_string()); }

// Proves the directory before anything is written: the count, the declared
// total and the free space for it, and one entry per name. Entries whose
// name the rule refuses are skipped here as in the unpacking (none).
Expected<std::vector<std::optional<PlannedEntry>>, EngineError> plan_entries(const ZipArchive& archive,
                                                                             const fs::path& target_dir,
                                                                             const FreeSpaceQuery& free_space) {
  const uint64_t count = archive.entry_count();
  if (count > morva_engine::kMaxZipEntries)
    return std::unexpected(
        refused(fmt::format("MSIX package has {} entries (at most {})", count, morva_engine::kMaxZipEntries)));

  struct Seen {
    std::string name;  // as stored; for a folder only implied, its path
    bool folder = false;
    bool entry = false;  // an entry of its own, not only a file's parent
  };
  std::unordered_map<std::string, Seen> seen;
  const auto both = [](std::string_view name) {
    return std::unexpected(refused(fmt::format("MSIX package entry {} is both a folder and a file", name)));
  };

  std::vector<std::optional<PlannedEntry>> plan(count);
  uint64_t total = 0;
  for (uint64_t index = 0; index < count; ++index) {
    const auto name = archive.name(index);
    if (!name)
      return std::unexpected(
          EngineError::msix_manifest(fmt::format("read zip entry {}: the entry's name cannot be read", index)));
    const auto safe = safe_entry_name(*name);
    if (!safe) continue;
    const auto declared = archive.declared_size(index);
    if (!declared)
      return std::unexpected(
          EngineError::msix_manifest(fmt::format("read zip entry {}: the entry's size cannot be read", index)));
    const bool folder = is_sep(name->back());

    // Every folder above the entry must not be a file.
    fs::path above;
    for (auto part = safe->begin(); std::next(part) != safe->end(); ++part) {
      above /= *part;
      auto [it, added] = seen.try_emplace(folded_key(above), Seen{above.generic_string(), true, false});
      if (!added && !it->second.folder) return both(it->second.name);
    }
    auto [it, added] = seen.try_emplace(folded_key(*safe), Seen{*name, folder, true});
    if (!added) {
      if (it->second.folder != folder) return both(*name);
      if (it->second.entry)
        return std::unexpected(
            refused(fmt::format("MSIX package entries {} and {} name the same file", it->second.name, *name)));
      it->second = Seen{*name, folder, true};
    }

    total = *declared > UINT64_MAX - total ? UINT64_MAX : total + *declared;
    if (total > morva_engine::kMaxZipUnpackedBytes)
      return std::unexpected(refused(fmt::format("MSIX package declares {} unpacked bytes (at most {})", total,
                                                 morva_engine::kMaxZipUnpackedBytes)));
    plan[index] = PlannedEntry{*safe, folder, *declared};
  }

  const uint64_t required = total + kUnpackSpareBytes;
  const auto available = free_space ? free_space(target_dir) : morva::platform::free_space_at_or_above(target_dir);
  if (!available) return std::unexpected(io_error("read free space", available.error()));
  if (*available < required)
    return std::unexpected(refused(fmt::format(
        "not enough free space to unpack the MSIX package: {} bytes needed, {} bytes free", required, *available)));
  return plan;
}

// Streams one entry into a new file (an existing one is replaced), counting
// its bytes against the declared size as they are written. Entries that a
// Unix archiver marked executable stay executable.
Expected<void, EngineError> write_entry(ZipEntry& entry, const fs::path& target, bool executable, std::string_view name,
                                        uint64_t declared) {
  const int fd =
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, executable ? 0777 : 0666);
  if (fd < 0) return std::unexpected(io_error("create extracted file", morva::os_error_text(errno)));
  bool past_declared = false;
  uint64_t written = 0;
  const auto sink = [&](const char* bytes, size_t size) -> Expected<void, std::string> {
    if (size > declared - written) {
      past_declared = true;
      return std::unexpected(std::string("past the declared size"));
    }
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd, bytes + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(morva::os_error_text(errno));
      done += static_cast<size_t>(n);
    }
    written += size;
    return {};
  };
  // One byte more than declared is enough to tell.
  uint64_t counted = 0;
  const auto streamed = entry.stream(declared == UINT64_MAX ? declared : declared + 1, counted, sink);
  const int closed = ::close(fd);
  const int close_errno = errno;
  if (past_declared)
    return std::unexpected(
        refused(fmt::format("MSIX package entry {} unpacks past its declared size of {} bytes", name, declared)));
  const auto mismatch = [&] {
    return std::unexpected(
        refused(fmt::format("MSIX package entry {} unpacks to {} bytes but declares {}", name, written, declared)));
  };
  if (!streamed) {
    // The reader's own size check fails at the end of a short content.
    if (entry.size_mismatch() && written != declared) return mismatch();
    return std::unexpected(io_error("extract file", streamed.error()));
  }
  if (written != declared) return mismatch();
  if (closed != 0) return std::unexpected(io_error("extract file", morva::os_error_text(close_errno)));
  return {};
}

// Removes what an unpacking wrote, so that a refusal leaves nothing behind.
void empty_folder(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> children;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
  for (const fs::path& child : children) fs::remove_all(child, ec);
}

Expected<std::string, EngineError> write_entries(const ZipArchive& archive,
                                                 const std::vector<std::optional<PlannedEntry>>& plan,
                                                 const fs::path& target_dir) {
  std::optional<std::string> manifest;
  for (uint64_t index = 0; index < plan.size(); ++index) {
    auto entry = archive.open_entry(index);
    if (!entry)
      return std::unexpected(EngineError::msix_manifest(fmt::format("read zip entry {}: {}", index, entry.error())));
    if (!plan[index]) continue;
    const PlannedEntry& planned = *plan[index];
    const fs::path target = target_dir / planned.relative;

    std::error_code ec;
    if (planned.folder) {
      fs::create_directories(target, ec);
      if (ec) return std::unexpected(io_error("create extracted dir", morva::os_error_text(ec.value())));
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(io_error("create extracted parent", morva::os_error_text(ec.value())));
    const auto mode = archive.unix_mode(index);
    const bool executable = mode && (*mode & 0111) != 0;
    const std::string name = archive.name(index).value_or(planned.relative.generic_string());
    TRY(write_entry(*entry, target, executable, name, planned.declared));

    if (planned.relative == fs::path("AppxManifest.xml")) {
      auto text = read_manifest_file(target);
      if (!text) return std::unexpected(io_error("read extracted AppxManifest.xml", text.error()));
      manifest = std::move(*text);
    }
  }
  if (!manifest) return std::unexpected(EngineError::msix_manifest("MSIX missing AppxManifest.xml"));
  return std::move(*manifest);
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

Expected<std::string, EngineError> extract_package(const fs::path& package_path, const fs::path& target_dir,
                                                   const FreeSpaceQuery& free_space) {
  auto archive = ZipArchive::open(package_path.string());
  if (!archive) {
    if (archive.error().failure == ZipArchive::OpenFailure::File)
      return std::unexpected(io_error("open MSIX", archive.error().text));
    return std::unexpected(EngineError::msix_manifest(fmt::format("open zip: {}", archive.error().text)));
  }
  const auto plan = TRY(plan_entries(*archive, target_dir, free_space));
  auto manifest = write_entries(*archive, plan, target_dir);
  if (!manifest) empty_folder(target_dir);
  return manifest;
}

}  // namespace morva_win_engine
