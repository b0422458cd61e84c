#pragma once
// What any local process can hold of the interface-language proxy: a
// bounded number of open connections and of tunnels being opened, and a
// deadline for every request head. A client past a bound is turned away
// with a reset and no reply (a browser then takes the PAC file's "DIRECT");
// the PAC answer and the rest of the manager keep their descriptors.
//
// The gate and its clients live on the proxy's single thread.
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "engines/win/proxy/proxy_config.hpp"

namespace morva_win_engine {

class ProxyGate;

// One accepted connection, counted by the gate from its accept to its
// close.
class ProxyClient {
 public:
  ProxyClient(boost::asio::ip::tcp::socket socket, boost::asio::ip::tcp::endpoint peer, std::weak_ptr<ProxyGate> gate);
  ~ProxyClient();
  ProxyClient(const ProxyClient&) = delete;
  ProxyClient& operator=(const ProxyClient&) = delete;

  boost::asio::ip::tcp::socket socket;
  boost::asio::ip::tcp::endpoint peer;
  // Its task ends with a reset rather than a close (see close()).
  bool reset_at_end = false;

  // Whether the gate cut the connection while its head was being read, and
  // why: "deadline has elapsed", or "" when it made room for a newer one
  // (which is not logged).
  bool cut() const { return cut_; }
  const std::string& cut_reason() const { return cut_reason_; }

  // Its head is whole: no deadline, and it no longer makes room for others.
  void head_read();
  // A tunnel for it may start opening: false (it is turned away) when the
  // gate's number of tunnels being opened is reached.
  bool begin_opening();
  void end_opening();

  // Closes the connection, once: after a shutdown of its sending side, or,
  // with `reset`, at once with a reset (a client that got no reply learns
  // that the proxy could not serve it). The gate stops counting it.
  void close(bool reset);

 private:
  friend class ProxyGate;
  std::weak_ptr<ProxyGate> gate_;
  bool counted_ = true;
  bool reading_ = true;
  bool opening_ = false;
  bool cut_ = false;
  std::string cut_reason_;
  std::chrono::steady_clock::time_point head_due_;
  std::list<ProxyClient*>::iterator reading_at_;
};

class ProxyGate : public std::enable_shared_from_this<ProxyGate> {
 public:
  ProxyGate(boost::asio::any_io_executor executor, I18nTunnelLimits limits);
  ProxyGate(const ProxyGate&) = delete;
  ProxyGate& operator=(const ProxyGate&) = delete;

  // A connection just accepted. At the connection limit the one that has
  // been reading its head the longest is cut to make room; when no one is
  // reading a head the new connection is reset at once and nothing is
  // returned. The first turning away of a burst (until the open
  // connections have fallen to half the limit) logs one warning.
  std::shared_ptr<ProxyClient> admit(boost::asio::ip::tcp::socket socket, boost::asio::ip::tcp::endpoint peer);

  size_t open() const { return open_; }
  size_t opening() const { return opening_; }

 private:
  friend class ProxyClient;
  void head_read(ProxyClient& client);
  bool begin_opening(ProxyClient& client);
  void end_opening(ProxyClient& client);
  void released(ProxyClient& client);
  void cut(ProxyClient& client, std::string reason);
  void watch_heads();

  I18nTunnelLimits limits_;
  boost::asio::steady_timer head_timer_;
  bool head_timer_set_ = false;
  // The connections reading their heads, oldest (first due) first.
  std::list<ProxyClient*> reading_;
  size_t open_ = 0;
  size_t opening_ = 0;
  bool connections_warned_ = false;
  bool opening_warned_ = false;
};

}  // namespace morva_win_engine
