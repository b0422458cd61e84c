#pragma once
// Small file-system questions the portable and detection code shares
// (internal to the engine).
#include <filesystem>
#include <optional>
#include <string>

#include "base/expected.hpp"

namespace morva_win_engine {

using morva::Expected;

// An existing file that is no folder, links followed.
inline bool is_existing_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// An AppxManifest.xml file whole, as UTF-8 text, at most
// kMaxAppxManifestBytes; otherwise the reason ("... (os error N)", "file is
// larger than 16777216 bytes", "stream did not contain valid UTF-8").
Expected<std::string, std::string> read_manifest_file(const std::filesystem::path& path);

// The app's entry executable directly in `install_dir`: the name its
// AppxManifest.xml declares, else Dorvane.exe, else Morva.exe; none when it
// is not an existing file. Never fails.
std::optional<std::filesystem::path> read_extracted_appx_manifest(const std::filesystem::path& install_dir);

}  // namespace morva_win_engine
