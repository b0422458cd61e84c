// The native theme's work on a 1 MiB config.toml, each against a baseline of
// the same run:
//   native_commit_1mib: the plan, the rewrite with its uniqueness check and
//     parser's word, the fingerprints and the commit check, against one
//     toml++ parse of the text;
//   tx_commit_1mib: begin, stage, replace and commit of the rewritten text in
//     a transaction, against three atomic writes of the same bytes (the
//     preimage, the staged copy and the config are written once each).
#include <toml++/toml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/support/best_time.hpp"
#include "engines/theme/native/commit.hpp"
#include "engines/theme/native/plan.hpp"
#include "platform/atomic_file.hpp"
#include "platform/whole_file.hpp"
#include "src/app/theme/theme_service.hpp"
#include "tests/support/native_configs.hpp"
#include "tests/support/scratch.hpp"

namespace {

using namespace morva_theme_engine;

constexpr int kRuns = 7;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "native_commit: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main() {
  morva::testing::IsolatedHome home;
  const std::string config = morva::testing::large_config(1 << 20);

  // The whole of the text work of one native change.
  const double commit_ms = morva::bench::best_ms(kRuns, [&] {
    const NativePlan plan = native_plan_from_theme(morva::testing::sample_section());
    const NativeText before(config);
    const auto staged = apply_native_plan(before, plan);
    if (!staged) fail(staged.error().to_string());
    if (auto verified = verify_native_commit(before, *staged, staged->text()); !verified)
      fail(verified.error().to_string());
  });
  const double parse_ms = morva::bench::best_ms(kRuns, [&] {
    try {
      const toml::table parsed = toml::parse(config);
      if (parsed.empty()) fail("the config parsed empty");
    } catch (const toml::parse_error& error) {
      fail(std::string(error.description()));
    }
  });
  std::printf("native_commit_1mib: ms=%.2f toml_parse_ms=%.2f ratio=%.2f\n", commit_ms, parse_ms, commit_ms / parse_ms);

  const auto paths = morva::native_theme_paths();
  const auto root = morva::native_theme_tx_dir();
  if (!paths || !root) fail("no data folder");
  const std::string staged =
      apply_native_plan(config, native_plan_from_theme(morva::testing::sample_section())).value();
  morva::ThemeStoreService store;
  morva::ThemeService service(store);
  // Each run starts from the original config, written before the clock starts.
  double tx_ms = 1e18;
  for (int run = 0; run < kRuns; ++run) {
    if (auto written = morva::platform::write_atomic(paths->config_path, config); !written) fail(written.error().text);
    const auto start = std::chrono::steady_clock::now();
    auto tx = service.begin_theme_transaction({.tx_root = *root,
                                               .config_path = paths->config_path,
                                               .operation = "apply",
                                               .theme_id = "bench",
                                               .previous_active_theme = std::nullopt,
                                               .was_morva_running = false});
    if (!tx) fail(tx.error().to_string());
    if (auto done = morva::stage_config(*tx, staged); !done) fail(done.error().to_string());
    if (auto done = morva::replace_config_file(paths->config_path, staged); !done) fail(done.error().to_string());
    if (auto done = morva::commit_theme_tx(std::move(*tx)); !done) fail(done.error().to_string());
    tx_ms =
        std::min(tx_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  const std::filesystem::path plain = home.root() / "plain.toml";
  const double write_ms = morva::bench::best_ms(kRuns, [&] {
    for (int i = 0; i < 3; ++i)
      if (auto written = morva::platform::write_atomic(plain, staged, {.backup = morva::platform::BackupStep::Skip});
          !written)
        fail(written.error().text);
  });
  std::printf("tx_commit_1mib: ms=%.2f write_ms=%.2f ratio=%.2f\n", tx_ms, write_ms, tx_ms / write_ms);
  return 0;
}
