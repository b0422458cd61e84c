// A theme package import against Debian's `unzip -q` of the same package,
// in the same run: a deflated package of 500 entries holding 50 MiB (half
// of the files compressible, half not), imported into a fresh store and
// unzipped into a fresh folder, each side three times in turns:
//   theme_import_vs_unzip: mib=50 entries=500 ms=X unzip_ms=Y ratio=R rss_growth_kib=K
// ms and unzip_ms are each side's best time, ratio their quotient, and
// rss_growth_kib the resident memory the import adds at its peak.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "bench/support/theme_package.hpp"
#include "engines/common/process.hpp"
#include "engines/theme/package/import.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/theme_packages.hpp"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kEntries = 500;
// theme.json and theme.css, then the files that carry the bytes.
constexpr size_t kFiles = kEntries - 2;
constexpr size_t kContentBytes = 50 * kMiB;

bool unzip(const fs::path& package, const fs::path& target) {
  morva_engine::Command command{"unzip", {"-q", package.string(), "-d", target.string()}, 0, {}, {}, {}};
  const auto result = morva_engine::run_with_watchdog(command, {std::nullopt, std::chrono::minutes(5)});
  return result && result->status == 0;
}

// The resident-memory peak in KiB, and the resident memory now; clear_refs
// 5 resets the peak.
long status_kib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key)) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  return -1;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  morva::log::set_target_min_level("morva_theme_engine", morva::log::Level::Warn);
  morva::testing::ScratchDir scratch;
  const fs::path package = scratch / "bench.morvaskin";
  if (!morva::bench::write_theme_package(package, kFiles, kContentBytes)) {
    std::puts("theme_import_vs_unzip: failed");
    return 1;
  }
  double import_best = 1e18, unzip_best = 1e18;
  long growth = 0;
  for (int round = 0; round < 3; ++round) {
    const fs::path store = scratch / fmt::format("store-{}", round);
    const fs::path unzipped = scratch / fmt::format("unzipped-{}", round);
    const auto import_side = [&] {
      reset_peak_rss();
      const long before = status_kib("VmRSS:");
      const auto start = std::chrono::steady_clock::now();
      const auto imported = morva_theme_engine::import_theme_zip(package, store);
      import_best = std::min(import_best, ms_since(start));
      growth = std::max(growth, status_kib("VmHWM:") - before);
      if (!imported) std::fprintf(stderr, "import: %s\n", imported.error().to_string().c_str());
      return imported.has_value();
    };
    const auto unzip_side = [&] {
      const auto start = std::chrono::steady_clock::now();
      const bool ok = unzip(package, unzipped);
      unzip_best = std::min(unzip_best, ms_since(start));
      return ok;
    };
    const bool ok = round % 2 ? import_side() && unzip_side() : unzip_side() && import_side();
    if (!ok) {
      std::puts("theme_import_vs_unzip: failed");
      return 1;
    }
    fs::remove_all(store);
    fs::remove_all(unzipped);
  }
  fmt::print("theme_import_vs_unzip: mib={} entries={} ms={:.1f} unzip_ms={:.1f} ratio={:.3f} rss_growth_kib={}\n",
             kContentBytes / kMiB, kEntries, import_best, unzip_best, import_best / unzip_best, growth);
  return 0;
}
