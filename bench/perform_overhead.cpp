// win_perform_update of a 64 MiB package (lease claimed, request attached,
// progress stored on the operation, the confirmed plan compared, an MSIX
// sideload through the PowerShell stand-in with its health check, the
// provenance record, the cache emptied) against staging and installing the
// same package directly and emptying the cache, over HTTPS on loopback in
// the same run. The two sides take turns to go first; each side's best of
// five counts:
//   perform_overhead: ratio=R    (goal: at most 1.02)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "base/log.hpp"
#include "bench/support/release_staging.hpp"
#include "src/app/ops/operation.hpp"
#include "src/app/win/msix_install.hpp"
#include "src/app/win/perform.hpp"
#include "src/app/window/app_handle.hpp"

namespace {

namespace fs = std::filesystem;
using morva::json::Json;
using SteadyClock = std::chrono::steady_clock;

constexpr int kRounds = 5;
// 64 shifted left by 20 is 67,108,864 bytes.
constexpr uint64_t kPadding = 64ull << 20;

double ms_since(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// Wraps the body as compact JSON text under "stdout", so the answer reaches the caller as printed
// output would.
Json out(const Json& body) { return Json{{"stdout", morva::json::compact(body)}}; }

// Reports the error on stderr and returns -1, a value no elapsed time can take, so the round loop
// recognises a failed side by its sign.
double failed_run(const char* what, const morva::AppError& error) {
  std::fprintf(stderr, "%s failed: %s\n", what, error.to_string().c_str());
  return -1.0;
}

}  // namespace

int main() {
  using namespace morva;
  log::logger().set_level(spdlog::level::off);
  bench::ReleaseStaging release(kPadding);
  const fs::path msix_folder = release.source.home.root() / "WindowsApps" / "Tavren.Morva";
  // Canned answers, each under the name of its query: nothing installed, no conflict, then a
  // deployment that succeeds without recommending a fallback and a health check that passes. Both
  // sides get the same answers, so script results cannot tilt the ratio.
  release.source.powershell.answer("installed-msix-query", Json{{"stdout", ""}})
      .answer("msix-conflict-probe", out({{"active", false}, {"message", "No conflicting deployment"}}))
      .answer("msix-install-folder", Json{{"stdout", "no-package"}})
      .answer("registered-package-full-name", Json{{"stdout", "null"}})
      .answer("msix-deploy", out({{"success", true},
                                  {"message", "Add-AppxPackage succeeded"},
                                  {"fallbackRecommended", false},
                                  {"rawError", nullptr},
                                  {"installed",
                                   {{"path", msix_folder.string()},
                                    {"version", testing::kReleaseVersion},
                                    {"arch", "x64"},
                                    {"source", "msix"},
                                    {"packageFamilyName", "Tavren.Morva_m7r2kq0vx9h3t"}}}}))
      .answer("msix-health-check", out({{"packageRegistered", true},
                                        {"statusOk", true},
                                        {"status", "Ok"},
                                        {"aumidResolved", true},
                                        {"missingDependencies", ""},
                                        {"activationOk", true},
                                        {"failureKind", ""},
                                        {"activationDetail", ""}}));
  const fs::path provenance = release.source.home.data_dir() / "provenance.json";
  // Each round starts from the same machine: nothing installed, nothing cached.
  const auto fresh = [&] {
    (void)discard_download_cache();
    // With an error code passed in, a removal that fails does not throw and end the run.
    std::error_code ignored;
    fs::remove(provenance, ignored);
  };

  // Planning happens once, before any timing; the perform side then hands the same confirmed
  // expectation to every round.
  const WinPlanResponse planned = MUST(win_plan_update(release.state, release.probe));
  const WinPerformExpectation expected = bench::confirmed_expectation(planned.plan);
  AppHandle app;
  EngineInstallRoute route;

  // The baseline side: stage, install and empty the cache with no operation around them. The clock
  // starts after fresh(), so resetting the machine is not charged, while the final emptying of the
  // cache is.
  const auto direct = [&] {
    fresh();
    const auto start = SteadyClock::now();
    const WindowsUpdateRequest request = MUST(windows_update_request(release.state));
    auto staged = stage_windows_update(request, release.probe, release.engine.downloads, ignore_stage_progress);
    if (!staged) return failed_run("staging", staged.error());
    WinInstallHost host = windows_install_host(release.probe);
    InstallContext context(release.engine.downloads);
    // The context keeps only a pointer to the host, so the host is declared first and outlives it.
    context.host = &host;
    context.request = request;
    // The staged package is moved into the context; staged must not be read after this line.
    context.stage = std::move(*staged);
    const auto installed = install_msix_with_portable_fallback(context);
    if (!installed) return failed_run("install", installed.error());
    (void)discard_download_cache();
    return ms_since(start);
  };
  // The measured side: one win_perform_update call covers the whole update. It returns the elapsed
  // milliseconds, or -1 on failure, just as direct does, so the loop can treat both alike.
  const auto perform = [&] {
    fresh();
    // A new token is armed for each round before the clock starts, so arming is left out of the
    // measured time.
    const std::string token = MUST(arm_destructive(release.state.operation_lock, OperationKind::Update));
    const auto start = SteadyClock::now();
    const auto performed = win_perform_update(app, release.state, release.probe, route, release.engine.downloads, true,
                                              token, std::nullopt, expected, OperationResumeKind::Perform);
    if (!performed) return failed_run("perform", performed.error());
    return ms_since(start);
  };

  // Both start far above any real time, so the first round's figures always replace them.
  double best_direct = 1e18, best_perform = 1e18;
  bool failed = false;
  for (int round = 0; round < kRounds; ++round) {
    double d, p;
    // Rounds 0, 2 and 4 run direct first, rounds 1 and 3 perform first, so neither side always
    // gains from what the other has warmed up.
    if (round % 2 == 0) {
      d = direct();
      p = perform();
    } else {
      p = perform();
      d = direct();
    }
    // A -1 would win every later minimum, so one failed run spoils the best times for good. The
    // flag remembers it and keeps the ratio from being printed.
    if (d < 0 || p < 0) failed = true;
    best_direct = std::min(best_direct, d);
    best_perform = std::min(best_perform, p);
  }
  if (failed) {
    std::printf("perform_overhead: failed=1\n");
    return 0;
  }
  // A ratio above 1 is the extra cost of the full operation: 510 ms against 500 ms prints as
  // 1.020.
  std::printf("perform_overhead: ratio=%.3f perform_ms=%.1f direct_ms=%.1f package_mib=%.1f\n",
              best_perform / best_direct, best_perform, best_direct,
              static_cast<double>(release.package_size()) / (1 << 20));
  return 0;
}
