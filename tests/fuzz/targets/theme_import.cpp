// Whole theme packages imported into a scratch store: whatever the archive
// holds, nothing is written outside the store, no more than the budget is
// unpacked, and the store ends with at most the one theme and no staging
// folder.
#include <filesystem>
#include <string>

#include "engines/theme/package/import.hpp"
#include "tests/fuzz/fuzz_scratch.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace fs = std::filesystem;

namespace {

// Small enough that a fuzzed archive can pass it.
constexpr morva_theme_engine::ImportLimits kLimits{1 << 20, 64, 256 << 10};

uint64_t bytes_below(const fs::path& root) {
  uint64_t total = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    FUZZ_CHECK(!it->is_symlink());
    if (it->is_regular_file()) total += it->file_size();
  }
  return total;
}

}  // namespace

MORVA_FUZZ_TARGET(theme_import) {
  const fs::path box = morva::fuzz::scratch_folder("theme-import");
  const fs::path package = box / "package.morvaskin";
  {
    std::ofstream out(package, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  const fs::path store = box / "store";
  const auto imported = morva_theme_engine::import_theme_zip(package, store, kLimits);

  // The box holds the package and the store, nothing else.
  for (const auto& entry : fs::directory_iterator(box)) FUZZ_CHECK(entry.path() == package || entry.path() == store);
  FUZZ_CHECK(bytes_below(box) <= data.size() + kLimits.unpacked_bytes);
  size_t themes = 0;
  std::error_code error;
  for (fs::directory_iterator it(store, error), end; !error && it != end; it.increment(error)) {
    FUZZ_CHECK(!morva_theme_engine::is_import_leftover_name(it->path().filename().string()));
    ++themes;
  }
  FUZZ_CHECK(themes <= 1);
  if (imported) FUZZ_CHECK(themes == 1 && imported->dir.parent_path() == store);
  if (!imported) FUZZ_CHECK(themes == 0);
}
