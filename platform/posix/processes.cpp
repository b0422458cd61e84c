/*
 * Lists processes from /proc and wraps a pidfd in a move-only handle. The list is built entry by
 * entry, so a process may exit while it is being read. A handle owns its descriptor from open
 * until destruction, and waiting on it means polling that descriptor.
 */
#include "platform/processes.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>

#include "base/io_error.hpp"

namespace morva::platform {

Pid current_pid() { return static_cast<Pid>(getpid()); }

Expected<std::vector<ProcessEntry>, std::string> list_processes() {
  DIR* dir = opendir("/proc");
  if (!dir) return std::unexpected(os_error_text(errno));
  std::vector<ProcessEntry> out;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    Pid pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Only names that are numbers to the last character are processes; "self" or "12a" is skipped.
    if (ec != std::errc() || end != name.data() + name.size()) continue;
    ProcessEntry e{pid, {}};
    std::error_code err;
    const auto exe = std::filesystem::read_symlink(std::filesystem::path("/proc") / name / "exe", err);
    // An unreadable link leaves the image empty, but the process is still listed.
    if (!err) {
      // The kernel marks the image of a replaced or deleted file.
      std::string text = exe.string();
      constexpr std::string_view deleted = " (deleted)";
      if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
      e.image = text;
    }
    out.push_back(std::move(e));
  }
  closedir(dir);
  return out;
}

Expected<ProcessHandle, std::string> ProcessHandle::open(Pid pid) {
  const long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  return ProcessHandle(pid, static_cast<int>(fd));
}

// The source gives up its descriptor, so only one handle closes it; its pid stays readable.
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : pid_(other.pid_), fd_(other.fd_) { other.fd_ = -1; }

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or it would leak when overwritten.
    if (fd_ >= 0) close(fd_);
    pid_ = other.pid_;
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

ProcessHandle::~ProcessHandle() {
  if (fd_ >= 0) close(fd_);
}

Expected<ProcessHandle::Wait, std::string> ProcessHandle::wait(std::chrono::milliseconds timeout) const {
  // A pidfd becomes readable when its process exits, so a poll result above zero means Exited and
  // zero means the timeout ran out.
  pollfd p{fd_, POLLIN, 0};
  while (true) {
    const int n = poll(&p, 1, static_cast<int>(timeout.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error_text(errno));
    return n == 0 ? Wait::TimedOut : Wait::Exited;
  }
}

}  // namespace morva::platform
