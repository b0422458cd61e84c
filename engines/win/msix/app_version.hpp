#pragma once
// The managed app's version: read from the package.json inside its
// resources/app.asar, in an install folder or in an MSIX package file not
// yet installed; and version texts a.b.c.d as four numbers, packed into one
// 64-bit value for comparison and storage.
//
// The readers never fail and never log: any problem means no answer.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morva_win_engine {

// The part of the managed app's package.json that is read.
struct PackageJson {
  std::string version;
  std::optional<std::string> name;

  bool operator==(const PackageJson&) const = default;
};

// resources/app.asar, VFS/ProgramFilesX64/Morva/resources/app.asar and
// VFS/ProgramFilesArm64/Morva/resources/app.asar under the folder; when none
// of them exists, a fourth found by searching the folder (six levels deep).
// None for an empty path.
std::vector<std::filesystem::path> find_app_asar(const std::filesystem::path& install_dir);

// The package.json stored in an app.asar file.
std::optional<PackageJson> read_asar_file(const std::filesystem::path& asar);

// The first non-blank version (trimmed) among the folder's candidates.
std::optional<std::string> read_installed_version(const std::filesystem::path& install_dir);
// The first non-blank package name (trimmed) among the folder's candidates.
std::optional<std::string> read_installed_package_name(const std::filesystem::path& install_dir);

// The managed app's version inside an MSIX package file: from the first
// resources/app.asar entry whose package.json names "tavren-morva-electron".
std::optional<std::string> read_app_version(const std::string& msix_path);

// A package.json text: one JSON object with a string `version` and an
// optional string `name` (null is absent); other keys are ignored.
std::optional<PackageJson> parse_package_json(std::string_view text);

using VersionParts = std::array<uint64_t, 4>;

std::optional<VersionParts> parse_version_parts(std::string_view text);

// 16 bits a part, the first part highest, each part limited to 65535; 0 for
// a text that is no version.
uint64_t pack_version(std::string_view text);

}  // namespace morva_win_engine
