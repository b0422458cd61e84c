// The runner's size limits: on captured output and on the progress probe.
#include "engines/common/process.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"

namespace morva_engine {
namespace {

using namespace std::chrono_literals;
using morva::testing::ScratchDir;

Command shell(const std::string& script) { return Command{"/bin/sh", {"-c", script}, kCreateNoWindow, {}, {}, {}}; }

ProcessLimits capture_limit(size_t max) {
  ProcessLimits limits{std::nullopt, 60s};
  limits.max_capture = max;
  return limits;
}

TEST(RunnerLimits, OutputPastTheCaptureLimitEndsTheChildOneBytePastIt) {
  struct Case {
    std::string script;
    size_t max;
    size_t kept;
    bool exceeded;
  };
  const Case cases[] = {
      {"printf 12345", 5, 5, false},
      {"printf 123456", 5, 6, true},
      {"head -c 3000000 /dev/zero; exit 3", 1'000'000, 1'000'001, true},
      // Never ends by itself: only the limit ends it.
      {"yes", 8 * 1024 * 1024, 8 * 1024 * 1024 + 1, true},
  };
  for (const auto& c : cases) {
    const auto out = run_with_watchdog(shell(c.script), capture_limit(c.max));
    ASSERT_TRUE(out) << c.script << ": " << out.error().to_string();
    EXPECT_EQ(out->std_out.size(), c.kept) << c.script;
    EXPECT_EQ(out->limit_exceeded, c.exceeded) << c.script;
    if (!c.exceeded) {
      EXPECT_EQ(out->status, 0u) << c.script;
    }
  }
}

TEST(RunnerLimits, AProbeValuePastItsLimitEndsTheChild) {
  ScratchDir dir;
  const auto file = dir / "growing";
  uint64_t reported = 0;
  ProcessLimits limits{120s, 3600s};
  limits.max_progress = 100'000;
  const auto probe = [&] {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    return ec ? uint64_t{0} : static_cast<uint64_t>(size);
  };
  const auto out = run_with_progress_watchdog(
      shell("while true; do head -c 4096 /dev/zero >> '" + file.string() + "'; sleep 0.01; done"), limits, nullptr,
      probe, [&](uint64_t v) { reported = v; });
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_TRUE(out->limit_exceeded);
  EXPECT_LE(reported, 100'000u) << "the value past the limit is not reported as progress";
  EXPECT_GT(probe(), 100'000u);

  // At the limit exactly nothing happens.
  limits.max_progress = 5;
  const auto at_limit = run_with_progress_watchdog(shell("exit 0"), limits, nullptr, [] { return uint64_t{5}; }, {});
  ASSERT_TRUE(at_limit);
  EXPECT_FALSE(at_limit->limit_exceeded);
}

}  // namespace
}  // namespace morva_engine
