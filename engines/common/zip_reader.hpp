#pragma once
// Reading zip archives (MSIX packages, macOS app archives) with libzip: the archive, its entries
// by index or exact name, and an entry as a stream of decompressed bytes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"

struct zip;
struct zip_file;

namespace morva_engine {

using morva::Expected;

class ZipEntry {
 public:
  ZipEntry(ZipEntry&&) noexcept = default;
  ZipEntry& operator=(ZipEntry&&) noexcept = default;
  ~ZipEntry();

  // Up to `size` bytes; 0 at the end of the entry. Fails with the archive
  // reader's text (a damaged entry, a checksum mismatch at its end).
  Expected<size_t, std::string> read(char* into, size_t size);
  // Exactly `size` bytes, or false when the entry ends first or fails.
  bool read_exact(char* into, size_t size);
  // Skips exactly `count` bytes; false when the entry ends first or fails.
  bool skip(uint64_t count);
  // Hands the content to `sink` in chunks of at most 8192 bytes until the
  // entry ends or `limit` bytes have passed; `count` holds the bytes passed
  // on so far, also after a failure. Fails with the reader's text or the
  // sink's.
  using Sink = std::function<Expected<void, std::string>(const char* bytes, size_t size)>;
  Expected<void, std::string> stream(uint64_t limit, uint64_t& count, const Sink& sink);
  // The last read failed because the entry's content ended at another size
  // than its directory record declares.
  bool size_mismatch() const;

 private:
  friend class ZipArchive;
  explicit ZipEntry(zip_file* file) : file_(file) {}
  struct Close {
    void operator()(zip_file* f) const;
  };
  std::unique_ptr<zip_file, Close> file_;
};

class ZipArchive {
 public:
  enum class OpenFailure { File, Archive };
  struct OpenError {
    OpenFailure failure;
    std::string text;  // the system's or the archive reader's message
  };

  static Expected<ZipArchive, OpenError> open(const std::string& path);
  ZipArchive(ZipArchive&&) noexcept = default;
  ZipArchive& operator=(ZipArchive&&) noexcept = default;
  ~ZipArchive();

  uint64_t entry_count() const;
  // The entry's name as stored, or nothing when it cannot be read.
  std::optional<std::string> name(uint64_t index) const;
  // The index of the entry with exactly this name (case and folders count).
  Expected<uint64_t, std::string> locate(std::string_view name) const;
  Expected<ZipEntry, std::string> open_entry(uint64_t index) const;
  // The POSIX mode bits stored with the entry by a Unix archiver, or none.
  std::optional<uint32_t> unix_mode(uint64_t index) const;
  // The entry's external file attributes as stored, whichever system made
  // them, or none when they cannot be read.
  std::optional<uint32_t> external_attributes(uint64_t index) const;
  // The uncompressed size the central directory declares for the entry, or
  // none when it cannot be read.
  std::optional<uint64_t> declared_size(uint64_t index) const;

 private:
  explicit ZipArchive(zip* archive) : archive_(archive) {}
  struct Discard {
    void operator()(zip* z) const;
  };
  std::unique_ptr<zip, Discard> archive_;
};

}  // namespace morva_engine
