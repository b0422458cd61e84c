// Native hot apply in Debian's Chromium behind the DevTools front, through
// the manager's own DevTools client: the fixture site's settings chunks in
// both layouts (tests/support/theme_site/settings/), over a fake settings
// store that the cases read back. The probe per layout, its cache and the
// candidates it passes over, the failures' texts, the third of five writes
// throwing, and a theme applied and undone. One browser serves every case:
// they run as one test, in one process.
#include "engines/theme/native/hot.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engines/theme/cdp/targets.hpp"
#include "tests/support/async_runner.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/chromium.hpp"
#include "tests/support/devtools_front.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/native_configs.hpp"
#include "tests/support/scratch.hpp"

namespace morva_theme_engine {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using morva::json::Json;
using morva::testing::Chromium;
using morva::testing::DevToolsFront;
using morva::testing::LogCapture;
using morva::testing::LoopbackResource;
using morva::testing::LoopbackServer;

// Root of the fixture pages; the paths below it become the URL paths under /settings/.
const fs::path kSettingsSite = fs::path(morva::testing::built::theme_site) / "settings";

class NativeHot : public ::testing::Test {
 protected:
  // Routes the regular files below kSettingsSite under the same relative path, with forward
  // slashes, so a file at assets/index-B707.js is served as /settings/assets/index-B707.js. The
  // routes are in place before a case opens its first window.
  NativeHot() {
    for (const auto& entry : fs::recursive_directory_iterator(kSettingsSite)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = fs::relative(entry.path(), kSettingsSite).generic_string();
      LoopbackResource resource = LoopbackResource::from_file(entry.path());
      // Whatever is not .html goes out as JavaScript, because a browser refuses to run a module
      // script that arrives with another kind of type.
      resource.headers.emplace_back(
          "Content-Type", name.ends_with(".html") ? "text/html; charset=utf-8" : "text/javascript; charset=utf-8");
      server_.route("/settings/" + name, resource);
    }
  }

  // A window of the layout, its store starting from `settings`, and a
  // session of the manager's client on it.
  struct Window {
    // The DevTools id of the page, which ties the window opened through Chromium to the entry in
    // the manager's target list.
    std::string target;
    std::optional<CdpSession> session;
  };
  // Opens the page with the start settings as percent-encoded compact JSON in the query, waits for
  // its modules, then connects the client to the target with the same id. The default is an empty
  // store. A failed wait or connection is recorded as a test failure, and the window is returned
  // either way.
  Window open(const std::string& layout, const Json& settings = Json::object()) {
    Window window;
    window.target = chromium_.open_window(server_.http_url("/settings/layout-" + layout + ".html") +
                                          "?settings=" + url_encode(morva::json::compact(settings)));
    // The module scripts have run once the entry has marked the page.
    if (layout != "none") {
      // Polls up to 500 times, 10 ms apart, so about five seconds at the least before giving up;
      // the returned boolean then fails the expectation instead of hanging the run.
      EXPECT_TRUE(chromium_.evaluate(window.target, R"((async () => {
        for (let i = 0; i < 500 && !document.documentElement.dataset.fixtureLayout; i++)
          await new Promise((done) => setTimeout(done, 10));
        return !!document.documentElement.dataset.fixtureLayout;
      })())"));
    }
    // The lambda captures by reference and is called in place. Its closure lives until the end of
    // this full expression, so the captures stay valid while run drives the coroutine to its
    // result.
    window.session = runner_.run([&]() -> asio::awaitable<std::optional<CdpSession>> {
      auto targets = co_await list_page_targets(front_.port());
      if (!targets) co_return std::nullopt;
      for (const TargetInfo& target : *targets) {
        // The browser may list other pages too, so the window is picked by id and not by position.
        if (target.id != window.target) continue;
        auto session = co_await cdp_connect(target, front_.port());
        if (session) co_return std::move(*session);
      }
      co_return std::nullopt;
    }());
    // EXPECT and not ASSERT, since an ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(window.session) << "no session on " << layout;
    return window;
  }
  // Ends the session before the page it is attached to goes away. The reset leaves the optional
  // empty, so the window no longer holds a closed session.
  void close(Window& window) {
    if (window.session) cdp_close(*window.session);
    window.session.reset();
    chromium_.close_window(window.target);
  }

  // Percent-encodes byte by byte, so a multi-byte UTF-8 character becomes several escapes. For
  // example {} becomes %7B%7D. The loop variable is unsigned because std::isalnum is undefined for
  // negative values other than EOF.
  static std::string url_encode(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
      if (std::isalnum(c)) {
        out += static_cast<char>(c);
      } else {
        // Two digits with a leading zero: a line feed must become %0A, not %A.
        out += fmt::format("%{:02X}", c);
      }
    }
    return out;
  }

  // "ok" or the failure's display text.
  template <class T>
  static std::string text(const Expected<T, ThemeEngineError>& outcome) {
    return outcome ? std::string("ok") : outcome.error().to_string();
  }
  // Gives only success or the error text. Which adapter was chosen, and from where, shows in the
  // log and is read with adapter_line.
  std::string select(const Window& window, std::optional<std::string> hint) {
    return text(runner_.run(select_settings_adapter(*window.session, std::move(hint))));
  }
  Expected<NativeSettingsSnapshot, ThemeEngineError> read(const Window& window) {
    return runner_.run(read_appearance_settings(*window.session));
  }
  // The hint goes to the probe that a write runs when the page has no access object yet; read has
  // no such parameter because it does not probe.
  std::string write(const Window& window, const SettingList& entries, std::optional<std::string> hint = {}) {
    return text(runner_.run(write_appearance_settings(*window.session, entries, std::move(hint))));
  }
  // Reads the page through the test's own browser connection and not through the session under
  // test, so a mistake in the client cannot hide itself here.
  Json store(const Window& window) { return chromium_.evaluate(window.target, "window.__fixtureSettings.store"); }
  // splice(0) empties the list while returning it, so a call yields the requests made since the
  // previous call.
  Json requests(const Window& window) {
    return chromium_.evaluate(window.target, "window.__fixtureSettings.requests.splice(0)");
  }
  // The last adapter line of the log.
  std::string adapter_line() const {
    // The log keeps growing over all the windows of the run, so later matches overwrite earlier
    // ones and the newest selection wins.
    std::string last;
    for (const std::string& line : log_.lines())
      if (line.contains("native settings adapter selected")) last = line;
    // Needs a selection to have been logged. With no match the string is empty, find returns npos
    // and substr throws std::out_of_range.
    return last.substr(last.find("adapter="));
  }
  // A running total since the server started, so callers compare two readings and do not expect a
  // fixed number.
  size_t script_fetches() const {
    size_t count = 0;
    for (const auto& request : server_.requests())
      if (request.path.ends_with(".js")) ++count;
    return count;
  }

  void probes_each_layout();
  void reports_what_it_cannot_use();
  void writes_in_order_and_stops_at_a_throw();
  void applies_and_undoes_a_theme();

  // The order of these members matters: the scratch directory supplies the paths of the server and
  // the browser, and the front needs the browser's port. Destruction runs the other way, so the
  // directory goes after everything that uses it.
  morva::testing::ScratchDir scratch_;
  LogCapture log_;
  LoopbackServer server_{scratch_.path() / "site"};
  Chromium chromium_{scratch_.path() / "chromium"};
  DevToolsFront front_{chromium_.port()};
  morva::testing::AsyncRunner runner_;
};

// Checks through the log line which adapter and which script address a selection ends with, first
// by probing the page and then from the access object that the probe leaves there.
void NativeHot::probes_each_layout() {
  const std::string base = server_.http_url("/settings/assets/");
  const struct {
    std::string layout;
    std::optional<std::string> hint;
    std::string line;
  } rows[] = {
      // The lazy chunk, past the one whose import fails.
      {"715", std::nullopt, "adapter=26.715 version_hint=unknown source=" + base + "setting-storage-Dq7Zt1.js"},
      {"715", "26.710.3", "adapter=26.715 version_hint=26.710.3 source=" + base + "setting-storage-Dq7Zt1.js"},
      // The entry bundle, past a write function alone, functions without an
      // export clause and a bundle that fails to import.
      {"707", "26.710.3", "adapter=26.707 version_hint=26.710.3 source=" + base + "index-B707.js"},
      {"707", std::nullopt, "adapter=26.707 version_hint=unknown source=" + base + "index-B707.js"},
  };
  // A fresh window for each row, since an access object left from the row before would answer in
  // place of the probe.
  for (const auto& row : rows) {
    Window window = open(row.layout);
    EXPECT_EQ(select(window, row.hint), "ok") << row.layout;
    EXPECT_EQ(adapter_line(), row.line);
    // Then from the access object, with no fetch.
    const size_t fetched = script_fetches();
    // The hint now prefers 26.715 on both layouts. On the 707 layout the logged adapter must still
    // be 26.707, because it describes the object found and not the preference.
    EXPECT_EQ(select(window, "26.715"), "ok");
    // Rebuilds the expected line from the row: "adapter=" is 8 characters and the version after it
    // 6, and "source=" is 7. Only version_hint differs, for example adapter=26.707
    // version_hint=26.715 with the address of index-B707.js.
    EXPECT_EQ(adapter_line(), "adapter=" + row.line.substr(8, 6) +
                                  " version_hint=26.715 source=" + row.line.substr(row.line.find("source=") + 7));
    EXPECT_EQ(script_fetches(), fetched);
    // Runs the probe script itself, because the cached flag is part of its answer and not of the
    // log line.
    const Json cached = chromium_.evaluate(window.target, settings_probe_script(std::nullopt));
    EXPECT_EQ(cached["cached"], true);
    close(window);
  }
  // An access object without its adapter and address.
  Window window = open("none");
  // The comma expression makes the evaluation return 0 and not the object with its functions. This
  // page has no settings module to find, so a successful selection can only come from the planted
  // object.
  chromium_.evaluate(window.target, "window.__jxoThemeSettingsV1 = {read() {}, write() {}}, 0");
  EXPECT_EQ(select(window, std::nullopt), "ok");
  EXPECT_EQ(adapter_line(), "adapter=cached-unknown version_hint=unknown source=cached");
  close(window);
}

// Covers a page with no usable module, then answers of the wrong shape fed straight into the
// outcome reader.
void NativeHot::reports_what_it_cannot_use() {
  Window window = open("none");
  // The adapters are listed with the preferred one first; without a hint that is 26.715. The label
  // 定位设置接口 marks the probe as the step that failed.
  EXPECT_EQ(select(window, std::nullopt),
            "cdp: hot-import-unsupported: 定位设置接口: settings module not found (adapters 26.715, 26.707; 1 chunks "
            "scanned)");
  // A hint of 26.707 turns the order of the two adapters round.
  EXPECT_EQ(select(window, "26.707"),
            "cdp: hot-import-unsupported: 定位设置接口: settings module not found (adapters 26.707, 26.715; 1 chunks "
            "scanned)");
  // An empty snapshot still gives five entries, all null, so the write does probe and fails there.
  // The rest of the message is pinned by the two checks above.
  EXPECT_TRUE(write(window, snapshot_to_setting_values({}))
                  .starts_with("cdp: hot-import-unsupported: 定位设置接口: settings module not found"));
  // A read does not look for the module itself; a selection or a write has to come first on the
  // page.
  EXPECT_EQ(text(read(window)), "cdp: hot-import-unsupported: 读取外观设置: api not initialized");
  // An empty list evaluates nothing: no probe, which would fail here.
  EXPECT_EQ(write(window, {}), "ok");
  EXPECT_EQ(requests(window), Json::array());

  // Answers that are no outcome, or not an ok one.
  const struct {
    // Three kinds of failure are told apart: an answer that cannot be read carries the label and a
    // parse message, an ok of false adds hot-import-unsupported before the label, and a rejected
    // promise is reported as a renderer failure with no label. Fields such as cached and checked
    // may hold any type.
    std::string script;
    std::string failure;
  } answers[] = {
      {"(async () => ({values: {}}))()", "cdp: 读取外观设置: 结果解析失败: missing field `ok`"},
      {"(async () => ({ok: 1}))()", "cdp: 读取外观设置: 结果解析失败: invalid type: integer `1`, expected a boolean"},
      {"(async () => ({ok: true, values: [1]}))()",
       "cdp: 读取外观设置: 结果解析失败: invalid type: sequence, expected a map"},
      {"(async () => undefined)()", "cdp: 读取外观设置: 结果解析失败: invalid type: null, expected struct JsOutcome"},
      {"(async () => ({ok: false}))()", "cdp: hot-import-unsupported: 读取外观设置: unknown"},
      {"(async () => ({ok: false, error: null}))()", "cdp: hot-import-unsupported: 读取外观设置: unknown"},
      {"(async () => ({ok: false, error: 'busy'}))()", "cdp: hot-import-unsupported: 读取外观设置: busy"},
      {"(async () => { throw new Error('gone'); })()", "cdp: renderer evaluation failed: Error: gone"},
      {"(async () => ({ok: true, cached: 'yes', checked: []}))()", "ok"},
  };
  for (const auto& row : answers) {
    const auto outcome = runner_.run(eval_js_outcome(*window.session, row.script, std::string(kReadLabel)));
    // Compares only as many characters as the row gives, so text that the browser appends, such as
    // a stack, does not matter.
    EXPECT_EQ(text(outcome).substr(0, row.failure.size()), row.failure) << row.script;
  }
  close(window);
}

void NativeHot::writes_in_order_and_stops_at_a_throw() {
  Window window = open("715");
  // Makes the fixture store throw for the third key of the plan.
  chromium_.evaluate(window.target, "window.__fixtureSettings.refuse = 'appearanceDarkCodeThemeId', 0");
  const SettingList plan = native_hot_settings_plan(morva::testing::sample_section());
  // ASSERT, because the entries are indexed below.
  ASSERT_EQ(plan.size(), 5u);
  EXPECT_EQ(write(window, plan),
            "cdp: hot-import-unsupported: 写入外观设置: appearanceDarkCodeThemeId: Error: store refused "
            "appearanceDarkCodeThemeId");
  // The two writes before the throw stay in the store: a write that fails part-way is not rolled
  // back.
  Json expected = Json::object();
  expected["appearanceDarkChromeTheme"] = plan[0].second;
  expected["appearanceLightChromeTheme"] = plan[1].second;
  EXPECT_EQ(store(window), expected);
  // The refused request was sent and is recorded, while the fourth and fifth settings were not
  // requested at all.
  EXPECT_EQ(requests(window),
            Json::array({"set-setting appearanceDarkChromeTheme", "set-setting appearanceLightChromeTheme",
                         "set-setting appearanceDarkCodeThemeId"}));
  // The page reloaded: the access object is gone and the probe finds the
  // module again.
  chromium_.reload(window.target);
  EXPECT_EQ(text(read(window)), "cdp: hot-import-unsupported: 读取外观设置: api not initialized");
  // The reload also dropped the refusal set on the page, so the same plan now goes through, with
  // the write doing its own probe.
  EXPECT_EQ(write(window, plan), "ok");
  close(window);
}

void NativeHot::applies_and_undoes_a_theme() {
  for (const std::string layout : {"715", "707"}) {
    // One managed setting is set, four are unset, and an unrelated one must come through both
    // writes untouched.
    Json start = Json::object();
    start["appearanceTheme"] = "dark";
    start["unrelated"] = Json::array({1, "two"});
    Window window = open(layout, start);
    // 26.709 prefers the 26.707 adapter, so on the 715 layout the selection has to fall back to
    // the other one.
    ASSERT_EQ(select(window, "26.709"), "ok");
    const auto before = read(window);
    ASSERT_TRUE(before) << before.error().to_string();
    NativeSettingsSnapshot only_theme;
    only_theme.appearance_theme = Json("dark");
    EXPECT_EQ(*before, only_theme);
    // Discards the requests of the read above, so that the count at the end starts with the first
    // write.
    requests(window);

    const SettingList plan = native_hot_settings_plan(morva::testing::sample_section());
    EXPECT_EQ(write(window, plan, "26.709"), "ok");
    const auto themed = read(window);
    ASSERT_TRUE(themed);
    EXPECT_EQ(themed->dark_chrome, plan[0].second);
    EXPECT_EQ(themed->light_chrome, plan[1].second);
    EXPECT_EQ(themed->dark_code_id, Json("one-dark"));
    EXPECT_EQ(themed->light_code_id, Json("one-light"));
    EXPECT_EQ(themed->appearance_theme, Json("system"));

    // Undo: the store holds exactly what it held, unset settings unset.
    EXPECT_EQ(write(window, snapshot_to_setting_values(*before), "26.709"), "ok");
    // Compares the whole store, so a setting written back as null must have been removed and not
    // kept with a null value.
    EXPECT_EQ(store(window), start) << layout;
    const auto after = read(window);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *before);
    const Json seen = requests(window);
    // Twenty is four passes of five: indexes 0 to 4 are the theme's writes, 5 to 9 a read, 10 to
    // 14 the undo and 15 to 19 the last read. Undo uses the same order as apply, with
    // appearanceTheme last.
    ASSERT_EQ(seen.size(), 20u);
    EXPECT_EQ(seen[0], "set-setting appearanceDarkChromeTheme");
    EXPECT_EQ(seen[4], "set-setting appearanceTheme");
    EXPECT_EQ(seen[5], "get-setting appearanceTheme");
    EXPECT_EQ(seen[10], "set-setting appearanceDarkChromeTheme");
    EXPECT_EQ(seen[14], "set-setting appearanceTheme");
    close(window);
  }
}

// The steps return void, so an ASSERT that fails ends its own step and the following ones still
// run.
TEST_F(NativeHot, ReadsAndWritesTheAppsSettingsLive) {
  probes_each_layout();
  reports_what_it_cannot_use();
  writes_in_order_and_stops_at_a_throw();
  applies_and_undoes_a_theme();
}

}  // namespace
}  // namespace morva_theme_engine
