// The DevTools session against a scripted WebSocket peer: ids, replies in any
// order and late, error replies, evaluation results, the peer's close, and
// the session's own close.
#include "engines/theme/cdp/session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "tests/engines/theme/cdp/scripted_peers.hpp"
#include "tests/support/async_runner.hpp"
#include "tests/support/eventually.hpp"

namespace morva_theme_engine {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using morva::json::Json;
using testing::ScriptedHttpPeer;
using testing::ScriptedWsPeer;
using testing::WsPeerConnection;

// The URL carries the peer's port, and callers pass the same port to cdp_connect. The two must
// agree: the last check of OpeningFailuresTable shows a mismatch being refused.
TargetInfo target_at(const ScriptedWsPeer& peer) { return {"P", "Morva", "app://-/index.html", "page", peer.url()}; }

CdpTimings short_commands() {
  CdpTimings timings;
  // Only the wait for a command's reply is shortened; opening the socket keeps its default limit.
  timings.command = 300ms;
  return timings;
}

// A reply must repeat this number, since the session matches replies to commands by id and not by
// arrival.
uint64_t id_of(const Json& command) { return command["id"].get<uint64_t>(); }

std::string text_of(const Expected<Json, ThemeEngineError>& outcome) {
  // A JSON string keeps its quotes here, so a result "own" reads as "own" with quotes and cannot
  // be mistaken for an error's text.
  return outcome ? morva::json::compact(*outcome) : outcome.error().to_string();
}

TEST(CdpSession, NumbersCommandsFromOneAndSendsTheStandardUpgradeOnly) {
  ScriptedWsPeer peer([](WsPeerConnection& c, const Json& command) {
    // Echo returns its params; the enable commands that cdp_connect sends get an empty object,
    // without which the session would not open.
    c.reply(id_of(command), command["method"] == "Echo" ? command["params"] : Json::object());
  });
  morva::testing::AsyncRunner runner;
  // Built outside the coroutine: g++ 12 cannot build an initializer list in one.
  const Json params = Json{{"a", 1}};
  // The lambda is called on the spot and the coroutine uses its captures by reference. That holds
  // because run returns only with the coroutine's result, while the closure and the locals are
  // still alive.
  const std::string echoed = runner.run([&]() -> asio::awaitable<std::string> {
    auto session = co_await cdp_connect(target_at(peer), peer.port());
    if (!session) co_return session.error().to_string();
    const auto answer = co_await cdp_send(*session, "Echo", params);
    co_return text_of(answer);
  }());
  EXPECT_EQ(echoed, R"({"a":1})");
  const auto commands = peer.commands();
  // Two enables from cdp_connect and then Echo, so the first command of a caller has id 3.
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(morva::json::compact(commands[0]), R"({"id":1,"method":"Runtime.enable","params":{}})");
  EXPECT_EQ(morva::json::compact(commands[1]), R"({"id":2,"method":"Page.enable","params":{}})");
  EXPECT_EQ(id_of(commands[2]), 3u);
  ASSERT_EQ(peer.upgrades().size(), 1u);
  const auto headers = peer.upgrades()[0];
  // The peer stores header names in lower case, so they must be looked up that way.
  EXPECT_FALSE(headers.contains("origin"));
  EXPECT_FALSE(headers.contains("user-agent"));
  EXPECT_EQ(headers.at("host"), "127.0.0.1:" + std::to_string(peer.port()));
}

TEST(CdpSession, RepliesAndEvaluationsTable) {
  // The script answers each Test command with the reply text its params name.
  ScriptedWsPeer peer([](WsPeerConnection& c, const Json& command) {
    // The enables must succeed before any row can run, so everything but an evaluation gets an
    // empty result.
    if (command["method"] != "Runtime.evaluate") return c.reply(id_of(command), Json::object());
    const std::string reply = command["params"]["expression"].get<std::string>();
    std::string text = reply;
    // The id is known only when the command arrives, so rows write $ID for it: the first row's
    // evaluation has id 3 and gets {"id":3,...}. The digits put in never contain $ID, so the loop
    // ends.
    for (size_t at = text.find("$ID"); at != std::string::npos; at = text.find("$ID"))
      text.replace(at, 3, std::to_string(id_of(command)));
    // An event has no id. It goes out ahead of each reply, so the session must pass over it and
    // keep waiting.
    c.send(R"({"method":"Runtime.consoleAPICalled","params":{}})");
    c.send(text);
  });
  const struct {
    std::string reply;
    // The text the outcome must begin with. An error member counts even when it is null; a missing
    // message becomes "?", and a code that is a fraction or too large for a signed 64-bit number
    // becomes 0. An exception's description goes before its text, but a description that is not a
    // string gives the unknown text without falling back. A repeated `title` is refused, while a
    // repeated name such as `other` keeps its last value.
    std::string want;
  } rows[] = {
      {R"({"id":$ID,"result":{"result":{"type":"number","value":7}}})", "7"},
      {R"({"id":$ID,"result":{"result":{"type":"undefined"}}})", "null"},
      {R"({"id":$ID})", "null"},
      {R"({"id":$ID,"error":{"message":"Not found","code":-32000}})", "cdp: Not found (-32000)"},
      {R"({"id":$ID,"error":{"code":1.5}})", "cdp: ? (0)"},
      {R"({"id":$ID,"error":{"message":"big","code":18446744073709551615}})", "cdp: big (0)"},
      {R"({"id":$ID,"error":null})", "cdp: ? (0)"},
      {R"({"id":$ID,"result":{"exceptionDetails":{"text":"Uncaught","exception":{"description":"Error: x"}}}})",
       "cdp: renderer evaluation failed: Error: x"},
      {R"({"id":$ID,"result":{"exceptionDetails":{"text":"Uncaught"}}})", "cdp: renderer evaluation failed: Uncaught"},
      {R"({"id":$ID,"result":{"exceptionDetails":{"text":"Uncaught","exception":{"description":5}}}})",
       "cdp: renderer evaluation failed: unknown renderer exception"},
      {R"({"id":$ID,"result":{"exceptionDetails":{}}})", "cdp: renderer evaluation failed: unknown renderer exception"},
      {R"({"id":$ID,"result":{"result":{"value":{"title":"a","title":"b"}}}})",
       "cdp: probe parse failed: duplicate field `title`"},
      {R"({"id":$ID,"result":{"result":{"value":{"other":1,"other":2}}}})", R"({"other":2})"},
  };
  morva::testing::AsyncRunner runner;
  runner.run([&]() -> asio::awaitable<void> {
    auto session = co_await cdp_connect(target_at(peer), peer.port());
    // The ASSERT macros leave by a plain return, which a coroutine may not contain, so the check
    // is an EXPECT followed by co_return.
    EXPECT_TRUE(session);
    if (!session) co_return;
    // All rows share one session, so each error row also shows that a failed evaluation leaves the
    // session usable for the next.
    for (const auto& row : rows) {
      const auto value = co_await cdp_evaluate(*session, row.reply);
      const std::string got = text_of(value);
      // Only the beginning is compared, as the parse failure may carry more detail after the
      // quoted part.
      EXPECT_TRUE(got.starts_with(row.want)) << row.reply << " gave " << got;
    }
  }());
}

TEST(CdpSession, ALateReplyIsIgnoredAndTheNextCommandGetsItsOwn) {
  // The id of the unanswered Slow command. The script alone touches it, on the peer's thread.
  std::optional<uint64_t> held;
  ScriptedWsPeer peer([&held](WsPeerConnection& c, const Json& command) {
    if (command["method"] == "Slow") {
      held = id_of(command);
      return;
    }
    // The enables come before Slow, so nothing is held yet and they get only their own reply. When
    // Next arrives with id 4, the reply to id 3 goes out first on the same connection, so the
    // session reads the stale one before the right one.
    if (held) c.reply(*held, Json("late"));
    c.reply(id_of(command), Json("own"));
  });
  morva::testing::AsyncRunner runner;
  const auto got = runner.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto session = co_await cdp_connect(target_at(peer), peer.port(), short_commands());
    if (!session) co_return std::vector<std::string>{session.error().to_string()};
    const auto slow = co_await cdp_send(*session, "Slow", Json::object());
    const auto next = co_await cdp_send(*session, "Next", Json::object());
    co_return std::vector<std::string>{text_of(slow), text_of(next)};
  }());
  // The time-out fails just the one command. Were the late reply matched by order, the second
  // entry would be "late".
  EXPECT_EQ(got, (std::vector<std::string>{"cdp: CDP command timed out: Slow", R"("own")"}));
}

TEST(CdpSession, TwoEvaluationsAtOnceGetTheirOwnReplies) {
  // The first is answered only after the second arrives, second first.
  std::vector<uint64_t> waiting;
  ScriptedWsPeer peer([&waiting](WsPeerConnection& c, const Json& command) {
    if (command["method"] != "Runtime.evaluate") return c.reply(id_of(command), Json::object());
    waiting.push_back(id_of(command));
    if (waiting.size() < 2) return;
    // With ids 3 and 4 waiting, the reply to 4 is sent before the reply to 3. Each value names its
    // id, so the two answers can be told apart.
    for (auto it = waiting.rbegin(); it != waiting.rend(); ++it)
      c.reply(*it, Json{{"result", {{"value", "answer to " + std::to_string(*it)}}}});
    waiting.clear();
  });
  morva::testing::AsyncRunner runner;
  const auto got = runner.run([&]() -> asio::awaitable<std::vector<std::string>> {
    using namespace asio::experimental::awaitable_operators;
    auto session = co_await cdp_connect(target_at(peer), peer.port());
    if (!session) co_return std::vector<std::string>{session.error().to_string()};
    auto first = cdp_evaluate(*session, "1");
    auto second = cdp_evaluate(*session, "2");
    // Both evaluations must be in flight together. Awaiting one and then the other would leave the
    // peer holding the first until its time-out, since it answers only once two have arrived.
    const auto [a, b] = co_await (std::move(first) && std::move(second));
    co_return std::vector<std::string>{text_of(a), text_of(b)};
  }());
  ASSERT_EQ(got.size(), 2u);
  // Which evaluation takes the lower id is left open, so the test asks for two different answers
  // and not for a fixed order.
  EXPECT_NE(got[0], got[1]);
  EXPECT_TRUE(got[0].starts_with(R"("answer to )")) << got[0];
  EXPECT_TRUE(got[1].starts_with(R"("answer to )")) << got[1];
}

TEST(CdpSession, ThePeersCloseFailsTheWaitingCommandThenEveryLaterOne) {
  ScriptedWsPeer peer([](WsPeerConnection& c, const Json& command) {
    // The peer sends a close frame in place of a reply, so Bye is still waiting when the socket
    // closes.
    if (command["method"] == "Bye") return c.close();
    c.reply(id_of(command), Json::object());
  });
  morva::testing::AsyncRunner runner;
  const auto got = runner.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto session = co_await cdp_connect(target_at(peer), peer.port());
    if (!session) co_return std::vector<std::string>{session.error().to_string()};
    const auto waiting = co_await cdp_send(*session, "Bye", Json::object());
    // The session must already count as closed when the waiting command fails, not at some later
    // turn.
    const bool closed = cdp_is_closed(*session);
    const auto later = co_await cdp_send(*session, "After", Json::object());
    co_return std::vector<std::string>{text_of(waiting), closed ? "closed" : "open", text_of(later)};
  }());
  // The texts differ on purpose of the check: a command caught by the close reports the socket,
  // while one sent afterwards is turned away because the session is closed.
  EXPECT_EQ(got, (std::vector<std::string>{"cdp: CDP socket closed", "closed", "cdp: CDP session is closed"}));
  // The three are Runtime.enable, Page.enable and Bye.
  EXPECT_EQ(peer.commands().size(), 3u) << "the later command never reached the socket";
}

TEST(CdpSession, CloseSendsACloseFrameAndMayComeAfterTheWriterEnded) {
  ScriptedWsPeer peer([](WsPeerConnection& c, const Json& command) {
    if (command["method"] == "Drop") return c.drop();
    c.reply(id_of(command), Json::object());
  });
  morva::testing::AsyncRunner runner;
  // An orderly close: the peer receives the close frame.
  runner.run([&]() -> asio::awaitable<void> {
    auto session = co_await cdp_connect(target_at(peer), peer.port());
    EXPECT_TRUE(session);
    if (!session) co_return;
    // cdp_close is not awaited. The session counts as closed and refuses commands at once, while
    // the peer sees the close frame a little later, hence the polling below.
    cdp_close(*session);
    EXPECT_TRUE(cdp_is_closed(*session));
    const auto after = co_await cdp_send(*session, "After", Json::object());
    EXPECT_EQ(text_of(after), "cdp: CDP session is closed");
  }());
  EXPECT_TRUE(morva::testing::eventually([&] { return peer.close_frames() == 1; }));
  // The peer drops the connection: the writer's close fails and it ends;
  // closing again afterwards is harmless.
  runner.run([&]() -> asio::awaitable<void> {
    auto session = co_await cdp_connect(target_at(peer), peer.port());
    EXPECT_TRUE(session);
    if (!session) co_return;
    // The peer cuts the TCP connection without a close frame, and the waiting command fails with
    // the same text as after an orderly close.
    const auto dropped = co_await cdp_send(*session, "Drop", Json::object());
    EXPECT_EQ(text_of(dropped), "cdp: CDP socket closed");
    cdp_close(*session);
    cdp_close(*session);
    EXPECT_TRUE(cdp_is_closed(*session));
  }());
  // One connection ended by the close frame and one by the drop. The peer serves them one after
  // the other and counts each when its reading stops.
  EXPECT_TRUE(morva::testing::eventually([&] { return peer.ended() == 2; }));
  // Nothing of either session is left: no task, no waiting command.
  EXPECT_TRUE(morva::testing::eventually([] { return cdp_counts().sessions == 0 && cdp_counts().pending == 0; }));
}

TEST(CdpSession, OpeningFailuresTable) {
  morva::testing::AsyncRunner runner;
  // Gives "open" on success, so an opening that should have failed shows up in the comparison. The
  // inner coroutine refers to these by-value parameters, which live until run returns.
  const auto open = [&](TargetInfo target, uint16_t port, CdpTimings timings = {}) {
    return runner.run([&]() -> asio::awaitable<std::string> {
      auto session = co_await cdp_connect(target, port, timings);
      co_return session ? "open" : session.error().to_string();
    }());
  };
  // A refused port, a peer that is no WebSocket, one that never answers, one
  // whose enable fails, and an address the loopback rule refuses.
  uint16_t refused = 0;
  {
    ScriptedHttpPeer gone({});
    refused = gone.port();
  }
  const std::string refused_url = "ws://127.0.0.1:" + std::to_string(refused) + "/devtools/page/P";
  // URL and port agree, so the address rule lets the target through and the failure comes from the
  // connection itself.
  EXPECT_EQ(open({"P", "", "app://-/", "page", refused_url}, refused),
            "cdp: CDP WebSocket open failed: Connection refused");
  testing::ScriptedHttpPeer http({{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}});
  const std::string http_url = "ws://127.0.0.1:" + std::to_string(http.port()) + "/devtools/page/P";
  // The peer answers the upgrade with a 404. Only the beginning is compared, because what follows
  // describes the failed handshake.
  EXPECT_TRUE(
      open({"P", "", "app://-/", "page", http_url}, http.port()).starts_with("cdp: CDP WebSocket open failed: "));
  testing::ScriptedHttpPeer silent({{}, 0ms, false, true});
  CdpTimings shrunk;
  // The silent peer accepts the connection and reads the upgrade request, so only this limit can
  // end the wait for its answer.
  shrunk.ws_open = 50ms;
  const std::string silent_url = "ws://127.0.0.1:" + std::to_string(silent.port()) + "/devtools/page/P";
  EXPECT_EQ(open({"P", "", "app://-/", "page", silent_url}, silent.port(), shrunk),
            "cdp: CDP WebSocket open timed out");
  ScriptedWsPeer refusing([](WsPeerConnection& c, const Json& command) {
    // Every command gets an error, so an enable fails inside cdp_connect. Its message and code
    // reach the caller unchanged, without a prefix about opening.
    c.send(morva::json::compact(Json{{"id", id_of(command)}, {"error", {{"message", "no"}, {"code", 7}}}}));
  });
  EXPECT_EQ(open(target_at(refusing), refusing.port()), "cdp: no (7)");
  ScriptedWsPeer fine;
  // The peer is running and would answer, and its host is 127.0.0.1. The refusal comes from the
  // port: 9222 is not the one in the URL, so the rule covers the port as well as the host.
  EXPECT_EQ(open(target_at(fine), 9222), "cdp: rejected non-loopback CDP WebSocket URL: ws://127.0.0.1:" +
                                             std::to_string(fine.port()) + "/devtools/page/P");
}

}  // namespace
}  // namespace morva_theme_engine
