// The language proxy on loopback, each figure against its baseline in the
// same run:
//   i18n_tunnel_throughput: 15 MiB each way through proxy and tunnel, in
//     MiB/s, and as a ratio of the same endpoint reached directly by a TLS
//     WebSocket client;
//   i18n_tunnel_rtt: a 1 KiB echo, the time the proxy adds (p50, p99) and
//     the direct round trip;
//   i18n_pac_answer: connect, ask for the PAC file, read to the close; the
//     same against a bare server sending fixed bytes;
//   i18n_tunnel_idle: 200 idle tunnels held by a proxy child, its resident
//     memory per tunnel and its processor use over 10 s.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "base/log.hpp"
#include "engines/win/proxy/i18n_proxy.hpp"
#include "engines/win/proxy/proxy_head.hpp"
#include "tests/engines/win/proxy/raw_client.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/tunnel_endpoint.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using morva::testing::EndpointMode;
using morva::testing::EndpointOptions;
using morva::testing::TunnelEndpoint;
using morva_win_engine::testing::RawClient;

// A whole number of chunks: 15 MiB / 16 KiB = 960, so the sending loops stop at exactly this
// volume.
constexpr uint64_t kVolume = 15ull << 20;
constexpr size_t kChunk = 16384;
// proxy_to sets this name as the tunnelled host and tunnel_client asks for it in its CONNECT line,
// so both must use the same one.
constexpr std::string_view kHost = "lang.bench.test";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Takes a copy, so sorting leaves the caller's order alone. The values must not be empty. With
// 2000 values, p = 0.99 picks index 1980; the bound keeps p = 1 on the last value.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

std::unique_ptr<morva_win_engine::I18nProxy> proxy_to(const TunnelEndpoint& endpoint) {
  morva_win_engine::I18nProxyConfig config;
  // Port 0 lets the system choose a free port; callers read the real one from the proxy's state.
  config.listen_port = 0;
  config.tunnelled_host = std::string(kHost);
  config.endpoint_host = "localhost";
  config.endpoint_port = endpoint.port();
  config.trust_file = endpoint.ca_file();
  return std::make_unique<morva_win_engine::I18nProxy>(std::move(config));
}

// A client of the proxy at `port` past the tunnel's "200" reply.
std::unique_ptr<RawClient> tunnel_client(uint16_t port) {
  auto client = std::make_unique<RawClient>(port);
  client->send(fmt::format("CONNECT {}:443 HTTP/1.1\r\n\r\n", kHost));
  std::string reply;
  // Asks for no more than the rest of the reply, so that tunnel data following right behind it is
  // left for the caller to read and count. An empty read before the reply is complete ends the
  // attempt.
  while (reply.size() < morva_win_engine::kProxyConnectedReply.size()) {
    const std::string more = client->read_some(morva_win_engine::kProxyConnectedReply.size() - reply.size());
    if (more.empty()) throw std::runtime_error("the tunnel did not open");
    reply += more;
  }
  return client;
}

// A TLS WebSocket client of the endpoint, past its "ready".
struct DirectClient {
  // The order of these members matters: the stream is built on the context and the TLS settings,
  // so they must come before it and outlive it.
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  websocket::stream<beast::ssl_stream<tcp::socket>> ws{io, tls};

  explicit DirectClient(const TunnelEndpoint& endpoint) {
    // The endpoint's own CA file is loaded and peer checking switched on before the handshake,
    // which would otherwise not verify the certificate against it.
    tls.load_verify_file(endpoint.ca_file().string());
    ws.next_layer().set_verify_mode(asio::ssl::verify_peer);
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::address_v4::loopback(), endpoint.port()));
    // Without this, small writes could be held back until earlier data is acknowledged, which
    // would distort the round-trip times.
    beast::get_lowest_layer(ws).set_option(tcp::no_delay(true));
    ws.next_layer().handshake(asio::ssl::stream_base::client);
    ws.handshake(fmt::format("localhost:{}", endpoint.port()), "/i18n-tunnel");
    // Takes the endpoint's first message off the stream here, so the measuring loops do not count
    // it as payload or as an echo.
    beast::flat_buffer ready;
    ws.read(ready);
    ws.binary(true);
  }
};

// Polls every 200 microseconds, which is also about how much it can add to a measured time. It has
// no time limit of its own.
void wait_for(const std::function<bool()>& done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Runs four transfers one after another, each in a block with its own endpoint, so that one has
// been torn down before the next starts. Uploads are timed until the endpoint has counted the
// bytes, downloads until the client has read them.
void throughput(const std::filesystem::path& folder) {
  const std::string chunk(kChunk, 'b');
  EndpointOptions sink;
  sink.mode = EndpointMode::Sink;
  EndpointOptions source;
  source.mode = EndpointMode::Source;
  source.source_bytes = kVolume;
  double via_up = 0, direct_up = 0, via_down = 0, direct_down = 0;
  {
    TunnelEndpoint endpoint(folder / "sink-via", sink);
    auto proxy = proxy_to(endpoint);
    auto client = tunnel_client(proxy->state().port);
    const auto start = Clock::now();
    for (uint64_t sent = 0; sent < kVolume; sent += kChunk) client->send(chunk);
    // A finished send only means that the bytes were handed to the system, so the clock runs on
    // until the endpoint has received the full volume.
    wait_for([&] { return endpoint.received_count() >= kVolume; });
    via_up = seconds_since(start);
  }
  {
    TunnelEndpoint endpoint(folder / "sink-direct", sink);
    DirectClient client(endpoint);
    const auto start = Clock::now();
    for (uint64_t sent = 0; sent < kVolume; sent += kChunk) client.ws.write(asio::buffer(chunk));
    wait_for([&] { return endpoint.received_count() >= kVolume; });
    direct_up = seconds_since(start);
  }
  {
    TunnelEndpoint endpoint(folder / "source-via", source);
    auto proxy = proxy_to(endpoint);
    // The clock starts before the tunnel opens, since the source may begin sending as soon as it
    // is connected. The direct download below includes its connection setup in the same way.
    const auto start = Clock::now();
    auto client = tunnel_client(proxy->state().port);
    uint64_t got = 0;
    while (got < kVolume) got += client->read_some().size();
    via_down = seconds_since(start);
  }
  {
    TunnelEndpoint endpoint(folder / "source-direct", source);
    const auto start = Clock::now();
    DirectClient client(endpoint);
    uint64_t got = 0;
    beast::flat_buffer message;
    while (got < kVolume) {
      // Reading appends to the buffer, so it is emptied before each message to keep it from
      // growing to the full volume.
      message.clear();
      got += client.ws.read(message);
    }
    direct_down = seconds_since(start);
  }
  // The ratios divide direct time by proxied time, which equals proxied speed over direct speed:
  // 0.10 s direct and 0.20 s through the proxy give 0.50.
  const double mib = static_cast<double>(kVolume) / (1 << 20);
  fmt::print("i18n_tunnel_throughput: up_mibps={:.0f} down_mibps={:.0f} ratio_up={:.2f} ratio_down={:.2f}\n",
             mib / via_up, mib / via_down, direct_up / via_up, direct_down / via_down);
}

// Proxied and direct echoes take turns against one endpoint, so a change in the machine's load
// during the run touches both series alike.
void round_trips(const std::filesystem::path& folder) {
  constexpr int kTurns = 2000;
  const std::string payload(1024, 'e');
  EndpointOptions echo;
  echo.mode = EndpointMode::Echo;
  TunnelEndpoint endpoint(folder / "echo", echo);
  auto proxy = proxy_to(endpoint);
  auto client = tunnel_client(proxy->state().port);
  DirectClient direct(endpoint);
  std::vector<double> via, straight;
  beast::flat_buffer message;
  for (int turn = 0; turn < kTurns; ++turn) {
    auto start = Clock::now();
    client->send(payload);
    // The echo may come back in pieces, so reads are added up until the whole payload has
    // returned.
    size_t got = 0;
    while (got < payload.size()) got += client->read_some(payload.size() - got).size();
    via.push_back(micros(Clock::now() - start));
    start = Clock::now();
    direct.ws.write(asio::buffer(payload));
    message.clear();
    direct.ws.read(message);
    straight.push_back(micros(Clock::now() - start));
  }
  // The added times are differences between percentiles of the two series, not percentiles of
  // per-turn differences, so noise can make them negative.
  const double direct_p50 = percentile(straight, 0.5);
  fmt::print("i18n_tunnel_rtt: added_p50_us={:.0f} added_p99_us={:.0f} direct_p50_us={:.0f}\n",
             percentile(via, 0.5) - direct_p50, percentile(via, 0.99) - percentile(straight, 0.99), direct_p50);
}

void pac_answers() {
  constexpr int kTurns = 1000;
  morva_win_engine::I18nProxyConfig config;
  config.listen_port = 0;
  config.tunnelled_host = std::string(kHost);
  morva_win_engine::I18nProxy proxy(config);
  const std::string reply = morva_win_engine::pac_reply(kHost, morva_win_engine::kI18nProxyPort);
  // The bare server: reads a request and sends fixed bytes, on a thread of
  // its own as the proxy is.
  asio::io_context io(1);
  // The acceptor listens from here on, so a client that connects before the thread reaches accept
  // waits in the queue instead of being refused.
  tcp::acceptor bare(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::thread bare_thread([&] {
    // Serves exactly as many connections as the loop below opens to it, one per turn; with fewer
    // clients the thread would stay in accept and the join would not return.
    for (int i = 0; i < kTurns; ++i) {
      // The socket closes at the end of each pass, and that close is what ends the client's
      // read_to_end.
      tcp::socket socket = bare.accept();
      std::array<char, 1024> request{};
      socket.read_some(asio::buffer(request));
      asio::write(socket, asio::buffer(reply));
    }
  });
  const uint16_t bare_port = bare.local_endpoint().port();
  std::vector<double> via, baseline;
  for (int i = 0; i < kTurns; ++i) {
    for (const bool through_proxy : {true, false}) {
      // Starts before the client is made, so the connection itself is part of both figures.
      const auto start = Clock::now();
      RawClient client(through_proxy ? proxy.state().port : bare_port);
      client.send("GET /proxy.pac HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      client.read_to_end();
      (through_proxy ? via : baseline).push_back(micros(Clock::now() - start));
    }
  }
  // Must come before the thread object goes out of scope, since destroying a joinable thread ends
  // the program.
  bare_thread.join();
  const double p50 = percentile(via, 0.5), bare_p50 = percentile(baseline, 0.5);
  fmt::print("i18n_pac_answer: p50_us={:.0f} bare_p50_us={:.0f} ratio={:.2f}\n", p50, bare_p50, p50 / bare_p50);
}

// Reads the VmRSS line, whose number follows the six characters of the label; the conversion skips
// the blanks before it and stops at the unit. Gives 0 when the process or the line is not there.
uint64_t rss_kib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  return 0;
}

double cpu_seconds(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The second field is the command name in parentheses, which may itself hold spaces or
  // parentheses. Parsing therefore starts after the last closing one, at the third field, which is
  // why the count below begins at 3.
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string field;
  uint64_t utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  // Fields 14 and 15 are user and system time in clock ticks: at 100 ticks a second, 150 + 50
  // ticks make 2.0 s.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Parent and child trade ports over two pipes: the child waits for the endpoint's port, starts its
// proxy and sends back the port it listens on. A process of its own lets memory and processor time
// be read for the proxy alone.
void idle_tunnels(const std::filesystem::path& folder) {
  constexpr int kTunnels = 200;
  EndpointOptions sink;
  sink.mode = EndpointMode::Sink;
  // The child is forked before this process starts any thread; it learns
  // the endpoint's port afterwards.
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
  const pid_t child = ::fork();
  if (child == 0) {
    uint16_t endpoint_port = 0;
    // Blocks until the parent has its endpoint running. Leaving through _exit skips the
    // destructors and exit handlers copied from the parent, which would otherwise act on things
    // the parent still uses.
    if (::read(to_child[0], &endpoint_port, sizeof endpoint_port) != sizeof endpoint_port) ::_exit(1);
    morva_win_engine::I18nProxyConfig config;
    config.listen_port = 0;
    config.tunnelled_host = std::string(kHost);
    config.endpoint_host = "localhost";
    config.endpoint_port = endpoint_port;
    // The endpoint object exists only in the parent, so the child spells out the path; it must
    // match the folder given to the endpoint below.
    config.trust_file = folder / "idle" / "endpoint-ca.pem";
    morva_win_engine::I18nProxy proxy(std::move(config));
    const uint16_t port = proxy.state().port;
    // Sent only once the proxy has been built and its port is known, so the parent can connect as
    // soon as it has read it.
    if (::write(from_child[1], &port, sizeof port) != sizeof port) ::_exit(1);
    while (true) ::pause();
  }
  // The child ends with the figure, also when a tunnel fails to open.
  struct Reaper {
    pid_t pid;
    // Killing alone would leave a zombie, so the child is waited for as well. Being declared
    // before the endpoint and the clients, this runs after theirs have been destroyed, also on the
    // early returns below.
    ~Reaper() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{child};
  TunnelEndpoint endpoint(folder / "idle", sink);
  const uint16_t endpoint_port = endpoint.port();
  if (::write(to_child[1], &endpoint_port, sizeof endpoint_port) != sizeof endpoint_port) return;
  uint16_t port = 0;
  if (::read(from_child[0], &port, sizeof port) != sizeof port) return;
  // One tunnel first, so that what every tunnel shares is already counted.
  std::vector<std::unique_ptr<RawClient>> clients;
  // Each tunnel is open once its whole "200" reply has come: a tunnel that
  // fails ends the figure rather than thinning it.
  auto open = [&] { clients.push_back(tunnel_client(port)); };
  open();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const uint64_t before = rss_kib(child);
  // Starts at 1 because one tunnel is already open, so 199 are added between the two memory
  // readings, and the sum below divides by that number.
  for (int i = 1; i < kTunnels; ++i) open();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Taken after a pause, and before the processor time is first read, so the work of opening the
  // tunnels stays out of the idle figure.
  const uint64_t after = rss_kib(child);
  const double cpu_start = cpu_seconds(child);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double cpu = cpu_seconds(child) - cpu_start;
  // The inner minimum turns a shrunken memory reading into 0 instead of letting the unsigned
  // subtraction wrap. Growing from 10000 to 29900 KiB gives 19900 / 199 = 100.0 per tunnel, and
  // 0.05 s of processor time over 10 s gives 0.50 percent.
  fmt::print("i18n_tunnel_idle: tunnels={} kib_per_tunnel={:.1f} cpu_percent={:.2f}\n", kTunnels,
             static_cast<double>(after - std::min(after, before)) / (kTunnels - 1), cpu / 10.0 * 100.0);
}

}  // namespace

int main() {
  // Set before the fork, so the proxy child inherits the level too.
  morva::log::set_target_min_level(morva_win_engine::kI18nProxyLogTarget, morva::log::Level::Error);
  morva::testing::ScratchDir scratch;
  // The child of the idle figure is forked before any other thread runs.
  idle_tunnels(scratch.path());
  throughput(scratch.path());
  round_trips(scratch.path());
  pac_answers();
}
