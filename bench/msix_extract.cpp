// Unpacking speed of the portable install: a deflated package of 128 MiB
// (half of it compressible, half not, as an app's files are) unpacked by the
// engine into a fresh folder; megabytes written per second, the median of
// three runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "base/log.hpp"
#include "bench/support/mixed_content.hpp"
#include "engines/win/msix/msix.hpp"
#include "engines/win/msix/package_extract.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"

namespace fs = std::filesystem;
using namespace morva_win_engine;

namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kFiles = 32;
// With kFiles at 32 this comes to 134,217,728 bytes of content in all, which is held in memory
// while the package is written.
constexpr size_t kFileBytes = 4 * kMiB;

std::string file_content(size_t index) {
  return morva::bench::mixed_content(index, kFileBytes, "morva application resources ");
}

// Returns false when the archive can't be opened, an entry can't be added or the closing write
// fails; the caller must keep `files` alive throughout.
bool write_package(const fs::path& path, const std::vector<std::string>& files) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) return false;
  const std::string manifest = testing::appx_manifest(testing::morva_identity());
  bool ok = true;
  // libzip doesn't copy the bytes given to zip_source_buffer (the final 0 leaves their ownership
  // here) and reads them only in zip_close, so `manifest` and `files` have to outlive that call.
  // One failed entry keeps `ok` false for the rest.
  const auto add = [&](const std::string& name, const std::string& bytes) {
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    ok = ok && source && zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) >= 0;
  };
  add("AppxManifest.xml", manifest);
  for (size_t i = 0; i < files.size(); ++i) add(fmt::format("app/resources/part-{:02}.bin", i), files[i]);
  // A failed zip_close leaves the archive open, so both kinds of failure end in zip_discard, which
  // frees it without writing.
  if (!ok || zip_close(archive) != 0) {
    zip_discard(archive);
    return false;
  }
  return true;
}

}  // namespace

int main() {
  // Only the figures go to standard output.
  morva::log::set_target_min_level("morva_win_engine", morva::log::Level::Warn);
  morva::testing::ScratchDir scratch;
  std::vector<std::string> files;
  for (size_t i = 0; i < kFiles; ++i) files.push_back(file_content(i));
  const fs::path package = scratch / "app.msix";
  if (!write_package(package, files)) {
    std::printf("msix_extract: failed\n");
    return 1;
  }
  // 32 files of 4 MiB give 128, so a run of half a second counts as 256 per second.
  const double total_mb = static_cast<double>(kFiles * kFileBytes) / kMiB;
  std::vector<double> rates;
  for (int run = 0; run < 3; ++run) {
    const fs::path target = scratch / fmt::format("extracted-{}", run);
    fs::create_directories(target);
    const auto start = std::chrono::steady_clock::now();
    const auto manifest = extract_package(package, target);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!manifest) {
      std::printf("msix_extract: failed\n");
      return 1;
    }
    rates.push_back(total_mb / seconds);
    // Removed after the clock has stopped, so that only one unpacked copy takes up disk space at a
    // time.
    fs::remove_all(target);
  }
  std::sort(rates.begin(), rates.end());
  // Index 1 is the median only because there are exactly three runs; another run count needs
  // another index.
  std::printf("msix_extract: mbps=%.1f\n", rates[1]);
  return 0;
}
