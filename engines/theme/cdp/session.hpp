#pragma once
// One DevTools Protocol session with one page target of the managed app: a
// WebSocket to the target's debugger address, a writer task and a reader
// task that own its two directions, and the request/reply machine that gives
// each command an id, waits a bounded time for the reply and turns the
// endpoint's error replies into texts. Opening a session enables the
// runtime and page domains ("Runtime.enable", "Page.enable"); evaluation is
// the one further method the system uses.
//
// A session may be moved between tasks and used from several at once.
// Dropping it lets the writer send what is queued and close the socket; the
// reader ends when the socket does, failing what still waits with "CDP
// socket closed". cdp_close first, then dropping, is the orderly end.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "engines/theme/cdp/targets.hpp"
#include "engines/theme/cdp/timings.hpp"
#include "engines/theme/error.hpp"

namespace morva_theme_engine {

namespace detail {
struct CdpLink;
}

class CdpSession {
 public:
  CdpSession(TargetInfo target, std::shared_ptr<detail::CdpLink> link);
  CdpSession(CdpSession&&) noexcept = default;
  CdpSession& operator=(CdpSession&& other) noexcept;
  CdpSession(const CdpSession&) = delete;
  CdpSession& operator=(const CdpSession&) = delete;
  ~CdpSession();

  // The target the session was opened for.
  TargetInfo target;

 private:
  friend std::shared_ptr<detail::CdpLink> shared_link(const CdpSession& session);
  void release();
  std::shared_ptr<detail::CdpLink> link_;
};

// Opens a session on the target's checked WebSocket address (the loopback
// rule's texts pass through), within the timings' open limit ("CDP
// WebSocket open timed out", "CDP WebSocket open failed: {}"), and enables
// the two domains (their command's error; the session is dropped first).
boost::asio::awaitable<Expected<CdpSession, ThemeEngineError>> cdp_connect(const TargetInfo& target, uint16_t port,
                                                                           const CdpTimings& timings = {});

// The reply's "result" (null when it has none). Fails with "CDP session is
// closed", "CDP socket closed", "CDP command timed out: {method}" or the
// endpoint's "{message} ({code})".
boost::asio::awaitable<Expected<morva::json::Json, ThemeEngineError>> cdp_send(const CdpSession& session,
                                                                               std::string_view method,
                                                                               morva::json::Json params);

// The expression's value as JSON (null when there is none), its promise
// awaited. Fails as cdp_send, or with "renderer evaluation failed: {}".
boost::asio::awaitable<Expected<morva::json::Json, ThemeEngineError>> cdp_evaluate(const CdpSession& session,
                                                                                   std::string_view expression);

// Marks the session closed and queues a close frame; does not wait.
void cdp_close(const CdpSession& session);
bool cdp_is_closed(const CdpSession& session);

// Sessions whose writer or reader still runs (or that are still held), and
// commands waiting for their reply, over the whole process.
struct CdpCounts {
  size_t sessions = 0;
  size_t pending = 0;
};
CdpCounts cdp_counts();

// ---- the messages, as the reader reads them ---------------------------------

// One reply to a command: its id and what the command yields, the reply's
// "result" or the error text.
struct CdpReply {
  uint64_t id = 0;
  Expected<morva::json::Json, std::string> outcome;
};

// A message of the endpoint read as a reply; nothing for events, texts that
// are not JSON and ids that are not non-negative integers. The probe's
// members may not be repeated in an evaluated value: such a reply yields
// "probe parse failed: {}" with the reader's message.
std::optional<CdpReply> read_cdp_reply(std::string_view text);

// An evaluation's value from the "Runtime.evaluate" result, or "renderer
// evaluation failed: {}" when the result holds "exceptionDetails".
Expected<morva::json::Json, std::string> evaluation_value(const morva::json::Json& result);

// The command message: {"id", "method", "params"}, compact.
std::string cdp_command_text(uint64_t id, std::string_view method, morva::json::Json params);

}  // namespace morva_theme_engine
