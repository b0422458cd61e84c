// One settings load + normalise + save cycle, as every command that changes a
// setting runs it. Prints the microseconds per cycle and, as a baseline from
// the same run, one bare atomic write of the same bytes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/atomic_file.hpp"
#include "src/app/store/settings_store.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWarmup = 10;
constexpr int kCycles = 300;

// A private temporary folder holding the smoke data folder, HOME and TMPDIR,
// so the run never touches the user's own settings.
struct BenchHome {
  fs::path root;
  fs::path data_dir;

  BenchHome() {
    std::string pattern = (fs::temp_directory_path() / "morva-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    root = fs::canonical(pattern);
    data_dir = root / "morva-app-manager-smoke-bench";
    fs::create_directories(data_dir);
    fs::create_directories(root / "home");
    setenv("TMPDIR", root.c_str(), 1);
    setenv("HOME", (root / "home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    setenv("JXO_PACKAGED_SMOKE_RUN", "bench", 1);
    setenv("JXO_PACKAGED_SMOKE_DATA_DIR", data_dir.c_str(), 1);
  }
  ~BenchHome() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

template <class Fn>
double micros_per_call(int count, Fn&& fn) {
  for (int i = 0; i < kWarmup; ++i) fn(i);
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) fn(i);
  const auto elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start);
  return elapsed.count() / count;
}

}  // namespace

int main() {
  BenchHome home;

  // A realistic file: a few themes, groups and a skipped update.
  morva::AppSettings seed = morva::AppSettings::make_default();
  seed.morva_theme = "midnight";
  seed.skipped_morva_update =
      morva::SkippedMorvaUpdate{"windows", "windows:Tavren.Morva_1.2.3.0_x64__m7r2kq0vx9h3t", "1.2.3", 1700000000000};
  for (int g = 0; g < 8; ++g) {
    morva::SkinGroup group{"group-" + std::to_string(g), "主题组 " + std::to_string(g), {}};
    for (int t = 0; t < 6; ++t) group.skin_ids.push_back("theme-" + std::to_string(g * 6 + t));
    seed.skin_groups.push_back(std::move(group));
  }
  if (!morva::save_settings(seed)) {
    std::fprintf(stderr, "settings_cycle: cannot save the seed settings\n");
    return 1;
  }

  bool failed = false;
  const double cycle_us = micros_per_call(kCycles, [&](int i) {
    morva::AppSettings settings = morva::load_settings().settings;
    settings.periodic_check_interval_seconds = 600 + static_cast<uint64_t>(i % 100);
    morva::normalize_settings(settings);
    if (!morva::save_settings(settings)) failed = true;
  });

  const std::string bytes = morva::app_settings_file_text(morva::current_settings());
  const fs::path target = home.data_dir / "settings.json";
  const double write_us = micros_per_call(kCycles, [&](int) {
    if (!morva::platform::write_atomic(target, bytes)) failed = true;
  });

  if (failed) {
    std::fprintf(stderr, "settings_cycle: a save failed\n");
    return 1;
  }
  std::printf("settings_cycle: us=%.1f write_us=%.1f ratio=%.2f\n", cycle_us, write_us, cycle_us / write_us);
  return 0;
}
