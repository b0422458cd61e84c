// The theme commands against the app stand-in started with its debugging
// port (Debian's Chromium behind the DevTools front on the app's port):
//   theme_status      the whole status, against one probe of the endpoint
//                     in the same run (goal: ratio at most 3);
//   theme_try_on_live a native try-on (hot apply, stash, daemon hand-over,
//                     status), against a bare verified connect plus one
//                     evaluate on the same renderer (goal: ratio at most 2).
// Each figure is the best of its runs, the two sides taken in turns.
#include <cstdio>
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "bench/support/best_time.hpp"
#include "engines/theme/cdp/discovery.hpp"
#include "engines/theme/cdp/http.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/theme/try_on.hpp"
#include "src/app/win/engine_install_probe.hpp"
#include "tests/src/commands/theme_browser/debuggable_app.hpp"
#include "tests/support/async_runner.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/theme_packages.hpp"
#include "tests/support/theme_state.hpp"

namespace {

namespace asio = boost::asio;
namespace engine = morva_theme_engine;
using morva::json::Json;

}  // namespace

int main() {
  constexpr int kRuns = 15;
  morva::testing::IsolatedHome home;
  const std::filesystem::path store = home.data_dir() / "local-data" / "themes";
  morva::testing::write_file(
      store / "ember" / "theme.json",
      morva::testing::theme_manifest("ember", {{"morvaTheme", morva::testing::morva_theme_section()}}));
  morva::testing::write_file(store / "ember" / "theme.css", "body { --bench: 1; }");
  morva::testing::write_file(home.home() / ".morva" / "config.toml", "model = \"vqz-5\"\n");
  morva::testing::DebuggableApp app(home);
  app.start();

  morva::EngineInstallProbe probe;
  morva::ThemeStoreService themes;
  morva::NativeLaunchPeers peers;
  peers.probe = &probe;
  morva::ThemeService theme(themes, peers);
  morva::testing::AsyncRunner runner;
  const morva::AppSettings settings = morva::load_settings().settings;

  double status_ms = 1e18, probe_ms = 1e18, try_on_ms = 1e18, bare_ms = 1e18;
  bool ok = true;
  for (int i = 0; i < kRuns; ++i) {
    status_ms =
        std::min(status_ms, morva::bench::best_ms(1, [&] { runner.run(morva::theme_status(theme, settings)); }));
    probe_ms = std::min(probe_ms, morva::bench::best_ms(
                                      1, [&] { ok &= runner.run(engine::cdp_browser_ws_url(engine::kDevToolsPort)); }));
  }
  for (int i = 0; i < kRuns; ++i) {
    try_on_ms = std::min(try_on_ms, morva::bench::best_ms(1, [&] {
                           ok &= runner.run(morva::morva_theme_try_on(theme, "ember")).has_value();
                         }));
    bare_ms = std::min(bare_ms, morva::bench::best_ms(1, [&] {
                         ok &= runner.run([]() -> asio::awaitable<bool> {
                           auto found = co_await engine::cdp_connect_verified_renderer(engine::kDevToolsPort,
                                                                                       std::chrono::seconds(8));
                           if (!found) co_return false;
                           auto value = co_await engine::cdp_evaluate(found->front().session, "1");
                           for (const auto& renderer : *found) engine::cdp_close(renderer.session);
                           co_return value.has_value();
                         }());
                       }));
  }
  // The daemon ends before the runner that carries it: its channel closes.
  auto status = runner.run([&]() -> asio::awaitable<std::optional<engine::StatusReceiver>> {
    auto held = co_await theme.session().lock();
    held.session.theme_sender.reset();
    std::optional<engine::StatusReceiver> receiver = std::move(held.session.status_receiver);
    held.session.status_receiver.reset();
    co_return receiver;
  }());
  if (status) morva::testing::eventually([&] { return !status->has_senders(); }, std::chrono::seconds(30));
  std::printf("theme_status: ms=%.2f probe_ms=%.2f ratio=%.2f%s\n", status_ms, probe_ms, status_ms / probe_ms,
              ok ? "" : " failed=1");
  std::printf("theme_try_on_live: ms=%.2f bare_ms=%.2f ratio=%.2f%s\n", try_on_ms, bare_ms, try_on_ms / bare_ms,
              ok ? "" : " failed=1");
  return 0;
}
