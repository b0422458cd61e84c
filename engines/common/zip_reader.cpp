/*
 * Wraps libzip handles in move-only owners and turns its null, negative and error-state results
 * into Expected, optional or bool. ZipArchive::open produces the archive, locate turns a name into
 * an index, and that index serves the metadata queries and open_entry. The resulting ZipEntry is
 * read forward only: read_exact and stream loop over read, and skip goes through read_exact.
 * Entries draw on the archive's source, so read them while the archive is still open.
 */
#include "engines/common/zip_reader.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include <zip.h>

#include "base/io_error.hpp"

namespace morva_engine {

namespace {

// The message belongs to the error object, so it is copied into a string before zip_error_fini
// releases it.
std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

void ZipEntry::Close::operator()(zip_file* f) const { zip_fclose(f); }
ZipEntry::~ZipEntry() = default;

Expected<size_t, std::string> ZipEntry::read(char* into, size_t size) {
  const zip_int64_t n = zip_fread(file_.get(), into, size);
  if (n < 0) return std::unexpected(std::string(zip_file_strerror(file_.get())));
  return static_cast<size_t>(n);
}

// One read may deliver fewer bytes than asked, hence the loop. A read of 0 bytes counts as failure
// here, which also keeps an entry that ends early from looping forever. A size of 0 succeeds
// without reading.
bool ZipEntry::read_exact(char* into, size_t size) {
  size_t done = 0;
  while (done < size) {
    const auto n = read(into + done, size - done);
    if (!n || *n == 0) return false;
    done += *n;
  }
  return true;
}

// Skipped content is still decompressed, then dropped: a count of 100000 takes one chunk of 65536
// bytes and one of 34464.
bool ZipEntry::skip(uint64_t count) {
  char buffer[64 * 1024];
  while (count > 0) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(count, sizeof buffer));
    if (!read_exact(buffer, chunk)) return false;
    count -= chunk;
  }
  return true;
}

// `count` is not reset here, so `limit` bounds the running total the caller passes in. From 0 with
// a limit of 10000, the reads ask for at most 8192 bytes and then for what is left. Stopping at
// the limit is a success and does not tell whether the entry holds more.
Expected<void, std::string> ZipEntry::stream(uint64_t limit, uint64_t& count, const Sink& sink) {
  char buffer[8192];
  while (count < limit) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, limit - count));
    const size_t got = TRY(read(buffer, want));
    if (got == 0) break;
    // An empty sink is allowed: the bytes are then only counted. `count` moves after the sink
    // accepts a chunk, so a refused chunk is not included.
    if (sink) TRY(sink(buffer, got));
    count += got;
  }
  return {};
}

bool ZipEntry::size_mismatch() const {
  zip_error_t* error = zip_file_get_error(file_.get());
  return error && zip_error_code_zip(error) == ZIP_ER_INCONS;
}

void ZipArchive::Discard::operator()(zip* z) const { zip_discard(z); }
ZipArchive::~ZipArchive() = default;

Expected<ZipArchive, ZipArchive::OpenError> ZipArchive::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(OpenError{OpenFailure::File, morva::os_error_text(errno)});
  int code = 0;
  zip* archive = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (!archive) {
    close(fd);  // zip_fdopen takes the descriptor only when it succeeds
    return std::unexpected(OpenError{OpenFailure::Archive, zip_error_text(code)});
  }
  return ZipArchive(archive);
}

// A negative result must not reach the cast, where -1 would become a huge count.
uint64_t ZipArchive::entry_count() const {
  const zip_int64_t n = zip_get_num_entries(archive_.get(), 0);
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

// ZIP_FL_ENC_GUESS lets libzip guess the stored encoding and hand the name out as UTF-8. The
// pointer belongs to the archive, so the name is copied.
std::optional<std::string> ZipArchive::name(uint64_t index) const {
  const char* name = zip_get_name(archive_.get(), index, ZIP_FL_ENC_GUESS);
  if (!name) return std::nullopt;
  return std::string(name);
}

Expected<uint64_t, std::string> ZipArchive::locate(std::string_view name) const {
  // The temporary string supplies the terminating NUL that a string_view need not have.
  const zip_int64_t index = zip_name_locate(archive_.get(), std::string(name).c_str(), 0);
  if (index < 0) return std::unexpected(std::string(zip_strerror(archive_.get())));
  return static_cast<uint64_t>(index);
}

Expected<ZipEntry, std::string> ZipArchive::open_entry(uint64_t index) const {
  zip_file* file = zip_fopen_index(archive_.get(), index, 0);
  if (!file) return std::unexpected(std::string(zip_strerror(archive_.get())));
  return ZipEntry(file);
}

std::optional<uint32_t> ZipArchive::unix_mode(uint64_t index) const {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_.get(), index, 0, &opsys, &attributes) != 0) return std::nullopt;
  if (opsys != ZIP_OPSYS_UNIX) return std::nullopt;
  // Unix archivers keep the mode in the upper 16 bits: 0x81ED0000 gives 0x81ED, octal 100755, a
  // regular file with rwxr-xr-x.
  return attributes >> 16;
}

std::optional<uint32_t> ZipArchive::external_attributes(uint64_t index) const {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_.get(), index, 0, &opsys, &attributes) != 0) return std::nullopt;
  return attributes;
}

std::optional<uint64_t> ZipArchive::declared_size(uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  // A successful stat may still lack the size, so its valid bit is tested before the field is
  // used.
  if (zip_stat_index(archive_.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
  return st.size;
}

}  // namespace morva_engine
