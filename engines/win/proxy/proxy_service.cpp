#include "engines/win/proxy/proxy_service.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "base/log.hpp"
#include "engines/win/proxy/proxy_connection.hpp"
#include "engines/win/proxy/proxy_gate.hpp"

namespace morva_win_engine {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// After a failed accept (say the process is out of descriptors) the loop
// waits this long before the next one, so that it does not spin.
constexpr std::chrono::milliseconds kAcceptPause{100};

struct ProxyRuntime {
  explicit ProxyRuntime(I18nProxyConfig c)
      : context(std::make_shared<I18nProxyContext>(std::move(c))),
        io(1),
        gate(std::make_shared<ProxyGate>(io.get_executor(), context->config.limits)),
        acceptor(io),
        pause(io) {}

  std::shared_ptr<I18nProxyContext> context;
  asio::io_context io;
  std::shared_ptr<ProxyGate> gate;
  tcp::acceptor acceptor;
  asio::steady_timer pause;
};

// Binds the listener on 127.0.0.1; false on any failure.
bool bind_listener(tcp::acceptor& acceptor, uint16_t port) {
  boost::system::error_code ec;
  acceptor.open(tcp::v4(), ec);
  if (ec) return false;
#if !defined(_WIN32)
  // Linux still refuses a second listener on a port with SO_REUSEADDR set;
  // without it a restart finds the port held by the last run's connections
  // in TIME_WAIT and cannot bind. (On Windows the option would let another
  // program take the port over, so it stays off there.)
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return false;
#endif
  acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (ec) return false;
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return !ec;
}

asio::awaitable<void> accept_loop(ProxyRuntime& runtime) {
  while (true) {
    tcp::endpoint peer;
    auto [ec, socket] = co_await runtime.acceptor.async_accept(peer, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      LOG_WARN(kI18nProxyLogTarget, "ILVO i18n proxy accept failed: {}", ec.message());
      runtime.pause.expires_after(kAcceptPause);
      co_await runtime.pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    auto client = runtime.gate->admit(std::move(socket), peer);
    if (client) asio::co_spawn(runtime.io, handle_proxy_connection(std::move(client), runtime.context), asio::detached);
  }
}

void proxy_thread_main(std::unique_ptr<ProxyRuntime> runtime) {
  asio::co_spawn(runtime->io, accept_loop(*runtime), asio::detached);
  runtime->io.run();
}

}  // namespace

I18nProxyState start_i18n_proxy(I18nProxyConfig config) {
  const bool refuse_adoption = config.refuse_adoption;
  const uint16_t listen_port = config.listen_port;
  std::unique_ptr<ProxyRuntime> runtime;
  try {
    runtime = std::make_unique<ProxyRuntime>(std::move(config));
  } catch (const std::exception& e) {
    LOG_ERROR(kI18nProxyLogTarget, "failed to start ILVO i18n proxy runtime: {}", e.what());
    return {};
  }
  // The listener is opened within the runtime, so it is adopted as it is
  // bound: a port is published only for a listener something serves.
  if (!bind_listener(runtime->acceptor, listen_port)) return {};
  if (refuse_adoption) {
    LOG_ERROR(kI18nProxyLogTarget, "failed to bind ILVO i18n proxy listener: {}",
              asio::error::make_error_code(asio::error::operation_not_supported).message());
    return {};
  }
  boost::system::error_code ec;
  const uint16_t port = runtime->acceptor.local_endpoint(ec).port();
  if (ec) return {};
  try {
    std::thread thread(proxy_thread_main, std::move(runtime));
    // Named before the port is published, so whoever sees the port sees the
    // thread under its name.
#if defined(__linux__)
    pthread_setname_np(thread.native_handle(), std::string(kI18nProxyThreadName).c_str());
#endif
    thread.detach();
  } catch (const std::system_error&) {
    return {};
  }
  LOG_INFO(kI18nProxyLogTarget, "ILVO i18n loopback proxy listening on 127.0.0.1:{}", port);
  return {true, port};
}

}  // namespace morva_win_engine
