#include "platform/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "base/io_error.hpp"

namespace morva::platform {

bool is_link_or_reparse(const std::filesystem::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_plain_directory(const std::filesystem::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::filesystem::path& path, Links links) {
  struct stat st {};
  return (links == Links::Follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) == 0;
}

Expected<bool, IoError> create_new_file(const std::filesystem::path& path, std::string_view content) {
  // The content goes to a name of this call's own first and is linked into
  // place whole: a process ended at any moment leaves no file under `path`
  // or the whole of it, never an empty one that a reader would take for a
  // holder it cannot name. link() creates the name only where nothing is and
  // never follows a link standing there.
  static std::atomic<std::uint64_t> counter{0};
  const std::filesystem::path temp =
      path.parent_path() / fmt::format(".{}.new-{}-{}", path.filename().string(), ::getpid(), ++counter);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno));
  int err = 0;
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::link(temp.c_str(), path.c_str()) != 0) err = errno;
  ::unlink(temp.c_str());
  if (err == EEXIST) return false;
  if (err != 0) return std::unexpected(io_error_from_errno(err));
  return true;
}

std::optional<std::chrono::system_clock::time_point> modified_time(const std::filesystem::path& path, Links links) {
  struct stat st {};
  if ((links == Links::Follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return std::nullopt;
  const auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

Expected<FileFacts, std::string> file_facts(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  FileFacts facts;
  facts.regular = S_ISREG(st.st_mode);
  if (facts.regular) facts.size = static_cast<std::uint64_t>(st.st_size);
  return facts;
}

Expected<std::filesystem::path, std::string> canonical(const std::filesystem::path& path) {
  std::error_code ec;
  auto out = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return out;
}

Expected<void, std::string> create_private_dirs(const std::filesystem::path& path) {
  std::filesystem::path current;
  for (const auto& part : path) {
    current /= part;
    if (current == current.root_path()) continue;
    if (mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
  }
  // The folder itself, opened without following a link, so that what is
  // checked and what is changed are the same folder.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // A link fails as "not a directory" or as a loop, depending on the flags.
    if ((err == ENOTDIR || err == ELOOP) && is_link_or_reparse(path))
      return std::unexpected(fmt::format("refusing {}: it is a link", path.string()));
    return std::unexpected(os_error_text(err));
  }
  Expected<void, std::string> result;
  struct stat st {};
  if (fstat(fd, &st) != 0)
    result = std::unexpected(os_error_text(errno));
  else if (st.st_uid != geteuid())
    result = std::unexpected(fmt::format("refusing {}: it belongs to another user (uid {})", path.string(), st.st_uid));
  else if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0)
    result = std::unexpected(os_error_text(errno));
  close(fd);
  return result;
}

}  // namespace morva::platform
