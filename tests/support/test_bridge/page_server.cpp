#include "tests/support/test_bridge/page_server.hpp"

#include <atomic>
#include <charconv>
#include <deque>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/json.hpp"
#include "base/log.hpp"

namespace morva::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

constexpr const char* kLog = "morva_test_bridge::page";

// The socket and script paths both lie below this prefix, so answer can turn away whatever else
// starts with it before the asset lookup.
constexpr std::string_view kBridgePrefix = "/__jxo_bridge/";
constexpr std::string_view kSocketPath = "/__jxo_bridge/socket";
constexpr std::string_view kScriptPrefix = "/__jxo_bridge/run/";

// The page's half of the channel, run before the shell's bridge script in
// the same document-start script. It plays the web view's script message
// handler: messages are queued until the socket is open, and each script the
// program sends is run as a script file of this origin, in arrival order.
constexpr std::string_view kPrelude = R"js(
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const socket = new WebSocket(BRIDGE_ORIGIN.replace(/^http/, "ws") + "/__jxo_bridge/socket");
  const outbox = [];
  function send(message) {
    const text = stringify(message);
    if (socket.readyState === 1) socket.send(text); else outbox.push(text);
  }
  socket.addEventListener("open", function () {
    while (outbox.length) socket.send(outbox.shift());
  });
  socket.addEventListener("message", function (event) {
    const script = document.createElement("script");
    script.src = "/__jxo_bridge/run/" + parse(event.data).run + ".js";
    script.async = false;
    script.onload = script.onerror = function () { script.remove(); };
    (document.head || document.documentElement).appendChild(script);
  });
  send({ page: "started" });
  window.addEventListener("load", function () { send({ page: "finished" }); });
  const jxo = Object.freeze({ postMessage: function (text) { send({ message: String(text) }); } });
  Object.defineProperty(window, "webkit", {
    value: Object.freeze({ messageHandlers: Object.freeze({ jxo: jxo }) }), writable: false, configurable: false
  });
)js";

// Without a "?" or "#" the search gives npos and substr keeps the whole target. "/a.js?v=1"
// becomes "/a.js"; percent escapes stay as they are.
std::string path_of(std::string_view target) {
  const size_t end = target.find_first_of("?#");
  return std::string(target.substr(0, end));
}

// The caller still has to call prepare_payload before writing, as serve and open_page do, so that
// the length header matches the body.
http::response<http::string_body> plain(http::status status, unsigned version, std::string body) {
  http::response<http::string_body> response{status, version};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::move(body);
  return response;
}

}  // namespace

struct PageServer::Impl {
  struct Connection {
    Connection(uint64_t id, tcp::socket socket) : id(id), ws(std::move(socket)) {}
    uint64_t id;
    websocket::stream<tcp::socket> ws;
    // Texts not yet fully written, oldest first. The front one is the buffer of the write in
    // progress; a deque keeps it in place while send appends behind it.
    std::deque<std::string> outbox;
    // True while a write_all coroutine works on this connection. A WebSocket stream allows one
    // write at a time, so send starts no second one.
    bool writing = false;
    // Goes from true to false once, in closed or after a failed write. A shared_ptr may outlive
    // the socket, so send and run_now check this flag.
    bool open = true;
  };
  // A script waiting to be fetched, tagged with its connection so that closed can discard what
  // that page will no longer ask for.
  struct Script {
    uint64_t connection = 0;
    std::string text;
  };

  Impl(const shell::AssetServer& assets, std::string bridge_script, PageHandlers handlers)
      : assets(assets), bridge_script(std::move(bridge_script)), handlers(std::move(handlers)) {}

  asio::io_context io;
  // Keeps io.run from returning at moments when no operation is pending.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  // Held by reference: the asset server must outlive this object.
  const shell::AssetServer& assets;
  const std::string bridge_script;
  const PageHandlers handlers;
  // Written in listen before the thread starts and only read afterwards, so origin and host need
  // no lock.
  uint16_t port = 0;
  std::atomic<bool> stopped{false};
  std::thread thread;

  // The server's thread only.
  std::map<uint64_t, std::shared_ptr<Connection>> connections;
  // The connection that last announced "started". It stays set after that page closes, which is
  // why run_now also looks at open.
  std::shared_ptr<Connection> current;
  // Starts as true, so events emitted before any page has connected are kept rather than dropped.
  bool loading = true;
  // Not cleared when another document starts: events from a load that was cut short reach the next
  // page that finishes.
  std::vector<std::string> waiting_events;
  std::map<uint64_t, Script> scripts;
  uint64_t next_connection = 1;
  uint64_t next_script = 1;

  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port); }
  std::string host() const { return fmt::format("127.0.0.1:{}", port); }

  // Port 0 lets the system pick a free port, which is then read back. The thread starts last, so
  // it sees the finished acceptor and port; a browser that connects earlier waits in the listen
  // backlog.
  void listen() {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    asio::co_spawn(io, accept_all(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  // Each socket gets its own coroutine, so an idle keep-alive connection does not hold up the next
  // accept.
  awaitable<void> accept_all() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  awaitable<void> serve(tcp::socket socket) {
    // Lives across requests because a read may take in bytes of the next request, which the
    // following pass needs.
    beast::flat_buffer buffer;
    try {
      for (;;) {
        http::request<http::string_body> request;
        co_await http::async_read(socket, buffer, request, use_awaitable);
        if (websocket::is_upgrade(request)) {
          // The socket is moved away here, so this loop must not touch it again.
          co_await open_page(std::move(socket), std::move(request));
          co_return;
        }
        http::response<http::string_body> response = answer(request);
        response.keep_alive(request.keep_alive());
        // Sets the length header from the finished body; on a kept connection the browser could
        // not tell where the response ends without it.
        response.prepare_payload();
        co_await http::async_write(socket, response, use_awaitable);
        if (!request.keep_alive()) co_return;
      }
    } catch (const std::exception&) {
      // The browser went away.
    }
  }

  http::response<http::string_body> answer(const http::request<http::string_body>& request) {
    const unsigned version = request.version();
    // Requests under any other name (a page of another site that resolves
    // to this address) are refused.
    if (request[http::field::host] != host()) return plain(http::status::misdirected_request, version, "wrong host");
    if (request.method() != http::verb::get) return plain(http::status::method_not_allowed, version, "GET only");
    const std::string path = path_of(request.target());
    if (path.starts_with(kScriptPrefix)) return script_file(path.substr(kScriptPrefix.size()), version);
    if (path.starts_with(kBridgePrefix)) return plain(http::status::not_found, version, "not found");

    std::optional<shell::AssetResponse> asset = assets.serve(path);
    if (!asset) {
      LOG_WARN(kLog, "asset not found path={}", path);
      return plain(http::status::not_found, version, "not found");
    }
    http::response<http::string_body> response{http::status::ok, version};
    response.set(http::field::content_type, asset->content_type);
    response.set("X-Content-Type-Options", "nosniff");
    response.set(http::field::cache_control, "no-store");
    if (asset->csp) response.set("Content-Security-Policy", *asset->csp);
    response.body() = std::move(asset->body);
    return response;
  }

  // "<id>.js": each script is served once.
  http::response<http::string_body> script_file(std::string_view name, unsigned version) {
    // For "7.js" from_chars stops at the dot with id 7 and the rest equals ".js". "7.css", "x.js"
    // and a number too large for 64 bits all end at scripts.end() and get a 404.
    uint64_t id = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
    auto it = ec == std::errc() && std::string_view(end, name.data() + name.size()) == ".js" ? scripts.find(id)
                                                                                             : scripts.end();
    if (it == scripts.end()) return plain(http::status::not_found, version, "no such script");
    http::response<http::string_body> response{http::status::ok, version};
    response.set(http::field::content_type, "text/javascript");
    response.set("X-Content-Type-Options", "nosniff");
    response.set(http::field::cache_control, "no-store");
    // The text is moved out before the erase, which ends the life of the entry.
    response.body() = std::move(it->second.text);
    scripts.erase(it);
    return response;
  }

  // Takes over a socket from serve. A refusal goes out as an ordinary HTTP response before any
  // handshake; a failed handshake throws into serve's catch before the connection is registered.
  awaitable<void> open_page(tcp::socket socket, http::request<http::string_body> request) {
    // Only the interface's own pages may speak to the program.
    if (path_of(request.target()) != kSocketPath || request[http::field::origin] != origin() ||
        request[http::field::host] != host()) {
      LOG_WARN(kLog, "page socket refused target={} origin={}", std::string(request.target()),
               std::string(request[http::field::origin]));
      http::response<http::string_body> refused = plain(http::status::forbidden, request.version(), "refused");
      refused.prepare_payload();
      co_await http::async_write(socket, refused, use_awaitable);
      co_return;
    }
    auto connection = std::make_shared<Connection>(next_connection++, std::move(socket));
    // Text frames reach the page as strings, which its JSON parse needs; binary frames would
    // arrive as objects.
    connection->ws.text(true);
    co_await connection->ws.async_accept(request, use_awaitable);
    connections[connection->id] = connection;
    beast::flat_buffer buffer;
    try {
      for (;;) {
        // Reads append to the buffer, so without this the second message would be parsed together
        // with the first.
        buffer.clear();
        co_await connection->ws.async_read(buffer, use_awaitable);
        on_message(connection, beast::buffers_to_string(buffer.data()));
      }
    } catch (const std::exception&) {
      // The document went away.
    }
    // The loop above ends only by an exception, so this cleanup follows however the socket ended.
    closed(connection);
  }

  // Handles the two shapes the prelude sends: {"page": ...} for load progress and {"message": ...}
  // for bridge calls. Other objects and unknown page values are ignored.
  void on_message(const std::shared_ptr<Connection>& connection, const std::string& text) {
    auto value = json::parse(text);
    if (!value || !value->is_object()) {
      LOG_WARN(kLog, "page message refused: not a JSON object");
      return;
    }
    if (const json::Json* page = json::find(*value, "page"); page && page->is_string()) {
      if (*page == "started") {
        // The new document takes over even if the socket of the old one is still open; from here
        // on the old one's "finished" and messages have no effect.
        current = connection;
        loading = true;
        LOG_INFO(kLog, "page load started connection={}", connection->id);
        if (handlers.page_load) handlers.page_load(PageLoad::Started);
      } else if (*page == "finished" && connection == current) {
        LOG_INFO(kLog, "page load finished connection={}", connection->id);
        // Called while loading is still true: an event the handler emits from this thread joins
        // the queue behind earlier ones instead of overtaking them.
        if (handlers.page_load) handlers.page_load(PageLoad::Finished);
        loading = false;
        std::vector<std::string> waiting;
        // Leaves the queue empty for the next load; the scripts then go out in the order they were
        // emitted.
        waiting.swap(waiting_events);
        for (std::string& script : waiting) run_now(std::move(script));
      }
      return;
    }
    if (const json::Json* message = json::find(*value, "message"); message && message->is_string()) {
      if (connection != current) {
        LOG_WARN(kLog, "bridge message of an earlier page dropped connection={}", connection->id);
        return;
      }
      if (handlers.bridge_message) handlers.bridge_message(message->get<std::string>());
    }
  }

  // Leaves current as it is. If this was the current page, run_now drops scripts until another
  // document announces its start.
  void closed(const std::shared_ptr<Connection>& connection) {
    connection->open = false;
    connection->outbox.clear();
    connections.erase(connection->id);
    std::erase_if(scripts, [&](const auto& entry) { return entry.second.connection == connection->id; });
    LOG_INFO(kLog, "page closed connection={}", connection->id);
  }

  void run_now(std::string script) {
    if (!current || !current->open) {
      LOG_INFO(kLog, "script dropped: no page is open");
      return;
    }
    // Script 3, for example, is stored under 3, announced as {"run":3} and fetched as
    // /__jxo_bridge/run/3.js. It is stored before the announcement so that the fetch finds it.
    const uint64_t id = next_script++;
    scripts[id] = Script{current->id, std::move(script)};
    send(current, fmt::format("{{\"run\":{}}}", id));
  }

  void emit_now(std::string script) {
    if (loading)
      waiting_events.push_back(std::move(script));
    else
      run_now(std::move(script));
  }

  void send(const std::shared_ptr<Connection>& connection, std::string text) {
    if (!connection->open) return;
    connection->outbox.push_back(std::move(text));
    if (connection->writing) return;
    // Set before the coroutine is spawned, so a second send that comes before it first runs merely
    // queues its text.
    connection->writing = true;
    asio::co_spawn(io, write_all(connection), asio::detached);
  }

  // The shared_ptr is taken by value: the coroutine's own copy keeps the connection alive after
  // closed has removed it from the map.
  awaitable<void> write_all(std::shared_ptr<Connection> connection) {
    try {
      while (!connection->outbox.empty()) {
        // The buffer only refers to the queued string, so the string is popped after the write has
        // completed.
        co_await connection->ws.async_write(asio::buffer(connection->outbox.front()), use_awaitable);
        connection->outbox.pop_front();
      }
    } catch (const std::exception&) {
      connection->open = false;
      connection->outbox.clear();
    }
    // Nothing suspends between finding the outbox empty and this line, so on the one thread no
    // text can slip in between and stay unsent.
    connection->writing = false;
  }
};

// Listening is finished when this returns, so origin and init_script can be used at once.
PageServer::PageServer(const shell::AssetServer& assets, std::string bridge_script, PageHandlers handlers)
    : impl_(std::make_unique<Impl>(assets, std::move(bridge_script), std::move(handlers))) {
  impl_->listen();
}

PageServer::~PageServer() { stop(); }

std::string PageServer::origin() const { return impl_->origin(); }

std::string PageServer::init_script() const {
  std::string prelude(kPrelude);
  // The JSON form brings its own quotes, so it fits into the script as a string literal.
  const std::string origin = json::compact(json::Json(impl_->origin()));
  for (size_t at; (at = prelude.find("BRIDGE_ORIGIN")) != std::string::npos;)
    prelude.replace(at, std::string_view("BRIDGE_ORIGIN").size(), origin);
  // Prelude and bridge script are passed as arguments, so their braces are not read as format
  // fields. The wrapping function keeps the prelude's names out of the page's globals, and its
  // first test leaves frames and other origins untouched.
  return fmt::format(
      "(function () {{\n"
      "  \"use strict\";\n"
      "  if (location.origin !== {} || window.top !== window) return;\n"
      "{}\n"
      "{}\n"
      "}})();\n",
      origin, prelude, impl_->bridge_script);
}

// Runs inline when called on the server's thread and is queued otherwise. The raw pointer stays
// valid because the destructor joins the thread before impl_ is freed.
void PageServer::run_script(std::string script) {
  asio::dispatch(impl_->io,
                 [impl = impl_.get(), script = std::move(script)]() mutable { impl->run_now(std::move(script)); });
}

void PageServer::emit_script(std::string script) {
  asio::dispatch(impl_->io,
                 [impl = impl_.get(), script = std::move(script)]() mutable { impl->emit_now(std::move(script)); });
}

void PageServer::run_on_server(std::function<void()> job) {
  // On the server's own thread the job runs directly; waiting for a posted job there would block
  // the thread that has to run it.
  if (impl_->io.get_executor().running_in_this_thread()) return job();
  // After stop the job is not run and the call returns at once.
  if (impl_->stopped.load()) return;
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // Capturing by reference works because the caller stays in wait until the job has run.
  asio::post(impl_->io, [&] {
    job();
    done.set_value();
  });
  finished.wait();
}

// Uses post, not dispatch, so the job does not run inside this call even on the server's thread.
void PageServer::defer(std::function<void()> job) { asio::post(impl_->io, std::move(job)); }

void PageServer::stop() {
  // The first call does the work; later ones, such as the destructor's after an explicit stop,
  // return here.
  if (impl_->stopped.exchange(true)) return;
  // Makes run return after the handler in progress; handlers still queued are not run.
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace morva::testing
