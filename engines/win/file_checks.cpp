#include "engines/win/file_checks.hpp"

#include "base/io_error.hpp"
#include "base/text.hpp"
#include "engines/win/msix/msix.hpp"
#include "platform/whole_file.hpp"

namespace morva_win_engine {

Expected<std::string, std::string> read_manifest_file(const std::filesystem::path& path) {
  auto text = morva::platform::read_whole_file(path, kMaxAppxManifestBytes);
  if (!text) return std::unexpected(std::move(text.error().text));
  if (!morva::text::is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*text);
}

}  // namespace morva_win_engine
