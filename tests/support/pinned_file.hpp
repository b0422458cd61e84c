#pragma once
// A file that cannot be deleted, renamed or written (nor the folder it is in
// emptied) until the test lets it go, even for a root user: the file
// system's immutable flag. Used to make a removal fail the way a file held
// open fails it on Windows. Not every file system (or container) allows the
// flag: pin() then answers nothing and the test skips.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace morva::testing {

class PinnedFile {
 public:
  static std::unique_ptr<PinnedFile> pin(const std::filesystem::path& path) {
    if (!set(path, true)) return nullptr;
    return std::unique_ptr<PinnedFile>(new PinnedFile(path));
  }
  ~PinnedFile() { set(path_, false); }
  PinnedFile(const PinnedFile&) = delete;
  PinnedFile& operator=(const PinnedFile&) = delete;

 private:
  explicit PinnedFile(std::filesystem::path path) : path_(std::move(path)) {}

  static bool set(const std::filesystem::path& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }

  std::filesystem::path path_;
};

}  // namespace morva::testing
