// Whole archives: the zip reader over every entry, the package readers that
// use it, and the unpacking of a package into a folder.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "base/text.hpp"
#include "engines/common/zip_limits.hpp"
#include "engines/common/zip_names.hpp"
#include "engines/common/zip_reader.hpp"
#include "engines/win/msix/app_version.hpp"
#include "engines/win/msix/msix.hpp"
#include "engines/win/msix/package_extract.hpp"
#include "tests/fuzz/fuzz_scratch.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace fs = std::filesystem;

namespace {

// At most this much of each entry is decompressed.
constexpr size_t kEntryBudget = 1 << 20;

void read_entries(const std::string& path) {
  auto archive = morva_engine::ZipArchive::open(path);
  if (!archive) return;
  const uint64_t count = archive->entry_count();
  for (uint64_t i = 0; i < count && i < 256; ++i) {
    const auto name = archive->name(i);
    if (name) {
      const auto found = archive->locate(*name);
      (void)found;
    }
    (void)archive->unix_mode(i);
    auto entry = archive->open_entry(i);
    if (!entry) continue;
    char buffer[4096];
    size_t total = 0;
    while (total < kEntryBudget) {
      const auto got = entry->read(buffer, sizeof buffer);
      if (!got || *got == 0) break;
      FUZZ_CHECK(*got <= sizeof buffer);
      total += *got;
    }
  }
}

// Every file below `root`, which must all lie inside `inside`.
void check_contained(const fs::path& root, const fs::path& inside) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path relative = it->path().lexically_relative(inside);
    FUZZ_CHECK(!relative.empty() && *relative.begin() != "..");
  }
}

// What an unpacking that succeeded must have proven of the archive: the
// entry count and the declared total within bounds, and each name (after
// the name rule and ASCII case folding) one entry's, never a folder too.
void check_proven(const std::string& path) {
  auto archive = morva_engine::ZipArchive::open(path);
  FUZZ_CHECK(archive.has_value());
  const uint64_t count = archive->entry_count();
  FUZZ_CHECK(count <= morva_engine::kMaxZipEntries);
  uint64_t total = 0;
  std::set<std::string> names, files, folders;
  for (uint64_t i = 0; i < count; ++i) {
    const auto name = archive->name(i);
    FUZZ_CHECK(name.has_value());
    const auto safe = morva_engine::safe_entry_name(*name);
    if (!safe) continue;
    const auto declared = archive->declared_size(i);
    FUZZ_CHECK(declared.has_value() && *declared <= morva_engine::kMaxZipUnpackedBytes - total);
    total += *declared;
    const std::string key = morva::text::ascii_lower(safe->generic_string());
    FUZZ_CHECK(names.insert(key).second);
    if (name->back() != '/' && name->back() != '\\') files.insert(key);
    fs::path above;
    for (auto part = safe->begin(); std::next(part) != safe->end(); ++part)
      folders.insert(morva::text::ascii_lower((above /= *part).generic_string()));
  }
  for (const std::string& file : files) FUZZ_CHECK(!folders.contains(file));
}

}  // namespace

MORVA_FUZZ_TARGET(zip_reader) {
  const fs::path package = morva::fuzz::scratch_file("package.msix", data);
  read_entries(package.string());
  (void)morva_win_engine::read_msix_manifest(package.string());
  (void)morva_win_engine::read_msix_dependencies(package.string());
  (void)morva_win_engine::read_app_version(package.string());

  // Unpacking writes nothing outside its folder.
  const fs::path box = morva::fuzz::scratch_folder("unpack");
  const fs::path target = box / "target";
  fs::create_directories(target);
  const auto unlimited = [](const fs::path&) { return morva::Expected<uint64_t, std::string>(UINT64_MAX); };
  const auto extracted = morva_win_engine::extract_package(package, target, unlimited);
  check_contained(box, target);
  // A refusal leaves nothing; a success was proven first.
  if (extracted) {
    check_proven(package.string());
  } else {
    FUZZ_CHECK(fs::is_empty(target));
  }
  fs::remove_all(box);
}
