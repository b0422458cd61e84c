#pragma once
// Staging against the tests' release source on the loopback HTTPS server: a
// signed package padded to a given size with bytes that differ from offset
// to offset, and the staging itself as win_stage_update runs it.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "src/app/win/engine_install_probe.hpp"
#include "src/app/win/perform.hpp"
#include "src/app/win/stage.hpp"
#include "src/app/win/staging.hpp"
#include "src/commands/state.hpp"
#include "src/commands/win.hpp"
#include "tests/support/engine_downloads.hpp"
#include "tests/support/release_source.hpp"

namespace morva::bench {

// What the interface confirms of `plan` for win_perform_update.
inline WinPerformExpectation confirmed_expectation(const morva_win_engine::WinUpdatePlan& plan) {
  return WinPerformExpectation{plan.current_version, plan.latest_version, plan.package_moniker,
                               std::string(to_string(plan.route))};
}

struct ReleaseStaging {
  testing::ReleaseSource source;
  testing::EngineDownloads engine;
  ManagerState state{engine.downloads};
  EngineInstallProbe probe;
  std::string digest;

  // Publishes the package with a stored entry of `padding` bytes.
  explicit ReleaseStaging(uint64_t padding) {
    std::string bytes(padding, '\0');
    std::mt19937_64 random(11);
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const uint64_t v = random();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    morva_win_engine::testing::PackageFixture fixture;
    fixture.extra.emplace_back("payload.bin", std::move(bytes), std::nullopt, true);
    digest = source.publish_package(fixture);
  }

  uint64_t package_size() const { return std::filesystem::file_size(source.package_file()); }

  Expected<WinStageResult, AppError> stage() {
    const WindowsUpdateRequest request = MUST(windows_update_request(state));
    return stage_windows_update(request, probe, engine.downloads, ignore_stage_progress);
  }
};

}  // namespace morva::bench
