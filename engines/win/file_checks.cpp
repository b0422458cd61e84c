#include "engines/win/file_checks.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/io_error.hpp"
#include "base/text.hpp"
#include "engines/win/msix.hpp"

namespace morva_win_engine {

std::expected<std::string, std::string> read_manifest_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(morva::os_error_text(errno));
  std::string text;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(morva::os_error_text(err));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxAppxManifestBytes) {
      ::close(fd);
      return std::unexpected(fmt::format("file is larger than {} bytes", kMaxAppxManifestBytes));
    }
  }
  ::close(fd);
  if (!morva::text::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace morva_win_engine
