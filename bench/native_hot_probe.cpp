// The settings probe's first run over a page of 30 loaded scripts in the
// 26.715 layout (the fixture site's settings store, 28 bundles and the entry
// naming its lazy setting-storage chunk), from a fresh page, against a bare
// evaluation that fetches the same 30 scripts in the page one after the
// other; and the cached probe on a page that holds the access object
// (goal: ratio at most 1.5).
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "bench/support/best_time.hpp"
#include "engines/theme/native/hot.hpp"
#include "tests/support/async_runner.hpp"
#include "tests/support/chromium.hpp"
#include "tests/support/devtools_front.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
namespace engine = morva_theme_engine;
using morva::testing::LoopbackResource;

// Browsers refuse a module script that doesn't come with a JavaScript content type, so the type is
// set explicitly on the response.
LoopbackResource typed(std::string body, const char* type) {
  LoopbackResource resource = LoopbackResource::bytes(std::move(body));
  resource.headers.emplace_back("Content-Type", type);
  return resource;
}

// A minified bundle of about 40 KB.
std::string bundle(int index) {
  std::string text;
  // The size is checked before each round, so the text ends a little over 40,000 bytes, and the
  // round with i = 0 always runs.
  for (int i = 0; text.size() < 40'000; ++i)
    text += fmt::format("function f{}_{}(e,t){{return e+t*{}}}const v{}_{}=[{},{},{}];", index, i, i, index, i, i,
                        index, i);
  // The export names the function of round 0, for example f7_0 for index 7, which exists whatever
  // the size limit is.
  return text + fmt::format("export{{f{}_0 as a}};", index);
}

}  // namespace

int main() {
  constexpr int kScripts = 30;
  morva::testing::ScratchDir scratch;
  morva::testing::LoopbackServer server(scratch.path() / "site");
  const fs::path site = fs::path(MORVA_THEME_SITE) / "settings";
  // A handler instead of a fixed resource: the fixture is read again for each request.
  server.route("/store.js", [&](const morva::testing::LoopbackRequest&) {
    LoopbackResource file = LoopbackResource::from_file(site / "store.js");
    file.headers.emplace_back("Content-Type", "text/javascript");
    return file;
  });
  std::string page = "<!doctype html><title>Probe</title><script src=\"store.js\"></script>";
  // The two scripts left out of this count are store.js, a classic script, and main.js; 28 + 2
  // gives the 30 that the result line reports.
  for (int i = 0; i < kScripts - 2; ++i) {
    server.route(fmt::format("/assets/vendor-{}.js", i), typed(bundle(i), "text/javascript"));
    page += fmt::format("<script type=\"module\" src=\"assets/vendor-{}.js\"></script>", i);
  }
  // The import sits in an arrow function that nothing here calls, so loading the page does not
  // load the chunk; its address appears only in this script's text. Index 99 keeps the names apart
  // from those of bundles 0 to 27.
  server.route("/assets/main.js",
               typed(bundle(99) + "const L=()=>import(\"./setting-storage-Bq1.js\");", "text/javascript"));
  page += "<script type=\"module\" src=\"assets/main.js\"></script>";
  // This address must match the import in main.js, which resolves against /assets/; the fixture
  // behind it has a different file name.
  server.route("/assets/setting-storage-Bq1.js", [&](const morva::testing::LoopbackRequest&) {
    LoopbackResource file = LoopbackResource::from_file(site / "assets" / "setting-storage-Dq7Zt1.js");
    file.headers.emplace_back("Content-Type", "text/javascript");
    return file;
  });
  server.route("/probe.html", typed(page, "text/html; charset=utf-8"));

  morva::testing::Chromium chromium(scratch.path() / "chromium");
  morva::testing::DevToolsFront front(chromium.port());
  morva::testing::AsyncRunner runner;
  const std::string target = chromium.open_window(server.http_url("/probe.html"));
  auto session = runner.run([&]() -> boost::asio::awaitable<std::optional<engine::CdpSession>> {
    auto connected = co_await engine::cdp_connect(
        engine::TargetInfo{target, "Probe", "app://-/probe.html", "page", front.ws_url(target)}, front.port());
    if (!connected) co_return std::nullopt;
    co_return std::move(*connected);
  }());
  if (!session) {
    std::printf("native_hot_probe: failed\n");
    return 1;
  }
  // Once a run fails, `ok` stays false and later runs skip their evaluation, so their times mean
  // nothing; the check further down keeps them from being printed.
  bool ok = true;
  // The reload gives each run a page without the results of the last one. It is part of the
  // measured time, here and in the bare fetch below, so both sides of the ratio carry it.
  const double first_ms = morva::bench::best_ms(7, [&] {
    chromium.reload(target);
    ok = ok && runner.run(engine::select_settings_adapter(*session, std::nullopt)).has_value();
  });
  // No reload here: it relies on the page as the last probe above left it, so it has to run before
  // the fetch runs, which reload the page.
  const double cached_ms = morva::bench::best_ms(
      9, [&] { ok = ok && runner.run(engine::select_settings_adapter(*session, std::nullopt)).has_value(); });
  // The same loaded addresses fetched one after the other, as bare as it goes.
  const std::string bare = R"((async () => {
    const seen = new Set();
    for (const entry of performance.getEntriesByType("resource")) seen.add(entry.name);
    for (const element of document.querySelectorAll("script[src]")) seen.add(element.src);
    let bytes = 0;
    for (const address of seen) if (address.includes(".js")) bytes += (await (await fetch(address)).text()).length;
    return bytes;
  })())";
  // The set drops addresses listed both as a resource and as a script element, and each fetch is
  // awaited before the next starts.
  const double fetch_ms = morva::bench::best_ms(7, [&] {
    chromium.reload(target);
    ok = ok && runner.run(engine::cdp_evaluate(*session, bare)).has_value();
  });
  if (!ok) {
    std::printf("native_hot_probe: failed\n");
    return 1;
  }
  engine::cdp_close(*session);
  // The ratio sets the first probe against the bare fetches, so 60 ms over 50 ms prints 1.20; the
  // cached time has no part in it.
  std::printf("%s\n",
              fmt::format("native_hot_probe: scripts={} ms={:.1f} cached_ms={:.2f} fetch_ms={:.1f} ratio={:.2f}",
                          kScripts, first_ms, cached_ms, fetch_ms, first_ms / fetch_ms)
                  .c_str());
  return 0;
}
