/*
 * Computes SHA-256 through OpenSSL's EVP interface, over bytes in memory or a file read chunk by
 * chunk. Both functions feed a DigestContext and end with finish_hex, after first checking that
 * its ctx is not null. Only the file form reports why it failed.
 */
#include "engines/common/sha256.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/text.hpp"

namespace morva_engine {

namespace {

constexpr size_t kHashChunk = 128 * 1024;

// Owns the EVP context, hence not copyable. A failed setup leaves ctx null, which the destructor
// accepts.
struct DigestContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  DigestContext() {
    if (ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(ctx);
      ctx = nullptr;
    }
  }
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;

  // Finalises the context, so call it once, after the last update.
  std::string finish_hex() {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, bytes, &length);
    return morva::text::hex_lower(std::span<const unsigned char>(bytes, length));
  }
};

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Takes errno by value, so later calls cannot change it.
morva::IoError step_error(std::string_view step, const std::filesystem::path& path, int err) {
  morva::IoError error = morva::io_error_from_errno(err);
  error.text = fmt::format("{} {}: {}", step, path.string(), error.text);
  return error;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  DigestContext digest;
  // An empty result means no digest; even empty input otherwise gives 64 characters.
  if (!digest.ctx) return {};
  EVP_DigestUpdate(digest.ctx, bytes.data(), bytes.size());
  return digest.finish_hex();
}

Expected<std::string, morva::IoError> sha256_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(step_error("open", path, errno));
  const FdCloser closer{fd};
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  DigestContext digest;
  if (!digest.ctx)
    return std::unexpected(
        morva::io_error(morva::IoKind::Other, fmt::format("read {}: SHA-256 is not available", path.string())));
  // With full reads, 300,000 bytes arrive as 131,072, 131,072 and 37,856, then 0 ends the loop.
  std::vector<unsigned char> buffer(kHashChunk);
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      // An interrupted read delivered nothing, so it is simply repeated.
      if (errno == EINTR) continue;
      return std::unexpected(step_error("read", path, errno));
    }
    EVP_DigestUpdate(digest.ctx, buffer.data(), static_cast<size_t>(n));
  }
  return digest.finish_hex();
}

}  // namespace morva_engine
