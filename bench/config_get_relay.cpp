// morva_config_get with a relay key saved and the skill files unchanged
// (each of the 32 read and compared, none written) against the same get
// without a key, on a hand-written config.toml of the tests' corpus (the
// sides in turns, each one's best of twenty-five):
//   config_get_relay: ms=X bare_ms=Y ratio=R
#include <cstdio>
#include <optional>
#include <string>

#include "base/log.hpp"
#include "bench/support/best_time.hpp"
#include "src/app/config/config_editor.hpp"
#include "tests/support/config_fixtures.hpp"
#include "tests/support/scratch.hpp"

namespace fs = std::filesystem;

int main() {
  morva::log::set_target_min_level("morva_app_manager_lib", morva::log::Level::Warn);
  morva::testing::ScratchDir scratch;
  const auto editor_at = [](const fs::path& folder) {
    return morva::ConfigEditor(morva::ConfigHome{[folder] { return std::optional<fs::path>(folder); }});
  };
  const fs::path relay_home = scratch.path() / "relay", bare_home = scratch.path() / "bare";
  const std::string config = morva::testing::config_corpus().front().text;
  for (const fs::path& home : {relay_home, bare_home}) morva::testing::write_file(home / "config.toml", config);
  const morva::ConfigEditor relay = editor_at(relay_home), bare = editor_at(bare_home);
  if (!relay.set_image_generation("sk-bench", "", "https://img.example/v1", false)) {
    std::fprintf(stderr, "config_get_relay: the relay could not be saved\n");
    return 1;
  }

  bool ok = true;
  const auto with_key = [&] {
    const auto view = relay.view(false);
    ok = ok && view && view->image_generation_api_key_configured;
  };
  const auto without = [&] {
    const auto view = bare.view(false);
    ok = ok && view && !view->image_generation_api_key_configured;
  };
  const auto [relay_ms, bare_ms] = morva::bench::best_ms_in_turns(25, with_key, without);
  if (!ok) {
    std::fprintf(stderr, "config_get_relay: a get failed\n");
    return 1;
  }
  std::printf("config_get_relay: ms=%.3f bare_ms=%.3f ratio=%.2f\n", relay_ms, bare_ms, relay_ms / bare_ms);
  return 0;
}
