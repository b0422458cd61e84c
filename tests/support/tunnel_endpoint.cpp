/*
 * Runs a TLS WebSocket server on a thread of its own, with one coroutine per connection. The
 * constructor makes the certificate, binds a free loopback port and starts the thread last;
 * accept_loop then spawns connection(), which takes a client through the TLS handshake, the
 * upgrade, the greeting and the loop of the chosen mode. What the coroutines record is read from
 * the test's thread, so both sides take `mutex`. The options are set before the thread starts and
 * only read afterwards. The destructor stops the io_context and joins the thread before the state
 * goes.
 */
#include "tests/support/tunnel_endpoint.hpp"

#include <future>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "tests/support/loopback_server.hpp"

namespace morva::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Socket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

namespace {
// Results arrive as a tuple that starts with the error code. A throwing await would unwind
// connection() past the place where it counts itself as ended.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
}

// Members are destroyed in reverse order, so the acceptor and the held sockets go before the `io`
// they belong to, and `tls` outlives the streams made from it.
struct TunnelEndpoint::Impl {
  EndpointOptions options;
  std::filesystem::path ca_file;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  // Only one thread runs this context, so coroutines interleave at a co_await and nowhere else.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex mutex;
  std::vector<EndpointUpgrade> upgrades;
  size_t close_frames = 0;
  std::string received;
  uint64_t received_count = 0;
  size_t ended = 0;
  // Sockets of mute connections, kept open so that the client waits for a handshake answer instead
  // of seeing the connection close.
  std::vector<std::shared_ptr<tcp::socket>> mute_held;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> idle;

  void note_received(const beast::flat_buffer& message) {
    std::lock_guard lock(mutex);
    received_count += message.size();
    // The size is tested before appending, so the stored text can pass 1 MiB by part of one
    // message, while received_count goes on counting everything.
    if (received.size() < (1u << 20)) received += beast::buffers_to_string(message.data());
  }

  // Reads binary messages until the client goes; true when it sent a close.
  asio::awaitable<void> read_loop(Socket& ws, std::function<asio::awaitable<bool>(beast::flat_buffer&)> on_message) {
    while (true) {
      // A fresh buffer for each message, because async_read appends to what the buffer already
      // holds.
      beast::flat_buffer message;
      const auto [ec, n] = co_await ws.async_read(message, kNoThrow);
      // This error means that the client's close frame came in; a connection that merely drops
      // gives another error and is not counted.
      if (ec == websocket::error::closed) {
        std::lock_guard lock(mutex);
        ++close_frames;
      }
      if (ec) co_return;
      // Text messages are neither recorded nor handed to on_message.
      if (!ws.got_binary()) continue;
      note_received(message);
      if (!co_await on_message(message)) co_return;
    }
  }

  asio::awaitable<void> relay(Socket& ws) {
    tcp::socket target(io);
    const auto [connect_error] =
        co_await target.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), options.relay_port), kNoThrow);
    // With no target to reach, the client sees its connection drop without a close frame.
    if (connect_error) co_return;
    // Tells either direction that the other has finished. It needs no lock, as both run on the one
    // io thread.
    bool done = false;
    // Target to WebSocket, beside the reading loop below.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          std::vector<char> chunk(16384);
          while (!done) {
            const auto [ec, n] = co_await target.async_read_some(asio::buffer(chunk), kNoThrow);
            if (ec) break;
            const auto [wec, w] = co_await ws.async_write(asio::buffer(chunk.data(), n), kNoThrow);
            if (wec) break;
          }
          done = true;
          boost::system::error_code ignored;
          // Closing the socket under the WebSocket makes the pending read in read_loop fail, so a
          // target that hangs up also ends the client's side.
          beast::get_lowest_layer(ws).socket().close(ignored);
        },
        asio::detached);
    co_await read_loop(ws, [&](beast::flat_buffer& message) -> asio::awaitable<bool> {
      const auto [ec, n] = co_await asio::async_write(target, message.data(), kNoThrow);
      co_return !ec;
    });
    done = true;
    boost::system::error_code ignored;
    // Only the sending half is shut: the target reads end of file but can still answer.
    target.shutdown(tcp::socket::shutdown_send, ignored);
    // Let the target's answer drain before the socket goes.
    asio::steady_timer linger(io, std::chrono::milliseconds(200));
    co_await linger.async_wait(kNoThrow);
    target.close(ignored);
  }

  asio::awaitable<bool> echo(Socket& ws, beast::flat_buffer& message) {
    // Set on every call because Noise switches the stream to text before it echoes.
    ws.binary(true);
    const auto [ec, n] = co_await ws.async_write(message.data(), kNoThrow);
    co_return !ec;
  }

  asio::awaitable<void> after_ready(Socket& ws) {
    // A text greeting leaves the stream in text mode, and Relay and Source write without setting
    // the mode themselves.
    ws.binary(true);
    switch (options.mode) {
      case EndpointMode::Relay: co_await relay(ws); break;
      case EndpointMode::Echo: co_await read_loop(ws, [&](beast::flat_buffer& m) { return echo(ws, m); }); break;
      case EndpointMode::Sink:
        co_await read_loop(ws, [](beast::flat_buffer&) -> asio::awaitable<bool> { co_return true; });
        break;
      case EndpointMode::Source: {
        const std::string chunk(16384, 's');
        uint64_t left = options.source_bytes;
        while (left > 0) {
          // With source_bytes 40000 the messages are 16384, 16384 and 7232 bytes.
          const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
          const auto [ec, w] = co_await ws.async_write(asio::buffer(chunk.data(), n), kNoThrow);
          if (ec) co_return;
          left -= n;
        }
        // Reading starts only after the last message, so a close frame sent earlier by the client
        // is counted late, or not at all if a write fails first.
        co_await read_loop(ws, [](beast::flat_buffer&) -> asio::awaitable<bool> { co_return true; });
        break;
      }
      case EndpointMode::Silent:
        // The greeting depends on options.greeting and not on this mode; from here on incoming
        // messages are only recorded.
        co_await read_loop(ws, [](beast::flat_buffer&) -> asio::awaitable<bool> { co_return true; });
        break;
      case EndpointMode::CloseMidRelay:
        co_await read_loop(ws, [&](beast::flat_buffer& m) -> asio::awaitable<bool> {
          co_await echo(ws, m);
          // async_close also waits for the client's answering close frame, which therefore does
          // not add to close_frames. Returning false then ends the loop.
          co_await ws.async_close(websocket::close_code::normal, kNoThrow);
          co_return false;
        });
        break;
      case EndpointMode::Noise:
        co_await read_loop(ws, [&](beast::flat_buffer& m) -> asio::awaitable<bool> {
          ws.text(true);
          const auto [t, tn] = co_await ws.async_write(asio::buffer(std::string_view("noise")), kNoThrow);
          const auto [p] = co_await ws.async_ping({}, kNoThrow);
          const auto [q] = co_await ws.async_pong({}, kNoThrow);
          if (t || p || q) co_return false;
          co_return co_await echo(ws, m);
        });
        break;
    }
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    // A mute connection returns before the TLS handshake and is not counted in `ended`.
    if (options.mute) {
      std::lock_guard lock(mutex);
      mute_held.push_back(std::make_shared<tcp::socket>(std::move(socket)));
      co_return;
    }
    Socket ws(beast::tcp_stream(std::move(socket)), tls);
    const auto [tls_error] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, kNoThrow);
    if (!tls_error) {
      beast::flat_buffer buffer;
      http::request<http::empty_body> request;
      // The upgrade request is read by hand rather than by the WebSocket stream, so that its
      // target and headers can be recorded; async_accept then answers that same request.
      const auto [read_error, read] = co_await http::async_read(ws.next_layer(), buffer, request, kNoThrow);
      if (!read_error) {
        EndpointUpgrade upgrade{std::string(request.target()), {}};
        for (const auto& field : request) {
          std::string name(field.name_string());
          // The cast to unsigned char is needed because tolower is undefined for negative values.
          // When a header is repeated, the last value stays in the map.
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          upgrade.headers[name] = std::string(field.value());
        }
        {
          // Recorded before the upgrade is answered, so a client that has its answer can already
          // find the request in upgrades().
          std::lock_guard lock(mutex);
          upgrades.push_back(std::move(upgrade));
        }
        const auto [accept_error] = co_await ws.async_accept(request, kNoThrow);
        if (!accept_error) co_await greet_and_serve(ws);
      }
    }
    // Failed handshakes and refused upgrades reach this point too, so they count as ended
    // connections.
    std::lock_guard lock(mutex);
    ++ended;
  }

  asio::awaitable<void> greet_and_serve(Socket& ws) {
    const EndpointGreeting& greeting = options.greeting;
    if (greeting.delay.count() > 0) {
      asio::steady_timer wait(io, greeting.delay);
      co_await wait.async_wait(kNoThrow);
    }
    boost::system::error_code ec;
    switch (greeting.kind) {
      case EndpointGreeting::Kind::Text:
      case EndpointGreeting::Kind::Binary: {
        ws.text(greeting.kind == EndpointGreeting::Kind::Text);
        const auto [e, n] = co_await ws.async_write(asio::buffer(greeting.payload), kNoThrow);
        ec = e;
        break;
      }
      case EndpointGreeting::Kind::Ping: {
        const auto [e] = co_await ws.async_ping({}, kNoThrow);
        ec = e;
        break;
      }
      case EndpointGreeting::Kind::Close: {
        co_await ws.async_close(websocket::close_code::normal, kNoThrow);
        // Returns without entering the mode's loop, since the WebSocket is closed already.
        co_return;
      }
      case EndpointGreeting::Kind::Nothing: break;
    }
    // Kind::Nothing leaves `ec` clear and goes straight on to the mode; a greeting that could not
    // be sent ends the connection.
    if (!ec) co_await after_ready(ws);
  }

  asio::awaitable<void> accept_loop() {
    while (true) {
      auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
      if (ec) {
        // Only a closed or cancelled acceptor ends the loop; after any other error the next client
        // is awaited.
        if (!acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
        continue;
      }
      // Spawned rather than awaited, so that several clients can be served at the same time.
      asio::co_spawn(io, connection(std::move(socket)), asio::detached);
    }
  }
};

TunnelEndpoint::TunnelEndpoint(const std::filesystem::path& folder, EndpointOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->ca_file = folder / "endpoint-ca.pem";
  install_test_certificates(impl_->tls.native_handle(), impl_->ca_file, impl_->options.subject_alt_names);
  // Port 0 lets the system pick a free port, which port() reports.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  // A bound socket that does not listen keeps its port reserved while connection attempts are
  // refused.
  if (impl_->options.listening) {
    impl_->acceptor.listen();
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  }
  // Kept running while nothing is to be done yet.
  impl_->idle = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(impl_->io.get_executor());
  impl_->thread = std::thread([io = &impl_->io] { io->run(); });
}

void TunnelEndpoint::start_listening() {
  std::promise<void> listening;
  // Runs on the io thread, the one that uses the acceptor. Capturing by reference works because
  // the caller waits for the promise before its locals go.
  asio::post(impl_->io, [&] {
    impl_->acceptor.listen();
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    listening.set_value();
  });
  listening.get_future().wait();
}

TunnelEndpoint::~TunnelEndpoint() {
  // stop() leaves suspended coroutines where they are; they are destroyed with the io_context
  // after the join.
  impl_->io.stop();
  impl_->thread.join();
  std::lock_guard lock(impl_->mutex);
  impl_->mute_held.clear();
}

uint16_t TunnelEndpoint::port() const { return impl_->acceptor.local_endpoint().port(); }
const std::filesystem::path& TunnelEndpoint::ca_file() const { return impl_->ca_file; }

std::vector<EndpointUpgrade> TunnelEndpoint::upgrades() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->upgrades;
}
size_t TunnelEndpoint::close_frames() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->close_frames;
}
std::string TunnelEndpoint::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}
uint64_t TunnelEndpoint::received_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received_count;
}
size_t TunnelEndpoint::ended() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ended;
}

}  // namespace morva::testing
