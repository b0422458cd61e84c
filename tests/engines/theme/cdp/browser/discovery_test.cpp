// Verified renderer discovery against Debian's Chromium behind the DevTools
// front, which shows Chromium's pages as the app's app:// pages: the marker
// probe's verdicts, the candidates it proves, the avatar-overlay window it
// never connects to, and the final texts of its failures. One browser serves
// every case: the cases run as one test, in one process.
#include "engines/theme/cdp/discovery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/async_runner.hpp"
#include "tests/support/chromium.hpp"
#include "tests/support/devtools_front.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/scratch.hpp"

namespace morva_theme_engine {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using morva::json::Json;
using morva::testing::Chromium;
using morva::testing::DevToolsFront;
using morva::testing::LoopbackResource;
using morva::testing::LoopbackServer;

LoopbackResource page(const std::string& title, const std::string& body) {
  LoopbackResource resource = LoopbackResource::bytes("<!doctype html><title>" + title + "</title><body>" + body);
  resource.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  return resource;
}

// The app's shell: main surface, sidebar and main role.
const std::string kShell =
    R"(<main data-app-shell-main-surface></main><nav class="app-shell-left-panel"></nav><div role="main"></div>)";

class Discovery : public ::testing::Test {
 protected:
  Discovery() {
    server_.route("/index.html", page("Workspace", kShell));
    server_.route("/second.html", page("Second", kShell));
    server_.route("/shell-main.html",
                  page("Other", R"(<main class="main-surface"></main><nav class="app-shell-left-panel"></nav>)"
                                R"(<div role="main"></div>)"));
    server_.route("/no-sidebar.html",
                  page("Other", R"(<main class="main-surface"></main><div class="composer-surface-chrome"></div>)"));
    server_.route("/titled.html", page("Morva", ""));
    server_.route("/plain.html", page("Plain", "<p>no markers</p>"));
  }

  std::string at(const std::string& path) const { return server_.http_url(path); }

  static CdpTimings quick() {
    CdpTimings timings;
    timings.discovery_pause = 20ms;
    return timings;
  }

  // The accepted pages as "title href", or the error's display.
  std::vector<std::string> discover(std::chrono::milliseconds limit) {
    return runner_.run([&]() -> asio::awaitable<std::vector<std::string>> {
      auto found = co_await cdp_connect_verified_renderer(front_.port(), limit, quick());
      if (!found) co_return std::vector<std::string>{found.error().to_string()};
      std::vector<std::string> pages;
      for (const auto& renderer : *found) {
        pages.push_back(renderer.probe.title + " " + renderer.session.target.url);
        cdp_close(renderer.session);
      }
      co_return pages;
    }());
  }

  // The probe's verdict in a page, with `location` in its scope shadowed by
  // the given object when there is one.
  bool verdict(const std::string& target, const std::string& location = {}) {
    const std::string probe(RENDERER_PROBE_SCRIPT);
    const std::string expression = location.empty() ? probe : "((location) => (" + probe + "))(" + location + ")";
    return chromium_.evaluate(target, expression)["morva"].get<bool>();
  }

  void probe_verdicts();
  void failures();
  void proves_app_windows();

  morva::testing::ScratchDir scratch_;
  LoopbackServer server_{scratch_.path() / "site"};
  Chromium chromium_{scratch_.path() / "chromium"};
  DevToolsFront front_{chromium_.port()};
  morva::testing::AsyncRunner runner_;
};

void Discovery::probe_verdicts() {
  const std::string shell = chromium_.open_window(at("/shell-main.html"));
  const std::string no_sidebar = chromium_.open_window(at("/no-sidebar.html"));
  const std::string titled = chromium_.open_window(at("/titled.html"));
  const std::string plain = chromium_.open_window(at("/plain.html"));
  const std::string app = R"({protocol: "app:", href: "app://-/index.html"})";
  EXPECT_TRUE(verdict(shell)) << "shell, sidebar and main";
  EXPECT_FALSE(verdict(no_sidebar)) << "shell and composer without the sidebar";
  EXPECT_FALSE(verdict(titled)) << "titled Morva, but served over http";
  EXPECT_TRUE(verdict(titled, app)) << "titled Morva on app:";
  EXPECT_FALSE(verdict(plain, app)) << "app: alone";
  EXPECT_FALSE(verdict(no_sidebar, app)) << "the title says Other";
  // What the probe reports besides its verdict.
  const Json report = chromium_.evaluate(shell, std::string(RENDERER_PROBE_SCRIPT));
  EXPECT_EQ(report["title"], "Other");
  EXPECT_EQ(report["href"], at("/shell-main.html"));
  EXPECT_EQ(morva::json::compact(report["markers"]), R"({"shell":true,"sidebar":true,"composer":false,"main":true})");
  for (const auto& id : {shell, no_sidebar, titled, plain}) chromium_.close_window(id);
}

void Discovery::failures() {
  const std::string plain = chromium_.open_window(at("/plain.html"));
  const std::string titled = chromium_.open_window(at("/titled.html"));
  const std::string prefix = "cdp: no verified Morva renderer on 127.0.0.1:" + std::to_string(front_.port()) + ": ";
  // Only pages the probe refuses: a zero limit still runs one whole pass.
  const size_t before = front_.list_requests();
  EXPECT_EQ(discover(0ms), (std::vector<std::string>{prefix + "no page matched the Morva shell markers"}));
  EXPECT_EQ(front_.list_requests(), before + 1);
  // An earlier pass's failure is what the end reports.
  front_.drop_lists(1);
  EXPECT_EQ(discover(200ms),
            (std::vector<std::string>{prefix +
                                      "cdp: target list failed: cdp: GET /json/list: connection closed mid-header"}));
  // A list with a repeated member is unreadable as a whole.
  front_.set_extra_targets({R"({"id":"x","url":"app://-/a","url":"app://-/b"})"});
  EXPECT_EQ(discover(0ms), (std::vector<std::string>{prefix + "cdp: target list parse failed: duplicate field `url`"}));
  front_.set_extra_targets({});
  // The app not running.
  front_.quit();
  EXPECT_EQ(discover(100ms), (std::vector<std::string>{prefix + "cdp: target list failed: cdp: connect 127.0.0.1:" +
                                                       std::to_string(front_.port()) + ": Connection refused"}));
  front_.come_back();
  chromium_.close_window(plain);
  chromium_.close_window(titled);
}

void Discovery::proves_app_windows() {
  const std::string main = chromium_.open_window(at("/index.html"));
  const std::string pet = chromium_.open_window(at("/index.html?initialRoute=/avatar-overlay/main"));
  const std::string second = chromium_.open_window(at("/second.html?window=2"));
  const std::string plain = chromium_.open_window(at("/plain.html"));
  // Targets that are never candidates, beside the real ones.
  const std::string ws = front_.ws_url("");
  front_.set_extra_targets({
      R"({"id":"frame","type":"iframe","url":"app://-/frame.html","webSocketDebuggerUrl":")" + ws + R"(frame"})",
      R"({"id":"tools","type":"page","url":"devtools://devtools/bundled/inspector.html","webSocketDebuggerUrl":")" +
          ws + R"(tools"})",
      R"({"id":"secure","type":"page","url":"app://-/s.html","webSocketDebuggerUrl":"wss://127.0.0.1:)" +
          std::to_string(front_.port()) + R"(/devtools/page/secure"})",
      R"({"id":"other","type":"page","url":"app://-/o.html","webSocketDebuggerUrl":"ws://127.0.0.1:9222/devtools/page/other"})",
      R"({"id":"private","type":"page","url":"app://-/p.html","webSocketDebuggerUrl":"ws://192.168.1.5:)" +
          std::to_string(front_.port()) + R"(/devtools/page/private"})",
      R"({"id":"attached","type":"page","url":"app://-/a.html"})",
  });
  const auto connections_before = front_.connections().size();
  EXPECT_EQ(discover(5s),
            (std::vector<std::string>{"Workspace app://-/index.html", "Second app://-/second.html?window=2"}));
  std::vector<std::string> connected = front_.connections();
  connected.erase(connected.begin(), connected.begin() + static_cast<ptrdiff_t>(connections_before));
  EXPECT_EQ(std::ranges::count(connected, pet), 0) << "the pet window is skipped before any connection";
  for (const char* never : {"frame", "tools", "secure", "other", "private", "attached"})
    EXPECT_EQ(std::ranges::count(connected, std::string(never)), 0) << never;
  EXPECT_EQ(std::ranges::count(connected, plain), 1) << "probed and let go";
  // A window whose WebSocket cannot be opened is passed over; the others
  // are still proved.
  front_.set_extra_targets({});
  front_.set_refused_targets({main});
  EXPECT_EQ(discover(5s), (std::vector<std::string>{"Second app://-/second.html?window=2"}));
  front_.set_refused_targets({});
  for (const auto& id : {main, pet, second, plain}) chromium_.close_window(id);
}

TEST_F(Discovery, Cases) {
  {
    SCOPED_TRACE("the probe reads the shell markers, and the title only from app:");
    probe_verdicts();
  }
  {
    SCOPED_TRACE("failures name their last error in full");
    failures();
  }
  {
    SCOPED_TRACE("every app window is proved, the pet never connected to");
    proves_app_windows();
  }
}

}  // namespace
}  // namespace morva_theme_engine
