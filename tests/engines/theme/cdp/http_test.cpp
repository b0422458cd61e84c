// The loopback HTTP client against a scripted peer: what it accepts, what it
// refuses and with which text, its limits at their edges, and its time-out.
#include "engines/theme/cdp/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "tests/engines/theme/cdp/scripted_peers.hpp"
#include "tests/support/async_runner.hpp"
#include "tests/support/eventually.hpp"

namespace morva_theme_engine {
namespace {

using namespace std::chrono_literals;
using testing::HttpScript;
using testing::ScriptedHttpPeer;

// The body, or the error's display text.
std::string get(morva::testing::AsyncRunner& runner, uint16_t port, std::chrono::milliseconds limit = 5s) {
  // Success and failure come back as one string, so a row can name either outcome. The errors
  // expected here begin with "cdp: ", which keeps them apart from the short bodies the peers send.
  const auto body = runner.run(http_get_with_timeout(port, "/json/list", limit));
  return body ? *body : body.error().to_string();
}

// A head of `size` bytes, its end not included: a 200 with a length of 2 and
// filler.
std::string head_of(size_t size) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Fill: ";
  // The fixed part is 44 bytes, so head_of(100) gets 56 filler bytes. `size` must be at least 44:
  // the subtraction is unsigned, and below that it wraps to a count that append refuses with an
  // exception.
  head.append(size - head.size(), 'f');
  return head;
}

TEST(LoopbackHttp, AnswersTable) {
  const struct {
    const char* name;
    // The inner braces fill pieces, pause and hold, in that order. `hold` is set where the client
    // must finish without the peer's close: a zero length, and the two over-limit rows, which must
    // be refused on the bytes already sent. Waiting for more would give the time-out text instead.
    HttpScript script;
    // A last Content-Length that does not parse is not replaced by an earlier good one: 2 then
    // "ten" counts as missing. 18446744073709551616 is 2^64, one more than 64 bits hold. A gzip
    // body with a length comes back as its raw bytes. The head limit leaves out the closing blank
    // line, so a head of exactly the limit must survive the pause before its end arrives.
    std::string want;
  } rows[] = {
      {"http/1.0", {{"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"}}, "ok"},
      {"204", {{"HTTP/1.1 204 No Content\r\n\r\n"}}, "cdp: GET /json/list: HTTP/1.1 204 No Content"},
      {"two spaces", {{"HTTP/1.1  200 OK\r\nContent-Length: 2\r\n\r\nok"}}, "cdp: GET /json/list: HTTP/1.1  200 OK"},
      {"no status", {{"\r\n\r\n"}}, "cdp: GET /json/list: "},
      {"any case", {{"HTTP/1.1 200 OK\r\ncOnTeNt-LeNgTh:  +2 \r\n\r\nok"}}, "ok"},
      {"gzip, chunked",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: 2\r\n\r\nok"}},
       "cdp: GET /json/list: unsupported chunked response"},
      {"gzip alone", {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\nok"}}, "ok"},
      {"gzip without length",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nok"}},
       "cdp: GET /json/list: missing Content-Length"},
      {"later length wins", {{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\nContent-Length: 2\r\n\r\nok"}}, "ok"},
      {"ten",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: ten\r\n\r\nok"}},
       "cdp: GET /json/list: missing Content-Length"},
      {"negative",
       {{"HTTP/1.1 200 OK\r\nContent-Length: -2\r\n\r\nok"}},
       "cdp: GET /json/list: missing Content-Length"},
      {"overflow",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\nok"}},
       "cdp: GET /json/list: missing Content-Length"},
      {"no length then close", {{"HTTP/1.1 200 OK\r\n\r\nbody"}}, "cdp: GET /json/list: missing Content-Length"},
      {"zero length", {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, 0ms, true}, ""},
      {"surplus", {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA"}}, "ok"},
      {"body in pieces", {{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nab", "cd", "ef"}, 20ms}, "abcdef"},
      {"end split over reads", {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r", "\nok"}, 20ms}, "ok"},
      {"closed mid-head", {{"HTTP/1.1 200 OK\r\nContent-"}}, "cdp: GET /json/list: connection closed mid-header"},
      {"closed mid-body",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}},
       "cdp: GET /json/list: connection closed mid-body"},
      {"head at its limit", {{head_of(kHttpHeadLimit), "\r\n\r\nok"}, 30ms}, "ok"},
      {"head past its limit",
       {{head_of(kHttpHeadLimit + 1)}, 0ms, true},
       "cdp: GET /json/list: oversized response header"},
      {"body past its limit",
       {{fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", kHttpBodyLimit + 1)}, 0ms, true},
       "cdp: GET /json/list: oversized response body"},
  };
  morva::testing::AsyncRunner runner;
  for (const auto& row : rows) {
    // A new peer for each row, on a port of its own. Its destructor joins the serving thread
    // before the next row starts.
    ScriptedHttpPeer peer(row.script);
    EXPECT_EQ(get(runner, peer.port()), row.want) << row.name;
  }
}

TEST(LoopbackHttp, SendsTheRequestLineHostAndCloseOnly) {
  ScriptedHttpPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
  morva::testing::AsyncRunner runner;
  ASSERT_EQ(get(runner, peer.port()), "ok");
  // The peer records a request before it sends the first piece, so once the body has arrived the
  // request is there and no waiting is needed.
  ASSERT_EQ(peer.requests().size(), 1u);
  // The whole text is compared, so one more header, or the same headers in another order, fails
  // here.
  EXPECT_EQ(peer.requests()[0],
            fmt::format("GET /json/list HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", peer.port()));
}

TEST(LoopbackHttp, ABodyAtItsLimitIsReadWhole) {
  std::string body(kHttpBodyLimit, 'b');
  // Exactly the limit is accepted; the table above refuses the limit plus one from the head alone.
  ScriptedHttpPeer peer({{fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", kHttpBodyLimit), body}});
  morva::testing::AsyncRunner runner;
  const auto got = runner.run(http_get_loopback(peer.port(), "/json/list"));
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->size(), kHttpBodyLimit);
}

TEST(LoopbackHttp, SilenceTimesOutAndDropsTheConnection) {
  // No pieces, no pause, no hold, but silent: the peer reads the request and then waits for the
  // client to leave.
  ScriptedHttpPeer peer({{}, 0ms, false, true});
  morva::testing::AsyncRunner runner;
  EXPECT_EQ(get(runner, peer.port(), 50ms), "cdp: GET /json/list timed out");
  // The peer notices the drop on its own thread, which may be after the client has already
  // returned, so the count is polled.
  EXPECT_TRUE(morva::testing::eventually([&] { return peer.dropped() == 1; }));
}

TEST(LoopbackHttp, NamesTheRefusedConnection) {
  uint16_t port = 0;
  {
    // The system picks a free port for this peer, and leaving the block closes its listener, so a
    // connection to that port is refused.
    ScriptedHttpPeer gone({});
    port = gone.port();
  }
  morva::testing::AsyncRunner runner;
  EXPECT_EQ(get(runner, port), fmt::format("cdp: connect 127.0.0.1:{}: Connection refused", port));
}

TEST(LoopbackHttp, VersionProbeIsTrueOnlyForATextMember) {
  const struct {
    std::string answer;
    // One of the two members is enough if it is a string. A number, a null, an array that merely
    // contains the name, and a body that is no JSON all give false.
    bool up;
  } rows[] = {
      {R"({"Browser":"Chrome/156","webSocketDebuggerUrl":"ws://127.0.0.1:1/devtools/browser/x"})", true},
      {R"({"Browser":"Chrome/156"})", true},
      {R"({"webSocketDebuggerUrl":"ws://x"})", true},
      {R"({"Browser":1,"webSocketDebuggerUrl":null})", false},
      {R"(["Browser"])", false},
      {"not json", false},
  };
  morva::testing::AsyncRunner runner;
  for (const auto& row : rows) {
    ScriptedHttpPeer peer(
        {{fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", row.answer.size(), row.answer)}});
    EXPECT_EQ(runner.run(cdp_browser_ws_url(peer.port())), row.up) << row.answer;
  }
  // A complete answer with another status than 200 is false as well, not an error the caller has
  // to handle.
  ScriptedHttpPeer missing({{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}});
  EXPECT_FALSE(runner.run(cdp_browser_ws_url(missing.port())));
  ScriptedHttpPeer silent({{}, 0ms, false, true});
  CdpTimings shrunk;
  // Only the probe's own limit is shortened, so the silent peer yields false after about 30 ms.
  shrunk.version = 30ms;
  EXPECT_FALSE(runner.run(cdp_browser_ws_url(silent.port(), shrunk)));
}

}  // namespace
}  // namespace morva_theme_engine
