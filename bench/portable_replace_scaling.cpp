// The portable install replaces the current copy by two renames, so the
// replacement (from the stage before the current copy is moved aside to the
// stage after the new one is in place) should take as long for a 500 MiB app
// as for a 10 MiB one. The figure is the ratio of the two replacement times
// (medians of seven updates each); the unpacking and copying before it are
// not counted.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "base/log.hpp"
#include "engines/win/msix/msix.hpp"
#include "engines/win/portable/portable.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"

namespace fs = std::filesystem;
using namespace morva_win_engine;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kMiB = 1024 * 1024;

// A stored (uncompressed) package whose app folder holds `mib` MiB in
// 10 MiB files; one buffer serves every file.
bool write_package(const fs::path& path, size_t mib, const std::string& chunk) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) return false;
  const std::string manifest = testing::appx_manifest(testing::morva_identity());
  const std::string asar =
      testing::Asar::with_package_json(testing::package_json("tavren-morva-electron", "1.4.2")).bytes();
  const auto add = [&](const std::string& name, const std::string& bytes) {
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    return index >= 0 && zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) == 0;
  };
  bool ok = add("AppxManifest.xml", manifest) && add("Morva.exe", "exe") && add("resources/app.asar", asar);
  for (size_t i = 0; ok && i < mib / 10; ++i) ok = add(fmt::format("resources/blob-{:03}.bin", i), chunk);
  if (!ok || zip_close(archive) != 0) {
    zip_discard(archive);
    return false;
  }
  return true;
}

// One update over an existing copy: the time between the first and the
// fourth stage of the replacement.
double replacement_ms(const fs::path& package, const fs::path& root, const PortableHost& host) {
  Clock::time_point before{}, after{};
  const PortableInstallObserver observer = [&](PortableInstallEvent event) -> Expected<void, EngineError> {
    if (event.stage == PortableInstallStage::BeforeMoveOld) before = Clock::now();
    if (event.stage == PortableInstallStage::AfterMoveNew) after = Clock::now();
    return {};
  };
  const auto report = install_portable(package, root, CloseRunning::No, Relaunch::No, observer, host);
  if (!report) {
    std::fprintf(stderr, "install failed: %s\n", report.error().to_string().c_str());
    return -1;
  }
  return std::chrono::duration<double, std::milli>(after - before).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double median_replacement_ms(size_t mib, const std::string& chunk, const morva::testing::ScratchDir& scratch) {
  const fs::path package = scratch / fmt::format("app-{}.msix", mib);
  const fs::path root = scratch / fmt::format("apps-{}", mib) / "Morva";
  if (!write_package(package, mib, chunk)) return -1;
  PortableHost host;
  host.shell.folder = scratch / "shell";
  if (replacement_ms(package, root, host) < 0) return -1;  // the first install has nothing to replace
  std::vector<double> times;
  for (int i = 0; i < 7; ++i) times.push_back(replacement_ms(package, root, host));
  fs::remove(package);
  fs::remove_all(root);
  return median(times);
}

}  // namespace

int main() {
  // Only the figures go to standard output.
  morva::log::set_target_min_level("morva_win_engine", morva::log::Level::Warn);
  morva::testing::ScratchDir scratch;
  std::string chunk(10 * kMiB, '\0');
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
  const double small = median_replacement_ms(10, chunk, scratch);
  const double large = median_replacement_ms(500, chunk, scratch);
  if (small <= 0 || large < 0) {
    std::printf("portable_replace_scaling: failed\n");
    return 1;
  }
  std::printf("portable_replace_scaling: ratio=%.2f small_ms=%.3f large_ms=%.3f\n", large / small, small, large);
  return 0;
}
