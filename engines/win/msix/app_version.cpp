/*
 * Reads the app's version and name out of the package.json stored in an app.asar archive, and
 * turns version texts into comparable numbers. For an install folder, candidate archives are
 * listed and each is read with seeks until one gives a usable value. For an MSIX package, each
 * matching zip entry is read strictly forward. Both ways locate the package.json through the
 * archive's header and end in parse_package_json, and both check the sizes stated in the archive
 * before reading by them.
 */
#include "engines/win/msix/app_version.hpp"

#include <algorithm>
#include <fstream>

#include "base/json.hpp"
#include "base/text.hpp"
#include "engines/common/asar.hpp"
#include "engines/common/zip_reader.hpp"
#include "engines/win/error.hpp"

namespace morva_win_engine {

using namespace morva_engine;

namespace fs = std::filesystem;
namespace text = morva::text;
using morva::json::Json;

namespace {

constexpr std::string_view kMorvaPackageName = "tavren-morva-electron";
// These two limits apply to archives inside an MSIX package, where the bytes before the
// package.json have to be passed over to reach it. An archive on disk is checked against its file
// size.
constexpr uint64_t kMaxMsixPackageJsonBytes = 1024 * 1024;
constexpr uint64_t kMaxMsixPackageJsonOffset = 256 * 1024 * 1024;
constexpr int kSearchDepth = 6;

// ---- reading from a file -------------------------------------------------------

std::optional<std::string> read_at(std::ifstream& in, uint64_t position, uint64_t size) {
  // The whole buffer is allocated before anything is read, so a caller must first limit the size.
  // A short read gives no value, never a partly filled one.
  std::string bytes(static_cast<size_t>(size), '\0');
  in.seekg(static_cast<std::streamoff>(position));
  if (!in) return std::nullopt;
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  if (static_cast<uint64_t>(in.gcount()) != size) return std::nullopt;
  return bytes;
}

// ---- the install folder's candidates ---------------------------------------------

// Depth-first, in listing order; the first entry named exactly "app.asar"
// (file or folder) ends the search. Links to folders are not followed.
std::optional<fs::path> search_app_asar(const fs::path& dir, int depth) {
  // Errors go into codes so that nothing is thrown. A folder that cannot be listed counts as one
  // without an app.asar, and the search goes on with its siblings.
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::directory_entry& entry = *it;
    if (entry.path().filename() == "app.asar") return entry.path();
    std::error_code type_ec;
    // The install folder is depth 0; folders at depth 6 are still listed but not entered further.
    // A link to a folder also reports itself as a directory, hence the separate test: following it
    // could lead back to a parent or out of the install folder.
    if (depth < kSearchDepth && entry.is_directory(type_ec) && !entry.is_symlink(type_ec)) {
      if (auto found = search_app_asar(entry.path(), depth + 1)) return found;
    }
  }
  return std::nullopt;
}

template <class Pick>
std::optional<std::string> first_candidate(const fs::path& install_dir, Pick pick) {
  // A candidate that does not exist, cannot be read, or gives no value or a blank one just passes
  // the turn to the next.
  for (const fs::path& candidate : find_app_asar(install_dir)) {
    const auto package = read_asar_file(candidate);
    if (!package) continue;
    // The callback returns a temporary; binding it to a reference keeps it alive while the trimmed
    // view points into it.
    const std::optional<std::string>& value = pick(*package);
    if (!value) continue;
    const std::string_view trimmed = text::trim(*value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

// ---- reading from an MSIX package ------------------------------------------------

std::optional<std::string> read_exact(ZipEntry& entry, uint64_t size) {
  // The text grows as bytes arrive, so a large stated size takes no memory until the entry really
  // delivers the data.
  std::string out;
  char buffer[64 * 1024];
  while (out.size() < size) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size - out.size(), sizeof buffer));
    if (!entry.read_exact(buffer, chunk)) return std::nullopt;
    out.append(buffer, chunk);
  }
  return out;
}

// Compares whole folder names without regard to ASCII case or slash direction.
// VFS\ProgramFilesX64\Morva\resources\app.asar matches, while myresources/app.asar does not,
// because a slash must stand before resources.
bool is_app_asar_entry(std::string name) {
  for (char& c : name) c = c == '\\' ? '/' : c;
  name = text::ascii_lower(name);
  return name == "resources/app.asar" || name.ends_with("/resources/app.asar");
}

// The entry is consumed in one pass, so the steps must keep this order: the first eight bytes, the
// rest of the header, the gap up to the package.json, then the package.json itself.
std::optional<std::string> version_from_entry(ZipEntry& entry) {
  unsigned char first8[8];
  if (!entry.read_exact(reinterpret_cast<char*>(first8), 8)) return std::nullopt;
  const morva_engine::AsarHeaderPlace place = morva_engine::asar_header_place(first8);
  std::string header;
  if (place.start == 8) {
    if (place.size < 1 || place.size > morva_engine::kMaxAsarHeaderBytes) return std::nullopt;
  } else {
    // The header began at 4, so its first four bytes are already read.
    if (place.size < 4 || place.size > morva_engine::kMaxAsarHeaderBytes) return std::nullopt;
    header.assign(reinterpret_cast<const char*>(first8 + 4), 4);
  }
  // With a header of 100 bytes, a start of 8 leaves all 100 to read, while a start of 4 leaves 96.
  // The lower limit of 4 above keeps this subtraction from wrapping below zero.
  const auto rest = read_exact(entry, place.size - header.size());
  if (!rest) return std::nullopt;
  header += *rest;

  const auto file = morva_engine::asar_package_json_entry(header);
  if (!file || file->size < 1 || file->size > kMaxMsixPackageJsonBytes || file->offset > kMaxMsixPackageJsonOffset)
    return std::nullopt;
  // The offset counts from the end of the header, which is exactly where the entry now stands.
  if (!entry.skip(file->offset)) return std::nullopt;
  const auto bytes = read_exact(entry, file->size);
  if (!bytes) return std::nullopt;
  const auto package = parse_package_json(*bytes);
  // A package can hold the app.asar of something else. Requiring the name makes the caller go on
  // to the next entry, and a package.json without a name is passed over too.
  if (!package || !package->name || text::trim(*package->name) != kMorvaPackageName) return std::nullopt;
  const std::string_view version = text::trim(package->version);
  if (version.empty()) return std::nullopt;
  return std::string(version);
}

}  // namespace

std::optional<PackageJson> parse_package_json(std::string_view document) {
  // A repeated version or name makes the file unreadable; other keys are
  // not read, so their repeats do not matter.
  const auto policy = [](std::span<const std::string> path, std::string_view key) {
    // An empty path means the top level. A key called version inside a nested object has a longer
    // path, so repeating it there does no harm.
    const bool read_key = path.empty() && (key == "version" || key == "name");
    return read_key ? morva::json::OnRepeat::Refuse : morva::json::OnRepeat::LastWins;
  };
  const auto value = morva::json::parse_with_repeats(document, policy);
  if (!value || !value->is_object()) return std::nullopt;
  const Json* version = morva::json::find(*value, "version");
  if (!version || !version->is_string()) return std::nullopt;
  PackageJson out{version->get<std::string>(), std::nullopt};
  if (const Json* name = morva::json::find(*value, "name"); name && !name->is_null()) {
    // A name that is neither text nor null rejects the whole document, even when its version is
    // good.
    if (!name->is_string()) return std::nullopt;
    out.name = name->get<std::string>();
  }
  return out;
}

std::vector<fs::path> find_app_asar(const fs::path& install_dir) {
  // An empty path names no folder; joined to the candidates' relative
  // paths it would read the working folder instead.
  if (install_dir.empty()) return {};
  std::vector<fs::path> candidates = {
      install_dir / "resources" / "app.asar",
      install_dir / "VFS" / "ProgramFilesX64" / "Morva" / "resources" / "app.asar",
      install_dir / "VFS" / "ProgramFilesArm64" / "Morva" / "resources" / "app.asar",
  };
  // One existing file is enough to return all three paths, since the readers skip those that are
  // absent. The slower search of the folder tree runs only when none of the three is a file.
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidates;
  }
  if (auto found = search_app_asar(install_dir, 0)) {
    // The search goes by name alone, so it can find one of the three paths again, for instance
    // when resources/app.asar is a folder.
    if (std::find(candidates.begin(), candidates.end(), *found) == candidates.end())
      candidates.push_back(std::move(*found));
  }
  return candidates;
}

std::optional<PackageJson> read_asar_file(const fs::path& asar) {
  std::ifstream in(asar, std::ios::binary);
  if (!in) return std::nullopt;
  std::error_code ec;
  const uint64_t file_size = fs::file_size(asar, ec);
  if (ec) return std::nullopt;

  const auto first8 = read_at(in, 0, 8);
  if (!first8) return std::nullopt;
  const morva_engine::AsarHeaderPlace place =
      morva_engine::asar_header_place(reinterpret_cast<const unsigned char*>(first8->data()));
  // The sizes come from the file itself: nothing is allocated for bytes
  // that the file does not have.
  if (place.size < 1 || place.size > morva_engine::kMaxAsarHeaderBytes || place.start + place.size > file_size)
    return std::nullopt;
  const auto header = read_at(in, place.start, place.size);
  if (!header) return std::nullopt;

  const auto entry = morva_engine::asar_package_json_entry(*header);
  if (!entry) return std::nullopt;
  // Offsets in the header count from its end. With a start of 8, a header of 1000 bytes and an
  // offset of 50, the package.json begins at byte 1058. The test below keeps this sum from
  // overflowing.
  const uint64_t contents = place.start + place.size;
  if (entry->offset > UINT64_MAX - contents) return std::nullopt;
  const uint64_t position = entry->offset + contents;
  // The size is compared with the bytes left after the position, because adding the two could
  // overflow. For a file of 1100 bytes and position 1058, at most 42 bytes are accepted.
  if (position > file_size || entry->size > file_size - position) return std::nullopt;
  const auto bytes = read_at(in, position, entry->size);
  if (!bytes) return std::nullopt;
  return parse_package_json(*bytes);
}

std::optional<std::string> read_installed_version(const fs::path& install_dir) {
  return first_candidate(install_dir, [](const PackageJson& p) { return std::optional<std::string>(p.version); });
}

std::optional<std::string> read_installed_package_name(const fs::path& install_dir) {
  return first_candidate(install_dir, [](const PackageJson& p) { return p.name; });
}

std::optional<std::string> read_app_version(const std::string& msix_path) {
  auto archive = ZipArchive::open(msix_path);
  if (!archive) return std::nullopt;
  for (uint64_t i = 0; i < archive->entry_count(); ++i) {
    const auto name = archive->name(i);
    // An entry that cannot be named, opened or read does not end the loop; a later one may still
    // give the version.
    if (!name || !is_app_asar_entry(*name)) continue;
    auto entry = archive->open_entry(i);
    if (!entry) continue;
    if (auto version = version_from_entry(*entry)) return version;
  }
  return std::nullopt;
}

// Missing parts are zero, so 1.2.3 gives 1, 2, 3, 0, while five parts give nothing. Parts are not
// limited to 16 bits here; only pack_version does that.
std::optional<VersionParts> parse_version_parts(std::string_view version) {
  const auto parts = text::split(text::trim(version), '.');
  if (parts.empty() || parts.size() > 4) return std::nullopt;
  VersionParts out{0, 0, 0, 0};
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto value = text::parse_decimal_u64(parts[i]);
    if (!value) return std::nullopt;
    out[i] = *value;
  }
  return out;
}

uint64_t pack_version(std::string_view version) {
  const auto parts = parse_version_parts(version);
  if (!parts) return 0;
  uint64_t packed = 0;
  for (uint64_t part : *parts) packed = (packed << 16) | std::min<uint64_t>(part, 65535);
  return packed;
}

}  // namespace morva_win_engine
