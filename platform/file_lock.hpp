#pragma once
// An exclusive advisory lock on a file, taken without waiting.
//
// The lock belongs to the one open descriptor a FileLock holds (POSIX: flock
// on the open file description), so a second FileLock of the same file, in
// this process or another, conflicts with it instead of sharing it, and the
// system frees it when the holder dies. Windows: LockFileEx on one byte
// past any content, so the note the file holds stays readable.
#include <filesystem>
#include <string_view>

#include "base/expected.hpp"
#include "base/io_error.hpp"
#include "platform/file_descriptor.hpp"

namespace morva::platform {

class FileLock {
 public:
  // Opens the lock file for reading and writing, creating it for this user
  // alone; a link in its place is refused.
  static Expected<FileLock, IoError> open(const std::filesystem::path& path);

  // Takes the lock: true when taken (or already held through this
  // descriptor), false when another holder has it.
  [[nodiscard]] Expected<bool, IoError> try_lock();
  [[nodiscard]] Expected<void, IoError> unlock();

  // Replaces the file's content with `text` (a note of who holds the lock);
  // false on the first failure, the lock being unaffected either way.
  bool replace_content(std::string_view text);

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  // Windows: byte-range locks do not nest, so the holder remembers.
  [[maybe_unused]] bool held_ = false;
};

}  // namespace morva::platform
