// The target list: its records, the candidates it gives, the loopback rule
// for WebSocket addresses and the pet-window test.
#include "engines/theme/cdp/targets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/engines/theme/cdp/scripted_peers.hpp"
#include "tests/support/async_runner.hpp"

namespace morva_theme_engine {
namespace {

using namespace std::chrono_literals;

// Every field but the address is fixed, so whatever the check answers can only come from the
// WebSocket address given.
TargetInfo with_ws(std::string ws) { return {"X", "", "app://-/index.html", "page", std::move(ws)}; }

// In these rows an address passes only with the ws scheme, a loopback host and an explicit port
// equal to the one asked for. What comes back is the parsed form, not the input: LOCALHOST turns
// lower case and 127.1 becomes 127.0.0.1. Errors quote the parsed form too, so port 80, the
// default for ws, drops out of the message.
TEST(CdpTargets, LoopbackRuleTable) {
  const struct {
    std::string url;
    std::string want;  // the normalised address, or the error's display
  } rows[] = {
      {"ws://127.0.0.1:9345/devtools/page/X", "ws://127.0.0.1:9345/devtools/page/X"},
      {"ws://localhost:9345/devtools/page/X", "ws://localhost:9345/devtools/page/X"},
      {"ws://LOCALHOST:9345/devtools/page/X", "ws://localhost:9345/devtools/page/X"},
      {"ws://127.1:9345/devtools/page/X", "ws://127.0.0.1:9345/devtools/page/X"},
      {"ws://[::1]:9345/devtools/page/X", "ws://[::1]:9345/devtools/page/X"},
      {"wss://127.0.0.1:9345/devtools/page/X",
       "cdp: rejected non-loopback CDP WebSocket URL: wss://127.0.0.1:9345/devtools/page/X"},
      {"ws://127.0.0.1:9222/devtools/page/X",
       "cdp: rejected non-loopback CDP WebSocket URL: ws://127.0.0.1:9222/devtools/page/X"},
      {"ws://127.0.0.1/devtools/page/X",
       "cdp: rejected non-loopback CDP WebSocket URL: ws://127.0.0.1/devtools/page/X"},
      {"ws://127.0.0.1:80/devtools/page/X",
       "cdp: rejected non-loopback CDP WebSocket URL: ws://127.0.0.1/devtools/page/X"},
      {"ws://192.168.1.5:9345/devtools/page/X",
       "cdp: rejected non-loopback CDP WebSocket URL: ws://192.168.1.5:9345/devtools/page/X"},
      {"ws://127.0.0.1.example:9345/x", "cdp: rejected non-loopback CDP WebSocket URL: ws://127.0.0.1.example:9345/x"},
      {"ws://user@127.0.0.1:9345/x", "ws://user@127.0.0.1:9345/x"},
      {"ws://127.0.0.1:99999/x", "cdp: invalid CDP WebSocket URL: not a valid absolute URL"},
      {"/devtools/page/X", "cdp: invalid CDP WebSocket URL: not a valid absolute URL"},
  };
  for (const auto& row : rows) {
    // Success and failure are folded into one string, which lets a single column hold either
    // outcome and makes a wrong message fail like a wrong address.
    const auto checked = check_loopback_ws_url(with_ws(row.url), kDevToolsPort);
    EXPECT_EQ(checked ? *checked : checked.error().to_string(), row.want) << row.url;
  }
}

TEST(CdpTargets, PetWindowTable) {
  const struct {
    std::string url;
    bool pet;
  } rows[] = {
      {"app://-/avatar-overlay", true},
      {"app://-/avatar-overlay/main?x=1", true},
      {"app://-/index.html?initialRoute=/avatar-overlay/main", true},
      {"app://-/index.html?initialRoute=%2Favatar-overlay%2Fmain", true},
      {"app://-/index.html?a=1&initialRoute=%2Favatar-overlay", true},
      {"app://-/index.html?initialRoute=/home", false},
      {"app://-/index.html?initialroute=/avatar-overlay", false},
      {"app://-/index.html", false},
      {"https://-/avatar-overlay", false},
      {"https://example.test/index.html?initialRoute=%2Favatar-overlay%2Fmain", false},
      {"not a url", false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_pet_target({"X", "", row.url, "page", ""}), row.pet) << row.url;
}

TEST(CdpTargets, CandidatesAreLoopbackAppPagesQueryFreeFirst) {
  const std::string ws = "ws://127.0.0.1:9345/devtools/page/";
  // Each record from frame to attached breaks one rule: the type, the page's scheme, the socket's
  // scheme, its port, its host, or having a socket address at all. The rest pass, listed so that
  // the result's order differs from theirs.
  const std::vector<TargetInfo> listed = {
      {"pet", "", "app://-/index.html?initialRoute=/avatar-overlay", "page", ws + "pet"},
      {"frame", "", "app://-/frame.html", "iframe", ws + "frame"},
      {"tools", "", "devtools://devtools/bundled/inspector.html", "page", ws + "tools"},
      {"secure", "", "app://-/a.html", "page", "wss://127.0.0.1:9345/devtools/page/secure"},
      {"other-port", "", "app://-/a.html", "page", "ws://127.0.0.1:9222/devtools/page/x"},
      {"private", "", "app://-/a.html", "page", "ws://192.168.1.5:9345/devtools/page/x"},
      {"attached", "", "app://-/a.html", "page", ""},
      {"main", "", "app://-/index.html", "page", ws + "main"},
      {"second", "", "app://-/index.html?window=2", "page", ws + "second"},
      {"third", "", "app://-/other.html", "page", ws + "third"},
  };
  std::vector<std::string> ids;
  for (const auto& target : candidate_targets(listed, kDevToolsPort)) ids.push_back(target.id);
  // Pages without a query come first, and each group keeps its listed order: main and third, then
  // pet and second. The pet window is still a candidate here, so callers must set it aside
  // themselves.
  EXPECT_EQ(ids, (std::vector<std::string>{"main", "third", "pet", "second"}));
}

// Unknown keys are ignored, even repeated, while a known key given twice is an error. A missing id
// reads as empty, but an explicit null is refused.
TEST(CdpTargets, ListRecordsTable) {
  const struct {
    std::string body;
    std::string want;  // the ids, or the error
  } rows[] = {
      {R"([{"id":"a","url":"u","extra":{"x":1},"extra":2},{}])", "a,"},
      {R"([])", ""},
      {R"([{"id":"a","id":"b"}])", "duplicate field `id`"},
      {R"([{"id":"a","webSocketDebuggerUrl":"x","webSocketDebuggerUrl":"y"}])",
       "duplicate field `webSocketDebuggerUrl`"},
      {R"([{"id":null}])", "invalid type: null"},
      {R"([{"title":5}])", "invalid type: integer `5`"},
      {R"([1])", "invalid type: integer `1`, expected struct TargetInfo"},
      {R"({"id":"a"})", "invalid type: map"},
      {"[", "syntax error"},
  };
  for (const auto& row : rows) {
    const auto parsed = parse_target_list(row.body);
    std::string got;
    if (parsed) {
      // Ids are joined with commas, so the records "a" and one without an id give "a,": the
      // trailing comma proves that the empty object was kept as a record.
      for (size_t i = 0; i < parsed->size(); ++i) got += (i ? "," : "") + (*parsed)[i].id;
    } else {
      got = parsed.error();
    }
    // Only the beginning is compared, which leaves the parser free to add details such as a
    // position after the expected words.
    EXPECT_TRUE(got.starts_with(row.want)) << row.body << " gave " << got;
  }
}

TEST(CdpTargets, ListingNamesItsStepInTheError) {
  morva::testing::AsyncRunner runner;
  // Runs the listing to its end on the runner and turns either outcome into text.
  const auto list = [&](uint16_t port, CdpTimings timings = {}) {
    const auto targets = runner.run(list_page_targets(port, timings));
    return targets ? fmt::format("{} targets", targets->size()) : targets.error().to_string();
  };
  // PORT stands in until a peer is bound, as its port is not known before then.
  const std::string body =
      R"([{"id":"a","type":"page","url":"app://-/","webSocketDebuggerUrl":"ws://127.0.0.1:PORT/devtools/page/a"}])";
  // The HTTP answer is complete, its one byte matching Content-Length, so the failure can only
  // come from parsing the body.
  testing::ScriptedHttpPeer bad({{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n{"}});
  EXPECT_TRUE(list(bad.port()).starts_with("cdp: target list parse failed: ")) << list(bad.port());
  testing::ScriptedHttpPeer silent({{}, 0ms, false, true});
  CdpTimings shrunk;
  // Shortened so that the peer that never answers costs the test 40 ms, not the default wait.
  shrunk.target_list = 40ms;
  EXPECT_EQ(list(silent.port(), shrunk), "cdp: target list failed: cdp: GET /json/list timed out");
  testing::ScriptedHttpPeer good({});
  std::string answer = body;
  answer.replace(answer.find("PORT"), 4, std::to_string(good.port()));
  // The answer names the peer's own port, so it can be scripted only after the peer exists.
  good.rescript(testing::ScriptedHttpPeer::ok(answer));
  EXPECT_EQ(list(good.port()), "1 targets");
  // An address that does not parse: no candidate.
  good.rescript(testing::ScriptedHttpPeer::ok(body));
  // The listing still succeeds: a record with an unusable address is dropped and does not fail the
  // whole list.
  EXPECT_EQ(list(good.port()), "0 targets");
}

}  // namespace
}  // namespace morva_theme_engine
