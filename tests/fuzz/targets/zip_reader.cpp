// Whole archives: the zip reader over every entry, the package readers that
// use it, and the unpacking of a package into a folder.
#include <filesystem>
#include <string>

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
  (void)morva_win_engine::extract_package(package, target);
  check_contained(box, target);
  fs::remove_all(box);
}
