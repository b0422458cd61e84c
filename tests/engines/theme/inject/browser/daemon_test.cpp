// The theme daemon keeping Debian's Chromium themed behind the DevTools
// front, which shows the fixture site's pages as the app's app:// windows:
// payloads built by the real builder from the fixture themes, cleaning,
// pet windows, reloads, new windows, theme switches, a theme that does not
// build, a failed cycle, the app quitting and coming back, and the end. One
// browser and one daemon serve every case: they run as one test, in order.
#include "engines/theme/inject/daemon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/theme/inject/payload.hpp"
#include "tests/engines/theme/inject/running_daemon.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/chromium.hpp"
#include "tests/support/devtools_front.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/scratch.hpp"

namespace morva_theme_engine {
namespace {

using namespace std::chrono_literals;
using morva::json::Json;
using morva::testing::Chromium;
using morva::testing::DevToolsFront;
using morva::testing::eventually;
using morva::testing::LogCapture;
using morva::testing::LoopbackResource;
using morva::testing::LoopbackServer;
using testing::RunningDaemon;

const fs::path kSite = morva::testing::built::theme_site;

// What the cleanup script's fallback covers, read from a page.
constexpr std::string_view kCoveredTraces = R"((() => {
  const root = document.documentElement;
  const count = (selector) => document.querySelectorAll(selector).length;
  return {
    rootClass: root.classList.contains("morva-theme-studio"),
    rootTheme: root.getAttribute("data-vyt-theme"),
    rootShell: root.getAttribute("data-vyt-shell"),
    compat: count("[data-vyt-main-surface-compat]"),
    mainSurfaces: count(".main-surface"),
    menuBars: count(".vyt-windows-menu-bar"),
    regions: count("[data-vyt-menu-region], [data-vyt-composer-overflow], [data-vyt-composer-mode]"),
    rootStyle: ["--vyt-windows-menu-height", "--vyt-windows-sidebar-padding-top", "--vyt-windows-main-padding-top",
                "--vyt-windows-sidebar-foreground", "--vyt-windows-main-foreground"]
                 .map((name) => root.style.getPropertyValue(name)).join("|"),
    layers: ["vyt-style", "vyt-chrome", "vyt-stage", "vyt-intro"].filter((id) => document.getElementById(id)),
    state: "__MORVA_THEME_STUDIO__" in window,
  };
})())";

LoopbackResource site_file(const std::string& name, const std::string& type) {
  LoopbackResource resource = LoopbackResource::from_file(kSite / name);
  resource.headers.emplace_back("Content-Type", type);
  return resource;
}

class Daemon : public ::testing::Test {
 protected:
  Daemon() {
    for (const char* page : {"app.html", "classic.html", "large.html"})
      server_.route(std::string("/") + page, site_file(page, "text/html; charset=utf-8"));
    for (const char* script : {"bridge.js", "fill.js"})
      server_.route(std::string("/") + script, site_file(script, "text/javascript; charset=utf-8"));
    server_.route("/fixture.css", site_file("fixture.css", "text/css; charset=utf-8"));
    LoopbackResource plain = LoopbackResource::bytes("<!doctype html><title>Plain</title><p>no markers</p>");
    plain.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    server_.route("/plain.html", plain);
    timings_.cycle = 50ms;
  }

  std::string at(const std::string& path) const { return server_.http_url(path); }

  // The stamp the page's runtime reports, if any.
  std::optional<std::string> stamp_in(const std::string& target) {
    const Json stamp = chromium_.evaluate(target, std::string(STAMP_PROBE_SCRIPT));
    if (!stamp.is_string()) return std::nullopt;
    return stamp.get<std::string>();
  }
  bool stamped(const std::vector<std::string>& targets, const std::optional<std::string>& stamp) {
    return eventually(
        [&] { return std::ranges::all_of(targets, [&](const auto& id) { return stamp_in(id) == stamp; }); }, 30s, 20ms);
  }
  std::string stamp_of(const fs::path& folder) {
    const auto payload = build_payload_from_dir(folder);
    EXPECT_TRUE(payload) << payload.error().to_string();
    return payload ? payload->stamp : std::string();
  }
  size_t connections_to(const std::string& target) const { return std::ranges::count(front_.connections(), target); }
  size_t log_lines_with(const std::string& fragment) const {
    return std::ranges::count_if(log_.lines(), [&](const std::string& line) { return line.contains(fragment); });
  }
  // The status after `cycles` more cycles.
  DaemonStatus after_cycles(int cycles) {
    DaemonStatus status;
    for (int i = 0; i < cycles; ++i) status = daemon_->await([](const DaemonStatus&) { return true; });
    return status;
  }
  static bool confirmed(const DaemonStatus& status, const std::string& id, uint64_t windows) {
    return status.themeId == id && status.connectedTargets == windows && !status.lastError;
  }

  // The cases, in the order they run.
 public:
  void cleans_at_start();
  void themes_the_main_windows();
  void follows_reloads_and_windows();
  void switches_and_refuses_themes();
  void clears_a_passing_failure();
  void waits_out_the_app();
  void ends_with_its_senders();
  void cleanup_fallback();

 protected:
  morva::testing::ScratchDir scratch_;
  LogCapture log_;
  LoopbackServer server_{scratch_.path() / "site"};
  Chromium chromium_{scratch_.path() / "chromium"};
  DevToolsFront front_{chromium_.port()};
  morva::testing::AsyncRunner runner_;
  DaemonTimings timings_;
  std::unique_ptr<RunningDaemon> daemon_;
  // The windows: the current shell, the classic one with its route in the
  // query, the avatar overlay and a page that is not the app's.
  std::string main_, classic_, pet_, plain_;
};

void Daemon::cleans_at_start() {
  main_ = chromium_.open_window(at("/app.html"));
  classic_ = chromium_.open_window(at("/classic.html?window=2"));
  pet_ = chromium_.open_window(at("/app.html?initialRoute=%2Favatar-overlay%2Fmain"));
  plain_ = chromium_.open_window(at("/plain.html"));
  // An earlier daemon's runtime in the main window; in the classic one a
  // state whose stamp is no text.
  chromium_.evaluate(main_, R"(window.__MORVA_THEME_STUDIO__ = {stamp: "0.1.0:old:000000000000",
      cleanup: () => { window.cleaned = (window.cleaned || 0) + 1; delete window.__MORVA_THEME_STUDIO__; return true; }};)");
  chromium_.evaluate(classic_,
                     R"(window.__MORVA_THEME_STUDIO__ = {stamp: 7, cleanup: () => { window.cleaned = 1; }};)");

  daemon_ = std::make_unique<RunningDaemon>(runner_, front_.port(), timings_);
  EXPECT_EQ(daemon_->await([](const DaemonStatus& s) { return s.running && s.connectedTargets == 2; }),
            (DaemonStatus{true, front_.port(), std::nullopt, std::nullopt, 2, std::nullopt}));
  after_cycles(2);
  EXPECT_EQ(chromium_.evaluate(main_, "[window.cleaned, window.__MORVA_THEME_STUDIO_DISABLED__]"),
            Json::parse("[1,true]"))
      << "the stamped window is cleaned once, by its runtime's own cleanup";
  EXPECT_EQ(chromium_.evaluate(classic_, "window.cleaned === undefined"), true) << "a stamp that is no text is none";

  // The window without a query is connected first; the pet is cleaned once
  // and set aside; the page that is not the app's is probed every cycle.
  const auto lines = log_.lines();
  const auto first =
      std::ranges::find_if(lines, [&](const auto& l) { return l.contains("connected target " + main_); });
  const auto second =
      std::ranges::find_if(lines, [&](const auto& l) { return l.contains("connected target " + classic_); });
  EXPECT_LT(first, second);
  EXPECT_EQ(log_lines_with("theme daemon excluded pet target " + pet_), 1u);
  EXPECT_EQ(chromium_.evaluate(pet_, "window.__MORVA_THEME_STUDIO_DISABLED__"), true);
  EXPECT_GE(connections_to(plain_), 3u);
  EXPECT_EQ(connections_to(main_), 1u);
}

void Daemon::themes_the_main_windows() {
  const std::string stamp = stamp_of(kSite / "themes" / "aurora");
  daemon_->send(kSite / "themes" / "aurora");
  EXPECT_EQ(daemon_->await([](const DaemonStatus& s) { return confirmed(s, "aurora", 2); }),
            (DaemonStatus{true, front_.port(), "aurora", stamp, 2, std::nullopt}));
  EXPECT_TRUE(stamped({main_, classic_}, stamp));
  EXPECT_TRUE(log_.contains("theme payload built id=aurora bytes="));
  after_cycles(2);
  EXPECT_EQ(stamp_in(pet_), std::nullopt) << "the pet never gets the payload";
  EXPECT_EQ(log_lines_with("theme daemon excluded pet target " + pet_), 1u);
  EXPECT_EQ(connections_to(main_), 1u) << "one session a window";
}

void Daemon::follows_reloads_and_windows() {
  const std::string stamp = *daemon_->current().stamp;
  // A reloaded page loses its runtime and gets it again, in the same session
  // unless a cycle met the page mid-navigation (a stamp probe failing, or the
  // target missing from that cycle's list): then the window is opened afresh
  // once, in the next cycle.
  const size_t sessions = connections_to(main_);
  chromium_.reload(main_);
  EXPECT_TRUE(stamped({main_}, stamp));
  after_cycles(2);
  EXPECT_LE(connections_to(main_), sessions + 1);
  // A new window joins; a closed one leaves.
  const std::string third = chromium_.open_window(at("/app.html?window=3"));
  EXPECT_TRUE(confirmed(daemon_->await([](const DaemonStatus& s) { return s.connectedTargets == 3; }), "aurora", 3));
  EXPECT_TRUE(stamped({third}, stamp));
  // A list taken while the window closes may still name it, and opening it
  // then fails; the next clean cycle clears that.
  chromium_.close_window(third);
  EXPECT_TRUE(confirmed(daemon_->await([](const DaemonStatus& s) { return s.connectedTargets == 2 && !s.lastError; }),
                        "aurora", 2));
}

void Daemon::switches_and_refuses_themes() {
  // Another theme: the same sessions compare every window with its stamp.
  const std::string ember = stamp_of(kSite / "themes" / "ember");
  const size_t sessions = connections_to(main_);
  daemon_->send(kSite / "themes" / "ember");
  daemon_->await([](const DaemonStatus& s) { return confirmed(s, "ember", 2); });
  EXPECT_TRUE(stamped({main_, classic_}, ember));
  EXPECT_EQ(connections_to(main_), sessions);

  // A folder that does not build: the windows are cleaned, and the status
  // keeps saying why for as long as that folder is the one to show.
  morva::testing::write_file(scratch_.path() / "broken" / "theme.json", R"({"schemaVersion": 2, "id": 5})");
  daemon_->send(scratch_.path() / "broken");
  const DaemonStatus refused = daemon_->await([](const DaemonStatus& s) { return !s.themeId; });
  ASSERT_TRUE(refused.lastError);
  EXPECT_TRUE(refused.lastError->starts_with("theme package: ")) << *refused.lastError;
  EXPECT_TRUE(log_.contains("theme payload build failed: " + *refused.lastError));
  EXPECT_TRUE(stamped({main_, classic_}, std::nullopt));
  EXPECT_EQ(after_cycles(3), refused);
}

void Daemon::clears_a_passing_failure() {
  const std::string stamp = stamp_of(kSite / "themes" / "aurora");
  daemon_->send(kSite / "themes" / "aurora");
  daemon_->await([](const DaemonStatus& s) { return confirmed(s, "aurora", 2); });
  EXPECT_TRUE(stamped({main_, classic_}, stamp));
  const size_t sessions = connections_to(main_);
  // One list request goes unanswered: that cycle closes every session and
  // reports it; the next one finds every window as it should be.
  front_.drop_lists(1);
  const DaemonStatus failed = daemon_->await([](const DaemonStatus& s) { return s.lastError.has_value(); });
  EXPECT_EQ(failed, (DaemonStatus{true, front_.port(), "aurora", stamp, 0,
                                  "cdp: target list failed: cdp: GET /json/list: connection closed mid-header"}));
  EXPECT_EQ(daemon_->await([](const DaemonStatus& s) { return !s.lastError; }),
            (DaemonStatus{true, front_.port(), "aurora", stamp, 2, std::nullopt}));
  EXPECT_EQ(connections_to(main_), sessions + 1) << "opened afresh after the failed cycle";
}

void Daemon::waits_out_the_app() {
  const std::string stamp = *daemon_->current().stamp;
  chromium_.kill();
  front_.quit();
  const std::string refused =
      "cdp: target list failed: cdp: connect 127.0.0.1:" + std::to_string(front_.port()) + ": Connection refused";
  EXPECT_EQ(daemon_->await([&](const DaemonStatus& s) { return s.lastError == refused; }),
            (DaemonStatus{true, front_.port(), "aurora", stamp, 0, refused}));
  EXPECT_EQ(after_cycles(2).lastError, refused);
  // Back: its windows are themed, and the error goes once a cycle finds
  // them as they should be.
  chromium_.restart();
  front_.set_upstream(chromium_.port());
  front_.come_back();
  main_ = chromium_.open_window(at("/app.html"));
  EXPECT_EQ(daemon_->await([](const DaemonStatus& s) { return !s.lastError && s.connectedTargets == 1; }),
            (DaemonStatus{true, front_.port(), "aurora", stamp, 1, std::nullopt}));
  EXPECT_TRUE(stamped({main_}, stamp));
}

void Daemon::ends_with_its_senders() {
  // The last sender goes while a cycle waits for its list: the cycle ends,
  // then the daemon, with its final status.
  front_.set_list_delay(300ms);
  const size_t lists = front_.list_requests();
  ASSERT_TRUE(eventually([&] { return front_.list_requests() > lists; }));
  daemon_->drop_sender();
  EXPECT_EQ(daemon_->await([](const DaemonStatus& s) { return !s.running; }),
            (DaemonStatus{false, front_.port(), std::nullopt, std::nullopt, 0, std::nullopt}));
  daemon_->wait_ended();
  front_.set_list_delay(0ms);
  // The renderers keep the theme.
  EXPECT_TRUE(stamp_in(main_).has_value());
}

void Daemon::cleanup_fallback() {
  const std::string window = chromium_.open_window(at("/app.html?appVersion=26.715.3"));
  const Json before = chromium_.evaluate(window, std::string(kCoveredTraces));
  const auto payload = build_payload_from_dir(kSite / "themes" / "aurora");
  ASSERT_TRUE(payload) << payload.error().to_string();
  chromium_.evaluate(window, payload->script);
  const Json themed = chromium_.evaluate(window, std::string(kCoveredTraces));
  EXPECT_NE(themed, before);
  EXPECT_EQ(themed["state"], true);
  // The runtime's state is gone; what the script knows of it is undone.
  chromium_.evaluate(window, "delete window.__MORVA_THEME_STUDIO__");
  EXPECT_EQ(chromium_.evaluate(window, std::string(CLEANUP_SCRIPT)), true);
  EXPECT_EQ(chromium_.evaluate(window, std::string(kCoveredTraces)), before);
  EXPECT_EQ(chromium_.evaluate(window, "window.__MORVA_THEME_STUDIO_DISABLED__"), true);
}

TEST_F(Daemon, Cases) {
  const std::vector<std::pair<const char*, void (Daemon::*)()>> cases = {
      {"started with no theme, it cleans what an earlier daemon left", &Daemon::cleans_at_start},
      {"a theme reaches every main window, never the pet", &Daemon::themes_the_main_windows},
      {"reloads and new windows are themed", &Daemon::follows_reloads_and_windows},
      {"another theme replaces it, a broken one cleans", &Daemon::switches_and_refuses_themes},
      {"a failed cycle is cleared by a clean one", &Daemon::clears_a_passing_failure},
      {"the app quits and comes back", &Daemon::waits_out_the_app},
      {"the daemon ends with its senders", &Daemon::ends_with_its_senders},
      {"the cleanup's fallback undoes what it covers", &Daemon::cleanup_fallback},
  };
  for (const auto& [name, run] : cases) {
    SCOPED_TRACE(name);
    (this->*run)();
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace morva_theme_engine
