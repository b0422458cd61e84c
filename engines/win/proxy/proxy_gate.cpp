#include "engines/win/proxy/proxy_gate.hpp"

#include <utility>

#include "base/log.hpp"

namespace morva_win_engine {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Closes at once with a reset rather than a shutdown: no reply, no
// lingering close on the proxy's side.
void reset_socket(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

}  // namespace

ProxyClient::ProxyClient(tcp::socket s, tcp::endpoint p, std::weak_ptr<ProxyGate> gate)
    : socket(std::move(s)), peer(std::move(p)), gate_(std::move(gate)) {}

ProxyClient::~ProxyClient() { close(true); }

void ProxyClient::head_read() {
  if (auto gate = gate_.lock()) gate->head_read(*this);
}

bool ProxyClient::begin_opening() {
  auto gate = gate_.lock();
  return gate && gate->begin_opening(*this);
}

void ProxyClient::end_opening() {
  if (auto gate = gate_.lock()) gate->end_opening(*this);
}

void ProxyClient::close(bool reset) {
  if (!counted_) return;
  counted_ = false;
  if (socket.is_open()) {
    if (reset) {
      reset_socket(socket);
    } else {
      boost::system::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_send, ignored);
      socket.close(ignored);
    }
  }
  if (auto gate = gate_.lock()) gate->released(*this);
}

ProxyGate::ProxyGate(asio::any_io_executor executor, I18nTunnelLimits limits)
    : limits_(std::move(limits)), head_timer_(std::move(executor)) {}

std::shared_ptr<ProxyClient> ProxyGate::admit(tcp::socket socket, tcp::endpoint peer) {
  if (open_ >= limits_.connections) {
    if (!connections_warned_) {
      connections_warned_ = true;
      LOG_WARN(kI18nProxyLogTarget, "ILVO i18n proxy connection limit reached open={}", open_);
    }
    if (reading_.empty()) {
      reset_socket(socket);
      return nullptr;
    }
    cut(*reading_.front(), "");
  }
  auto client = std::make_shared<ProxyClient>(std::move(socket), std::move(peer), weak_from_this());
  client->head_due_ = asio::steady_timer::clock_type::now() + limits_.head;
  client->reading_at_ = reading_.insert(reading_.end(), client.get());
  ++open_;
  watch_heads();
  return client;
}

void ProxyGate::head_read(ProxyClient& client) {
  if (!client.reading_) return;
  client.reading_ = false;
  reading_.erase(client.reading_at_);
}

bool ProxyGate::begin_opening(ProxyClient& client) {
  if (client.opening_) return true;
  if (opening_ >= limits_.opening) {
    if (!opening_warned_) {
      opening_warned_ = true;
      LOG_WARN(kI18nProxyLogTarget, "ILVO i18n proxy tunnel limit reached opening={}", opening_);
    }
    return false;
  }
  ++opening_;
  client.opening_ = true;
  return true;
}

void ProxyGate::end_opening(ProxyClient& client) {
  if (!client.opening_) return;
  client.opening_ = false;
  --opening_;
  if (opening_warned_ && opening_ <= limits_.opening / 2) opening_warned_ = false;
}

void ProxyGate::released(ProxyClient& client) {
  head_read(client);
  end_opening(client);
  --open_;
  if (connections_warned_ && open_ <= limits_.connections / 2) connections_warned_ = false;
}

void ProxyGate::cut(ProxyClient& client, std::string reason) {
  client.cut_ = true;
  client.cut_reason_ = std::move(reason);
  client.close(true);
}

// One timer for all heads: they are due in the order they were accepted,
// so it waits for the oldest. A head read before its deadline leaves the
// timer as it is; the wake-up then finds nothing due and waits again.
void ProxyGate::watch_heads() {
  if (head_timer_set_ || reading_.empty()) return;
  head_timer_set_ = true;
  head_timer_.expires_at(reading_.front()->head_due_);
  head_timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    const auto gate = weak.lock();
    if (!gate) return;
    gate->head_timer_set_ = false;
    if (ec) return;
    const auto now = asio::steady_timer::clock_type::now();
    while (!gate->reading_.empty() && gate->reading_.front()->head_due_ <= now)
      gate->cut(*gate->reading_.front(), "deadline has elapsed");
    gate->watch_heads();
  });
}

}  // namespace morva_win_engine
