/*
 * Runs a command and reply protocol over one WebSocket per page. A session owns a link shared with
 * two detached tasks: the writer drains a queue of outgoing texts, and the reader matches replies
 * to waiting commands by id. A command gets its id and text off the strand, then on the strand
 * registers a slot, queues the text and sleeps on the slot's timer until the reader or the time
 * limit wakes it. Dropping the session closes the queue, the writer then closes the socket, and
 * the reader ends with it.
 */
#include "engines/theme/cdp/session.hpp"

#include <atomic>
#include <deque>
#include <limits>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "base/url.hpp"
#include "engines/common/ws/ws_client.hpp"
#include "engines/theme/cdp/devtools_json.hpp"

namespace morva_theme_engine {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using morva::json::Json;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kSessionClosed = "CDP session is closed";
constexpr std::string_view kSocketClosed = "CDP socket closed";

// Totals over all sessions in the process, reported by cdp_counts. Each change to a link's pending
// map is matched by a change to the second one.
std::atomic<size_t> live_links{0};
std::atomic<size_t> waiting_commands{0};

}  // namespace

namespace detail {

// What a session shares with its writer and reader tasks. Everything but the
// id counter and the closed flag is touched on the session's strand only.
struct CdpLink {
  using Strand = asio::strand<asio::any_io_executor>;

  // With `close` set the writer sends a close frame and ignores the text.
  struct Outgoing {
    bool close = false;
    std::string text;
  };

  // A command waiting for its reply: the timer is its time limit, cancelled
  // when the outcome arrives.
  struct Slot {
    explicit Slot(const Strand& strand) : timer(strand) {}
    // Still empty when the timer wait returns means no reply came, which is how a timeout is told
    // from an answer.
    std::optional<Expected<Json, std::string>> outcome;
    asio::steady_timer timer;
  };

  CdpLink(Strand s, std::unique_ptr<morva_engine::WsPlainStream> ws, std::chrono::milliseconds limit)
      : strand(std::move(s)), socket(std::move(ws)), command_limit(limit), wake(strand) {
    ++live_links;
  }
  // Commands still in the map when the link goes must leave the global count too.
  ~CdpLink() {
    --live_links;
    waiting_commands -= pending.size();
  }

  // Declared ahead of `wake`, which is built from it; members are initialised in declaration
  // order.
  Strand strand;
  std::unique_ptr<morva_engine::WsPlainStream> socket;
  const std::chrono::milliseconds command_limit;

  std::deque<Outgoing> queue;
  // A session still holds the queue's sending side.
  bool queue_open = true;
  bool writer_ended = false;
  // Used as a signal, not a clock: the writer waits on it with no real expiry, and cancelling it
  // means "look at the queue again".
  asio::steady_timer wake;
  std::unordered_map<uint64_t, std::shared_ptr<Slot>> pending;

  // Atomic because ids are taken, and `closed` is read and set, by callers outside the strand.
  std::atomic<uint64_t> next_id{1};
  std::atomic<bool> closed{false};

  // Must run on the strand. Cancelling when the writer is not waiting does nothing, and nothing is
  // lost, because the writer checks the queue before it sleeps.
  void push(Outgoing message) {
    queue.push_back(std::move(message));
    wake.cancel();
  }
};

}  // namespace detail

using detail::CdpLink;

std::shared_ptr<detail::CdpLink> shared_link(const CdpSession& session) { return session.link_; }

namespace {

// The only place that writes messages, one at a time, as a WebSocket stream allows just one write
// in flight.
asio::awaitable<void> cdp_writer_task(std::shared_ptr<CdpLink> link) {
  bool close_sent = false;
  while (true) {
    if (link->queue.empty()) {
      // Tested only when the queue is empty, so messages queued before the session was dropped are
      // still sent.
      if (!link->queue_open) break;
      link->wake.expires_at(asio::steady_timer::time_point::max());
      co_await link->wake.async_wait(kNoThrow);
      continue;
    }
    CdpLink::Outgoing next = std::move(link->queue.front());
    link->queue.pop_front();
    boost::system::error_code sent;
    if (next.close) {
      close_sent = true;
      std::tie(sent) = co_await link->socket->async_close(websocket::close_reason{}, kNoThrow);
    } else {
      std::tie(sent, std::ignore) = co_await link->socket->async_write(asio::buffer(next.text), kNoThrow);
    }
    // A failed send ends the writer and marks the link closed, so later commands are turned away
    // rather than queued with nobody to send them.
    if (sent) {
      link->closed = true;
      break;
    }
  }
  // The close frame, unless one went out; its outcome does not matter.
  if (!close_sent) co_await link->socket->async_close(websocket::close_reason{}, kNoThrow);
  link->writer_ended = true;
  link->queue.clear();
}

// Holds its own share of the link and runs until a read fails, which also covers a close by the
// peer.
asio::awaitable<void> cdp_reader_task(std::shared_ptr<CdpLink> link) {
  beast::flat_buffer message;
  while (true) {
    message.clear();
    const auto [received, size] = co_await link->socket->async_read(message, kNoThrow);
    if (received) break;
    if (!link->socket->got_text()) continue;
    auto reply = read_cdp_reply(std::string_view(static_cast<const char*>(message.data().data()), message.size()));
    // Messages without a usable id, such as the protocol's events, are skipped.
    if (!reply) continue;
    const auto found = link->pending.find(reply->id);
    // A reply can arrive after its command timed out and removed itself; it is dropped.
    if (found == link->pending.end()) continue;
    const std::shared_ptr<CdpLink::Slot> slot = std::move(found->second);
    link->pending.erase(found);
    --waiting_commands;
    // The outcome has to be in place before the cancel, because the woken command looks at the
    // outcome and not at why the timer ended.
    slot->outcome = std::move(reply->outcome);
    slot->timer.cancel();
  }
  link->closed = true;
  // No reply can arrive any more, so every waiting command fails now instead of sitting out its
  // time limit. Cancelling does not resume the waiters inside this loop, so the map stays
  // unchanged while it is walked.
  for (auto& [id, slot] : link->pending) {
    slot->outcome = std::unexpected(std::string(kSocketClosed));
    slot->timer.cancel();
  }
  waiting_commands -= link->pending.size();
  link->pending.clear();
}

// Queues a command and waits for its outcome, on the session's strand.
asio::awaitable<Expected<Json, ThemeEngineError>> exchange(std::shared_ptr<CdpLink> link, uint64_t id, std::string text,
                                                           std::string method) {
  // Checked again here because the link may have closed between send_command's own check and this
  // coroutine's turn on the strand.
  if (link->closed || link->writer_ended) co_return std::unexpected(ThemeEngineError::cdp(std::string(kSessionClosed)));
  auto slot = std::make_shared<CdpLink::Slot>(link->strand);
  // Registered before the text is queued, so the reader cannot meet a reply whose slot is missing.
  link->pending.emplace(id, slot);
  ++waiting_commands;
  link->push({false, std::move(text)});
  slot->timer.expires_after(link->command_limit);
  co_await slot->timer.async_wait(kNoThrow);
  if (!slot->outcome) {
    // Erase returns the number removed, which keeps the count in step with the map.
    waiting_commands -= link->pending.erase(id);
    co_return std::unexpected(ThemeEngineError::cdp(fmt::format("CDP command timed out: {}", method)));
  }
  // Two layers: the optional says a reply came, the Expected inside says whether it was a result
  // or an error text.
  if (!*slot->outcome) co_return std::unexpected(ThemeEngineError::cdp(std::move(*slot->outcome).error()));
  co_return std::move(**slot->outcome);
}

}  // namespace

CdpSession::CdpSession(TargetInfo t, std::shared_ptr<detail::CdpLink> link)
    : target(std::move(t)), link_(std::move(link)) {}

// The link held so far is released first, so its socket gets closed instead of lingering with its
// tasks.
CdpSession& CdpSession::operator=(CdpSession&& other) noexcept {
  if (this != &other) {
    release();
    target = std::move(other.target);
    link_ = std::move(other.link_);
  }
  return *this;
}

CdpSession::~CdpSession() { release(); }

// The session was the queue's only sender: the writer sends what is left
// and closes.
void CdpSession::release() {
  // A moved-from session has no link and nothing to release.
  if (!link_) return;
  // Copied out first because the lambda takes the link away; the queue's state may be changed only
  // on the strand, hence the post.
  const CdpLink::Strand strand = link_->strand;
  asio::post(strand, [link = std::move(link_)] {
    link->queue_open = false;
    link->wake.cancel();
  });
}

// `target` and `timings` are held by reference and must live until the await finishes. The URL is
// checked against the port before anything is opened.
asio::awaitable<Expected<CdpSession, ThemeEngineError>> cdp_connect(const TargetInfo& target, uint16_t port,
                                                                    const CdpTimings& timings) {
  const auto checked = check_loopback_ws_url(target, port);
  if (!checked) co_return std::unexpected(checked.error());
  const auto url = morva::parse_web_url(*checked);
  if (!url || !url->host) co_return std::unexpected(ThemeEngineError::cdp("invalid CDP WebSocket URL: " + *checked));
  morva_engine::WsAddress address;
  // Any IPv6 host is dialled as plain "::1", without the brackets a URL puts around it.
  address.host = url->host->kind == morva::UrlHost::Kind::Ipv6 ? "::1" : url->host->serialize();
  address.port = port;
  address.target.clear();
  // Rebuilds the request target from the parsed parts: segments "devtools", "page", "A1" give
  // "/devtools/page/A1", and a query is added after "?".
  for (const auto& segment : url->path) address.target += "/" + segment;
  if (address.target.empty()) address.target = "/";
  if (url->query) address.target += "?" + *url->query;

  const CdpLink::Strand strand = asio::make_strand(co_await asio::this_coro::executor);
  auto opening = morva_engine::ws_open(strand, address, timings.ws_open);
  auto opened = co_await asio::co_spawn(strand, std::move(opening), asio::use_awaitable);
  if (!opened) {
    if (opened.error().timed_out) co_return std::unexpected(ThemeEngineError::cdp("CDP WebSocket open timed out"));
    co_return std::unexpected(ThemeEngineError::cdp(fmt::format("CDP WebSocket open failed: {}", opened.error().text)));
  }
  (*opened)->text(true);
  auto link = std::make_shared<CdpLink>(strand, std::move(*opened), timings.command);
  // Each task owns a share of the link, so it outlives the session until both have ended.
  asio::co_spawn(strand, cdp_writer_task(link), asio::detached);
  asio::co_spawn(strand, cdp_reader_task(link), asio::detached);
  CdpSession session(target, std::move(link));
  for (const char* method : {"Runtime.enable", "Page.enable"}) {
    const auto enabled = co_await cdp_send(session, method, Json::object());
    // Returning here destroys the session, whose release lets the writer close the socket.
    if (!enabled) co_return std::unexpected(enabled.error());
  }
  co_return std::move(session);
}

namespace {

asio::awaitable<Expected<Json, ThemeEngineError>> send_command(std::shared_ptr<CdpLink> link, std::string method,
                                                               Json params) {
  if (link->closed) co_return std::unexpected(ThemeEngineError::cdp(std::string(kSessionClosed)));
  // Ids start at 1 and are unique within a link, even when commands are sent concurrently.
  const uint64_t id = link->next_id.fetch_add(1);
  // The text is made here, off the session's strand: the payload's can be
  // tens of megabytes.
  std::string text = cdp_command_text(id, method, std::move(params));
  // Taken before the link is moved into the work below.
  const CdpLink::Strand strand = link->strand;
  auto work = exchange(std::move(link), id, std::move(text), std::move(method));
  co_return co_await asio::co_spawn(strand, std::move(work), asio::use_awaitable);
}

asio::awaitable<Expected<Json, ThemeEngineError>> evaluate(std::shared_ptr<CdpLink> link, Json params) {
  auto sent = send_command(std::move(link), std::string("Runtime.evaluate"), std::move(params));
  const auto result = co_await std::move(sent);
  if (!result) co_return std::unexpected(result.error());
  auto value = evaluation_value(*result);
  if (!value) co_return std::unexpected(ThemeEngineError::cdp(std::move(value).error()));
  co_return std::move(*value);
}

}  // namespace

// The public forms take what they need before the work starts, which may be
// after the caller's texts are gone.
asio::awaitable<Expected<Json, ThemeEngineError>> cdp_send(const CdpSession& session, std::string_view method,
                                                           Json params) {
  return send_command(shared_link(session), std::string(method), std::move(params));
}

asio::awaitable<Expected<Json, ThemeEngineError>> cdp_evaluate(const CdpSession& session, std::string_view expression) {
  Json params = Json::object();
  // The reply waits for a promise to settle, and returnByValue has the result sent as JSON, which
  // is where evaluation_value looks for it.
  params["awaitPromise"] = true;
  params["expression"] = expression;
  params["returnByValue"] = true;
  params["userGesture"] = false;
  return evaluate(shared_link(session), std::move(params));
}

// New commands are refused from this moment, while those already queued go out ahead of the close
// frame. The session must still hold its link.
void cdp_close(const CdpSession& session) {
  std::shared_ptr<CdpLink> link = shared_link(session);
  link->closed = true;
  const CdpLink::Strand strand = link->strand;
  asio::post(strand, [link = std::move(link)] {
    if (!link->writer_ended) link->push({true, {}});
  });
}

bool cdp_is_closed(const CdpSession& session) { return shared_link(session)->closed; }

CdpCounts cdp_counts() { return {live_links, waiting_commands}; }

// Reads strictly first, refusing repeats of the probe's members in the evaluated value, and
// leniently only if that fails. Returns nothing when the text is not JSON or has no non-negative
// integer id.
std::optional<CdpReply> read_cdp_reply(std::string_view text) {
  auto parsed = parse_devtools_json(text, {{"result", "result", "value"}, {"title", "href", "morva"}});
  std::optional<std::string> refused;
  if (!parsed) {
    // A repeat the probe's record refuses: the reply still answers its
    // command, with the reader's message.
    auto lenient = parse_devtools_json(text);
    if (!lenient) return std::nullopt;
    refused = std::move(parsed).error();
    parsed = std::move(lenient);
  }
  const Json* id = morva::json::find(*parsed, "id");
  if (!id || !(id->is_number_unsigned() || (id->is_number_integer() && id->get<int64_t>() >= 0))) return std::nullopt;
  // The outcome starts as a null value, which stands if the reply has neither an error nor a
  // result.
  CdpReply reply{id->get<uint64_t>(), Json()};
  if (const Json* error = morva::json::find(*parsed, "error")) {
    const Json* message = morva::json::find(*error, "message");
    const Json* code = morva::json::find(*error, "code");
    // Stays 0 when the code is absent, not an integer or above INT64_MAX. A message "x" with code
    // -32000 reads "x (-32000)".
    int64_t number = 0;
    if (code && code->is_number_integer() &&
        (!code->is_number_unsigned() || code->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)))
      number = code->get<int64_t>();
    reply.outcome = std::unexpected(
        fmt::format("{} ({})", message && message->is_string() ? message->get_ref<const std::string&>() : "?", number));
  } else if (refused) {
    reply.outcome = std::unexpected("probe parse failed: " + *refused);
  } else if (const Json* result = morva::json::find(*parsed, "result")) {
    reply.outcome = *result;
  }
  return reply;
}

// An exception wins over any value. Its description is preferred, and the details' text is used
// only when there is no description; a chosen member that is not a string gives the fixed wording.
Expected<Json, std::string> evaluation_value(const Json& result) {
  if (const Json* details = morva::json::find(result, "exceptionDetails")) {
    const Json* exception = morva::json::find(*details, "exception");
    const Json* chosen = exception ? morva::json::find(*exception, "description") : nullptr;
    if (!chosen) chosen = morva::json::find(*details, "text");
    const std::string text =
        chosen && chosen->is_string() ? chosen->get<std::string>() : std::string("unknown renderer exception");
    return std::unexpected(fmt::format("renderer evaluation failed: {}", text));
  }
  const Json* inner = morva::json::find(result, "result");
  const Json* value = inner ? morva::json::find(*inner, "value") : nullptr;
  // An expression that yields undefined has no "value" member and comes back as null, not as a
  // failure.
  return value ? *value : Json();
}

// For id 1 and "Page.enable" with empty params this gives
// {"id":1,"method":"Page.enable","params":{}}.
std::string cdp_command_text(uint64_t id, std::string_view method, Json params) {
  Json message = Json::object();
  message["id"] = id;
  message["method"] = method;
  message["params"] = std::move(params);
  return morva::json::compact(message);
}

}  // namespace morva_theme_engine
