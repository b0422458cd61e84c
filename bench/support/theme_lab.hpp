#pragma once
// The theme benchmarks' bench: the fixture site's app window served on
// loopback, Debian's Chromium behind the DevTools front (the app's endpoint
// as the daemon meets it), a theme daemon with its channels, and the
// timing of applies. The benchmark is given the fixture site's folder as
// MORVA_THEME_SITE.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "bench/support/limit_theme.hpp"
#include "engines/theme/cdp/session.hpp"
#include "engines/theme/cdp/targets.hpp"
#include "engines/theme/inject/daemon.hpp"
#include "engines/theme/inject/payload.hpp"
#include "tests/support/async_runner.hpp"
#include "tests/support/chromium.hpp"
#include "tests/support/devtools_front.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/scratch.hpp"

namespace morva::bench {

namespace fs = std::filesystem;

// A theme of a few rules.
inline void write_small_theme(const fs::path& dir, const std::string& id) {
  fs::create_directories(dir);
  std::ofstream(dir / "theme.json") << fmt::format(R"({{"schemaVersion":2,"id":"{}"}})", id);
  std::ofstream(dir / "theme.css") << ":root { --vyt-accent: #3a7; }\n.app-shell-left-panel { color: #eee; }\n";
}

class ThemeLab {
 public:
  ThemeLab() {
    const fs::path site = MORVA_THEME_SITE;
    for (const auto& [name, type] : {std::pair{"app.html", "text/html; charset=utf-8"},
                                     {"bridge.js", "text/javascript; charset=utf-8"},
                                     {"fixture.css", "text/css; charset=utf-8"}}) {
      testing::LoopbackResource file = testing::LoopbackResource::from_file(site / name);
      file.headers.emplace_back("Content-Type", type);
      server_.route(std::string("/") + name, file);
    }
  }

  fs::path folder(const std::string& name) const { return scratch_.path() / name; }
  std::string open_window() { return chromium_.open_window(server_.http_url("/app.html?appVersion=26.715.3")); }
  testing::Chromium& chromium() { return chromium_; }
  testing::AsyncRunner& runner() { return runner_; }
  uint16_t port() const { return front_.port(); }
  // The target as the daemon lists it.
  morva_theme_engine::TargetInfo target(const std::string& id) const {
    return {id, "Fixture window", "app://-/app.html", "page", front_.ws_url(id)};
  }

  // Starts the daemon on the front.
  void start_daemon(morva_theme_engine::DaemonTimings timings = {}) {
    auto [themes, receiver] = morva_engine::make_latest_channel<morva_theme_engine::ThemeFolder>(std::nullopt);
    auto [sender, status] = morva_engine::make_latest_channel<morva_theme_engine::DaemonStatus>({});
    themes_.emplace(std::move(themes));
    status_.emplace(std::move(status));
    boost::asio::co_spawn(runner_.executor(),
                          morva_theme_engine::theme_daemon_run(port(), std::move(receiver), std::move(sender), timings),
                          boost::asio::detached);
  }
  void stop_daemon() {
    themes_.reset();
    while (status_->current().running) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void send(const fs::path& folder) { themes_->send(folder); }
  morva_theme_engine::DaemonStatus status() const { return status_->current(); }
  // Polls the status until it confirms `id` as the theme session does.
  bool confirmed(const std::string& id, std::chrono::seconds patience = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto now = status();
      if (now.themeId == id && now.connectedTargets > 0 && !now.lastError) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // The stamp the window's runtime reports.
  std::string stamp_in(const std::string& window) {
    const auto stamp = chromium_.evaluate(window, std::string(morva_theme_engine::STAMP_PROBE_SCRIPT));
    return stamp.is_string() ? stamp.get<std::string>() : std::string();
  }

 private:
  testing::ScratchDir scratch_;
  testing::LoopbackServer server_{scratch_.path() / "site"};
  testing::Chromium chromium_{scratch_.path() / "chromium"};
  testing::DevToolsFront front_{chromium_.port()};
  testing::AsyncRunner runner_;
  std::optional<morva_theme_engine::ThemeSender> themes_;
  std::optional<morva_theme_engine::StatusReceiver> status_;
};

struct ApplyFigures {
  double ms = 0;       // send to a confirmed status and the stamp read back
  double bare_ms = 0;  // one Runtime.evaluate of the same script through the front
  bool ok = true;
};

// The two themes sent in turn to one window, each apply timed from the
// send; then the second theme's script evaluated bare in the same window.
inline ApplyFigures measure_apply(ThemeLab& lab, const fs::path (&themes)[2], int runs) {
  namespace asio = boost::asio;
  using namespace morva_theme_engine;
  ApplyFigures figures;
  std::optional<ThemePayload> payloads[2];
  for (int i = 0; i < 2; ++i) {
    auto built = build_payload_from_dir(themes[i]);
    if (!built) return {0, 0, false};
    payloads[i] = std::move(*built);
  }
  const std::string window = lab.open_window();
  lab.start_daemon();
  figures.ms = 1e18;
  for (int run = 0; run < runs; ++run) {
    const ThemePayload& payload = *payloads[run % 2];
    const auto start = std::chrono::steady_clock::now();
    lab.send(themes[run % 2]);
    figures.ok = figures.ok && lab.confirmed(payload.theme.id);
    while (figures.ok && lab.stamp_in(window) != payload.stamp)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    figures.ms = std::min(figures.ms,
                          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  lab.stop_daemon();
  figures.bare_ms = 1e18;
  const TargetInfo target = lab.target(window);
  for (int run = 0; run < runs; ++run) {
    const double ms = lab.runner().run([&]() -> asio::awaitable<double> {
      auto session = co_await cdp_connect(target, lab.port());
      if (!session) co_return -1.0;
      const auto start = std::chrono::steady_clock::now();
      const auto value = co_await cdp_evaluate(*session, payloads[run % 2]->script);
      const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      cdp_close(*session);
      co_return value ? took : -1.0;
    }());
    figures.ok = figures.ok && ms >= 0;
    if (ms >= 0) figures.bare_ms = std::min(figures.bare_ms, ms);
  }
  return figures;
}

}  // namespace morva::bench
