// The macOS status of a managed copy, over the macOS program stand-ins,
// against the same program runs made directly one after another: what the
// status adds to the programs it has to start.
//   mac_status: ms=X probes_ms=Y ratio=R   (goal R <= 1.3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "base/log.hpp"
#include "engines/mac/probes.hpp"
#include "src/app/mac/mac_install.hpp"
#include "src/app/store/provenance.hpp"
#include "tests/support/macos_programs/standin.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
namespace mac = morva_mac_engine;

// Median milliseconds of `run`.
double median_ms(const std::function<void()>& run) {
  constexpr int kSamples = 31;
  std::vector<double> ms;
  for (int i = 0; i < kSamples; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::nth_element(ms.begin(), ms.begin() + kSamples / 2, ms.end());
  return ms[kSamples / 2];
}

}  // namespace

int main() {
  morva::log::logger().set_level(spdlog::level::off);
  morva::testing::IsolatedHome home;
  const fs::path state = home.root() / "macos";
  fs::create_directories(state / "bin");
  for (const auto& name : morva::testing::MacPrograms::kNames)
    fs::create_symlink(MORVA_MACOS_PROGRAMS_STANDIN, state / "bin" / name);
  home.env().set("MORVA_MACOS_PROGRAMS", (state / "bin").string());

  const std::string app = (home.home() / "Applications" / "Morva.app").string();
  morva::testing::MacPrograms::write_bundle(app);
  morva::ProvenanceStore store;
  morva::new_managed_record(store, app, 3575, "adopted-external");
  if (!morva::save_provenance(store)) return 1;
  if (morva::mac_install_status().status != "managed") {
    std::printf("mac_status: failed reason=the copy is not managed\n");
    return 1;
  }

  const double status_ms = median_ms([] { (void)morva::mac_install_status(); });
  // The runs the status of one managed copy makes: its identifier and build,
  // its executable and architectures, its short version, and whether it runs.
  const std::string plist = mac::info_plist_path(app);
  const double probes_ms = median_ms([&] {
    for (const char* key : {"CFBundleIdentifier", "CFBundleVersion", "CFBundleExecutable", "CFBundleShortVersionString",
                            "CFBundleExecutable"})
      (void)mac::run_system_program(mac::kPlistBuddy, mac::plist_print_args(key, plist));
    (void)mac::run_system_program(mac::kLipo, {"-archs", mac::bundle_executable_path(app, "Morva")});
    (void)mac::run_system_program(mac::kPgrep, {"-f", mac::running_pattern(app, "Morva")});
  });
  std::printf("mac_status: ms=%.2f probes_ms=%.2f ratio=%.2f\n", status_ms, probes_ms, status_ms / probes_ms);
  return 0;
}
