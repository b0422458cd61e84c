/*
 * Finds an app's entry executable in an extracted package folder and reads the manifest that names
 * it. The manifest has the first say; the fixed names are tried only when it cannot be read or
 * declares no executable.
 */
#include "engines/win/file_checks.hpp"

#include <string_view>

#include "base/io_error.hpp"
#include "base/text.hpp"
#include "engines/win/msix/msix.hpp"
#include "platform/whole_file.hpp"

namespace morva_win_engine {

namespace {

// Tried in this order, so Dorvane.exe wins when both exist.
constexpr std::string_view kEntryExecutableNames[] = {"Dorvane.exe", "Morva.exe"};

}  // namespace

Expected<std::string, std::string> read_manifest_file(const std::filesystem::path& path) {
  auto text = morva::platform::read_whole_file(path, kMaxAppxManifestBytes);
  if (!text) return std::unexpected(std::move(text.error().text));
  if (!morva::text::is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*text);
}

std::optional<std::filesystem::path> read_extracted_appx_manifest(const std::filesystem::path& install_dir) {
  // Once the manifest declares a name, that name is final: if it is unusable or its file does not
  // exist, the result is none and the fixed names are not tried.
  if (const auto manifest = read_manifest_file(install_dir / "AppxManifest.xml")) {
    if (auto declared = manifest_entry_executable(*manifest)) {
      // Only the last path part is kept: app\bin\Morva.exe becomes app/bin/Morva.exe and then
      // Morva.exe, looked up directly in the install folder. A name ending in a slash leaves
      // nothing and is refused below.
      std::string name = *declared;
      for (char& c : name)
        if (c == '\\') c = '/';
      if (const size_t slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
      // Only a plain name directly in the folder counts.
      if (name.empty() || name == "." || name == "..") return std::nullopt;
      const std::filesystem::path candidate = install_dir / name;
      if (is_existing_file(candidate)) return candidate;
      return std::nullopt;
    }
  }
  for (std::string_view name : kEntryExecutableNames) {
    const std::filesystem::path candidate = install_dir / std::string(name);
    if (is_existing_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace morva_win_engine
