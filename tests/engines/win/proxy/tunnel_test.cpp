/*
 * Runs an I18nProxy over loopback sockets: a client sends CONNECT, the proxy opens a WebSocket
 * over TLS to a TunnelEndpoint, and once that endpoint has greeted it the proxy answers the client
 * and relays bytes both ways. The fixture points the proxy at an endpoint's port and CA file and
 * takes a client past the CONNECT reply. Each test then picks an endpoint mode and limits, and
 * compares what the client read, what the endpoint recorded and what was logged. The endpoint has
 * to exist before the proxy is configured, since its port is known only then. Counters that change
 * on the other side are polled with eventually().
 */
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engines/common/process.hpp"
#include "engines/win/proxy/i18n_proxy.hpp"
#include "engines/win/proxy/proxy_head.hpp"
#include "tests/engines/win/proxy/raw_client.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/tunnel_endpoint.hpp"

namespace morva_win_engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using morva::testing::EndpointGreeting;
using morva::testing::EndpointMode;
using morva::testing::EndpointOptions;
using morva::testing::eventually;
using morva::testing::LogCapture;
using morva::testing::LoopbackResource;
using morva::testing::LoopbackServer;
using morva::testing::ScratchDir;
using morva::testing::TunnelEndpoint;
using testing::command;
using testing::RawClient;

// The port is 443 whatever port the endpoint listens on: the client asks for the tunnelled host,
// and the proxy takes the endpoint from its own configuration.
const std::string kConnect =
    fmt::format("CONNECT {}:443 HTTP/1.1\r\nHost: {}:443\r\n\r\n", LoopbackServer::kHost, LoopbackServer::kHost);
// The length matters as much as the text. Readers take exactly this many bytes, so tunnelled bytes
// that arrive right behind the reply are left for the test to read.
const std::string kConnected(kProxyConnectedReply);

// Endpoints, proxies and clients are locals of the tests, made in that order. They are destroyed
// in reverse, so a proxy goes before its endpoint unless a test ends the endpoint itself.
class Tunnel : public ::testing::Test {
 protected:
  // A proxy whose tunnels go to `endpoint`, trusting its authority.
  std::unique_ptr<I18nProxy> proxy_to(const TunnelEndpoint& endpoint, I18nTunnelLimits limits = {}) {
    I18nProxyConfig config;
    // Port 0 lets the system choose a free port, so tests running side by side do not collide; the
    // chosen one is read from state().
    config.listen_port = 0;
    config.tunnelled_host = std::string(LoopbackServer::kHost);
    config.endpoint_host = "localhost";
    config.endpoint_port = endpoint.port();
    // The TLS handshake needs both this authority and a certificate for "localhost"; the table of
    // failing endpoints below changes one of them at a time.
    config.trust_file = endpoint.ca_file();
    config.limits = limits;
    return proxy_with(std::move(config));
  }
  std::unique_ptr<I18nProxy> proxy_with(I18nProxyConfig config) {
    auto proxy = std::make_unique<I18nProxy>(std::move(config));
    // A port of 0 would mean that nothing listens. This is EXPECT and not ASSERT because ASSERT
    // returns without a value, which a function with a result does not allow.
    EXPECT_NE(proxy->state().port, 0);
    return proxy;
  }
  // A client whose CONNECT has been answered with 200.
  std::unique_ptr<RawClient> connected(I18nProxy& proxy, std::string_view with_head = {}) {
    auto client = std::make_unique<RawClient>(proxy.state().port);
    // Head and extra bytes go out in one send, so the extra bytes are on their way before the
    // proxy has replied.
    client->send(kConnect + std::string(with_head));
    std::string reply;
    // TCP may deliver the reply in pieces, so the loop asks just for what is missing. An empty
    // read means the connection has ended; without the break the loop would spin forever instead
    // of failing the comparison.
    while (reply.size() < kConnected.size()) {
      const std::string more = client->read_some(kConnected.size() - reply.size());
      if (more.empty()) break;
      reply += more;
    }
    EXPECT_EQ(reply, kConnected);
    return client;
  }
  // Returns fewer bytes than asked for when the connection ends early, so callers compare the text
  // and need no separate check. For a count of 5, reads of "la" and "ter" give "later".
  static std::string read_exactly(RawClient& client, size_t count) {
    std::string got;
    while (got.size() < count) {
      const std::string more = client.read_some(count - got.size());
      if (more.empty()) break;
      got += more;
    }
    return got;
  }
  // The client's local port ties the log line to one connection, as a test may have several. With
  // an empty text this is the common start of the line, which matches whatever the reason for
  // closing.
  std::string closed_line(const RawClient& client, std::string_view text) const {
    return fmt::format("ILVO i18n proxy peer=127.0.0.1:{} closed: {}", client.local_port(), text);
  }

  ScratchDir scratch_;
  LogCapture log_;
};

TEST_F(Tunnel, CurlReachesTheTunnelledHostThroughTheEndpointAndNothingElse) {
  LoopbackServer server(scratch_.path() / "server");
  server.route("/page", LoopbackResource::bytes("the page"));
  EndpointOptions options;
  options.mode = EndpointMode::Relay;
  // The endpoint passes the tunnelled bytes on to the HTTPS server, so curl's TLS session runs
  // inside the tunnel. Two authorities are therefore in play: the proxy trusts the endpoint's,
  // curl the server's.
  options.relay_port = server.https_port();
  TunnelEndpoint endpoint(scratch_.path() / "endpoint", options);
  auto proxy = proxy_to(endpoint);
  const std::string via = fmt::format("http://127.0.0.1:{}", proxy->state().port);
  auto curl = [&](std::string url) {
    // The -w format appends a line feed and the status code to the body, so standard output is
    // "the page\n200" for a page and "\n403" for a refusal without a body.
    return MUST(
        morva_engine::run_with_watchdog(command("/usr/bin/curl", {"-sS", "-q", "-o", "-", "-w", "\n%{http_code}", "-x",
                                                                  via, "--cacert", server.ca_file().string(), url}),
                                        morva_engine::ProcessLimits(std::nullopt, 60s)));
  };

  const auto page = curl(fmt::format("https://{}/page", LoopbackServer::kHost));
  EXPECT_EQ(page.status, 0u) << page.std_err;
  EXPECT_EQ(page.std_out, "the page\n200");
  // A refused CONNECT is an error for curl, so it exits with a failure and names the 403 on
  // standard error.
  const auto other = curl("https://elsewhere.example.test/page");
  EXPECT_NE(other.status, 0u);
  EXPECT_NE(other.std_err.find("403"), std::string::npos) << other.std_err;
  // Without TLS curl sends the proxy an ordinary request, not a CONNECT. The 403 is then a normal
  // response, and it shows up on standard output instead.
  const auto plain = curl(fmt::format("http://{}/page", LoopbackServer::kHost));
  EXPECT_EQ(plain.std_out, "\n403");
  EXPECT_EQ(server.hits("/page"), 1u) << "only the tunnel reached the server";

  // Three curl runs but one upgrade: the two refused requests never reached the endpoint.
  const auto upgrades = endpoint.upgrades();
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].target, "/i18n-tunnel");
  // The whole list is compared, so a header added to the upgrade request fails here, even a
  // harmless one.
  std::vector<std::string> names;
  for (const auto& [name, value] : upgrades[0].headers) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"connection", "host", "sec-websocket-key", "sec-websocket-version", "upgrade"}));
  EXPECT_EQ(upgrades[0].headers.at("host"), fmt::format("localhost:{}", endpoint.port()));
  // The close frames are counted after the tunnel has ended, as one could otherwise still be on
  // its way.
  EXPECT_TRUE(eventually([&] { return endpoint.ended() == 1; }, 10s));
  EXPECT_EQ(endpoint.close_frames(), 0u) << "the proxy drops the endpoint without a close message";
}

TEST_F(Tunnel, AnEndpointThatIsNotReadyGetsTheClientAResetAndNoReply) {
  LoopbackServer other_authority(scratch_.path() / "other");
  struct Case {
    std::string name;
    EndpointOptions options;
    std::string error;  // empty: the tunnel opens
    bool unknown_authority = false;
    bool unreachable = false;
  };
  auto greeting = [](EndpointGreeting::Kind kind, std::string payload = "ready",
                     std::chrono::milliseconds delay = 0ms) {
    EndpointOptions options;
    options.greeting = {kind, std::move(payload), delay};
    return options;
  };
  EndpointOptions wrong_name;
  // The certificate comes from the trusted authority but is for another name than "localhost", so
  // the name alone makes verification fail.
  wrong_name.subject_alt_names = "DNS:elsewhere.example.test";
  EndpointOptions mute;
  mute.mute = true;
  using Kind = EndpointGreeting::Kind;
  const std::string not_ready = "ILVO tunnel did not become ready";
  // The first message decides: it must be a text message of exactly "ready". Another letter case,
  // a trailing line feed, the same payload as binary, or a ping or close in its place is refused
  // at once, while silence runs into a deadline.
  const std::vector<Case> cases = {
      {"ready", greeting(Kind::Text), ""},
      {"unreachable", {}, "Connection refused", false, true},
      {"wrong name", wrong_name, "certificate verify failed"},
      {"unknown authority", {}, "certificate verify failed", true},
      {"silent", greeting(Kind::Nothing), "deadline has elapsed"},
      {"late ready", greeting(Kind::Text, "ready", 3000ms), "deadline has elapsed"},
      {"Ready", greeting(Kind::Text, "Ready"), not_ready},
      {"ready and a line feed", greeting(Kind::Text, "ready\n"), not_ready},
      {"binary ready", greeting(Kind::Binary), not_ready},
      {"ping first", greeting(Kind::Ping), not_ready},
      {"close first", greeting(Kind::Close), not_ready},
      {"connect, then silence", mute, "deadline has elapsed"},
  };
  // Short enough for the silent cases, long enough for a sanitizer build's
  // handshakes on a busy machine.
  I18nTunnelLimits limits;
  limits.connect = 2000ms;
  // The late greeting comes after 3000 ms, twice this limit, so it cannot slip in on a slow
  // machine.
  limits.ready = 1500ms;
  for (const Case& c : cases) {
    TunnelEndpoint endpoint(scratch_.path() / c.name, c.options);
    I18nProxyConfig config;
    config.listen_port = 0;
    config.tunnelled_host = std::string(LoopbackServer::kHost);
    config.endpoint_host = "localhost";
    // The endpoint is built for the unreachable case too, but the proxy is sent to a port where
    // nothing listens.
    config.endpoint_port = c.unreachable ? testing::free_port() : endpoint.port();
    config.trust_file = c.unknown_authority ? other_authority.ca_file() : endpoint.ca_file();
    config.limits = limits;
    auto proxy = proxy_with(config);
    RawClient client(proxy->state().port);
    client.send(kConnect);
    if (c.error.empty()) {
      EXPECT_EQ(read_exactly(client, kConnected.size()), kConnected) << c.name;
      // The row that opens the tunnel has no reset and no log line to look for.
      continue;
    }
    // A reset, not a close: a browser then goes direct, where a close
    // without a reply is an empty answer it stops at.
    const auto ending = client.read_to_ending();
    EXPECT_EQ(ending.bytes, "") << c.name;
    EXPECT_TRUE(ending.reset) << c.name;
    // The log covers every row and several rows share an error text, so the line must hold both
    // this client's port and the error. It is read without waiting: the proxy has to log the
    // reason before it resets the client.
    const std::string line = closed_line(client, "");
    const auto lines = log_.lines();
    const bool logged = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(line) != std::string::npos && l.find(c.error) != std::string::npos;
    });
    EXPECT_TRUE(logged) << c.name << ": no \"" << line << c.error << "\" in the log";
  }
}

TEST_F(Tunnel, CarriesOnlyWhatFollowsTheReplyAndIgnoresNoise) {
  EndpointOptions options;
  options.mode = EndpointMode::Noise;
  TunnelEndpoint endpoint(scratch_.path() / "endpoint", options);
  auto proxy = proxy_to(endpoint);
  auto client = connected(*proxy, "sent with the head");
  client->send("later");
  // The reads have a fixed size, so a single byte of noise carried to the client would shift them
  // and break the comparison.
  EXPECT_EQ(read_exactly(*client, 5), "later");
  client->send("again");
  EXPECT_EQ(read_exactly(*client, 5), "again") << "texts, pings and pongs are not carried";
  // "sent with the head" is absent: bytes that arrive before the client has its reply are dropped,
  // not forwarded later.
  EXPECT_EQ(endpoint.received(), "lateragain");
  EXPECT_EQ(endpoint.close_frames(), 0u);
  EXPECT_FALSE(log_.contains(closed_line(*client, "")));
}

TEST_F(Tunnel, AfterTheClientsHalfCloseTheEndpointsAnswerStillArrives) {
  {
    // The endpoint answers the 1,000 bytes after the client has ended its
    // side, then closes: the answer arrives, and the tunnel ends quietly.
    EndpointOptions options;
    options.mode = EndpointMode::CloseMidRelay;
    TunnelEndpoint endpoint(scratch_.path() / "answer", options);
    auto proxy = proxy_to(endpoint);
    auto client = connected(*proxy);
    const std::string question(1000, 'q');
    client->send(question);
    // Ends just the client's sending side. The proxy must keep the other direction open, or the
    // echo of the 1,000 bytes would be lost.
    client->shutdown_send();
    EXPECT_EQ(client->read_to_end(), question);
    EXPECT_EQ(endpoint.received(), question);
    EXPECT_TRUE(eventually([&] { return endpoint.ended() == 1; }, 10s));
    EXPECT_EQ(endpoint.close_frames(), 0u);
    EXPECT_FALSE(log_.contains(closed_line(*client, "")));
  }
  {
    // The volume limit still ends it.
    I18nTunnelLimits limits;
    limits.volume = 32768;
    EndpointOptions source;
    source.mode = EndpointMode::Source;
    source.source_bytes = 40000;
    TunnelEndpoint endpoint(scratch_.path() / "source", source);
    auto proxy = proxy_to(endpoint, limits);
    auto client = connected(*proxy);
    client->shutdown_send();
    // The source offers 40000 bytes and the client gets 32768, so 7232 are cut off. The client
    // sent nothing, which shows that the endpoint's direction reaches the limit by itself.
    EXPECT_EQ(client->read_to_end().size(), 32768u);
    EXPECT_FALSE(log_.contains(closed_line(*client, "")));
  }
  {
    // So does the lifetime, for an endpoint that never answers.
    I18nTunnelLimits limits;
    limits.lifetime = 500ms;
    EndpointOptions silent;
    silent.mode = EndpointMode::Silent;
    TunnelEndpoint endpoint(scratch_.path() / "silent", silent);
    auto proxy = proxy_to(endpoint, limits);
    auto client = connected(*proxy);
    client->send("anyone?");
    client->shutdown_send();
    EXPECT_EQ(client->read_to_end(), "");
    // Unlike the volume limit, running out of lifetime is logged as an error.
    EXPECT_TRUE(eventually([&] { return log_.contains(closed_line(*client, "deadline has elapsed")); }, 10s));
    EXPECT_TRUE(eventually([&] { return endpoint.ended() == 1; }, 10s));
    EXPECT_EQ(endpoint.received(), "anyone?");
  }
}

TEST_F(Tunnel, StopsQuietlyAtTheVolumeLimitEachWay) {
  I18nTunnelLimits limits;
  limits.volume = 32768;
  {
    TunnelEndpoint echo(scratch_.path() / "echo", {});
    auto proxy = proxy_to(echo, limits);
    auto client = connected(*proxy);
    const std::string chunk(16384, 'u');
    // Two chunks of 16384 bytes make exactly 32768, and both come back. That is 65536 bytes in
    // total, so each direction is counted separately and reaching the limit does not yet end the
    // tunnel.
    for (int i = 0; i < 2; ++i) {
      client->send(chunk);
      EXPECT_EQ(read_exactly(*client, chunk.size()), chunk);
    }
    client->send("x");
    EXPECT_EQ(client->read_to_end(), "") << "the byte past the limit ends the tunnel";
    // Still 32768: the byte past the limit is not forwarded before the tunnel ends.
    EXPECT_EQ(echo.received_count(), 32768u);
    EXPECT_FALSE(log_.contains(closed_line(*client, "")));
  }
  {
    EndpointOptions source;
    source.mode = EndpointMode::Source;
    source.source_bytes = 40000;
    TunnelEndpoint endpoint(scratch_.path() / "source", source);
    auto proxy = proxy_to(endpoint, limits);
    auto client = connected(*proxy);
    EXPECT_EQ(client->read_to_end().size(), 32768u);
    EXPECT_FALSE(log_.contains(closed_line(*client, "")));
  }
}

TEST_F(Tunnel, EndsOnTheEndpointsCloseAndAtTheLifetime) {
  {
    EndpointOptions options;
    options.mode = EndpointMode::CloseMidRelay;
    TunnelEndpoint endpoint(scratch_.path() / "close", options);
    auto proxy = proxy_to(endpoint);
    auto client = connected(*proxy);
    client->send("hi");
    EXPECT_EQ(client->read_to_end(), "hi") << "what was written stays delivered";
    EXPECT_FALSE(log_.contains(closed_line(*client, "")));
  }
  {
    I18nTunnelLimits limits;
    // The lifetime runs from a fixed start, so the constant traffic below must not extend it.
    limits.lifetime = 800ms;
    TunnelEndpoint endpoint(scratch_.path() / "busy", {});
    auto proxy = proxy_to(endpoint, limits);
    auto client = connected(*proxy);
    // Keep the tunnel busy until the lifetime cuts it; a fast machine gets through many round trips first.
    bool cut = false;
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    // The cut shows in one of two ways, depending on timing: the send throws, or the read comes
    // back short. The 10 s bound turns a tunnel that is never cut into a failure instead of a
    // hang.
    while (!cut && std::chrono::steady_clock::now() < give_up) {
      try {
        client->send("busy");
        cut = read_exactly(*client, 4) != "busy";
      } catch (const std::exception&) {
        cut = true;
      }
    }
    EXPECT_TRUE(cut);
    EXPECT_TRUE(eventually([&] { return log_.contains(closed_line(*client, "deadline has elapsed")); }, 10s));
    EXPECT_TRUE(eventually([&] { return endpoint.ended() == 1; }, 10s));
    EXPECT_EQ(endpoint.close_frames(), 0u);
  }
}

TEST_F(Tunnel, TwoConnectsOpenTwoWebSockets) {
  TunnelEndpoint endpoint(scratch_.path() / "endpoint", {});
  auto proxy = proxy_to(endpoint);
  auto first = connected(*proxy);
  auto second = connected(*proxy);
  // The second client sends first, so tunnels mixed up or matched by order would swap the answers.
  second->send("two");
  first->send("one");
  EXPECT_EQ(read_exactly(*first, 3), "one");
  EXPECT_EQ(read_exactly(*second, 3), "two");
  EXPECT_EQ(endpoint.upgrades().size(), 2u);
}

TEST_F(Tunnel, TunnelsBeingOpenedAreBoundedAndAConnectPastTheBoundIsReset) {
  EndpointOptions never_ready;
  never_ready.greeting.kind = EndpointGreeting::Kind::Nothing;
  // Held by pointer so that the test can destroy the endpoint while the proxy is still running.
  auto owned_endpoint = std::make_unique<TunnelEndpoint>(scratch_.path() / "endpoint", never_ready);
  TunnelEndpoint& endpoint = *owned_endpoint;
  I18nTunnelLimits limits;
  // The ready limit keeps its default, which has to outlast the checks below: both tunnels must
  // still be waiting when the endpoint goes.
  limits.opening = 2;
  auto proxy = proxy_to(endpoint, limits);
  const uint16_t port = proxy->state().port;
  RawClient first(port), second(port);
  first.send(kConnect);
  second.send(kConnect);
  // Both upgrades must have arrived before the third client connects, or it could take one of the
  // two places.
  ASSERT_TRUE(eventually([&] { return endpoint.upgrades().size() == 2; }, 10s));
  // Both wait for the endpoint's "ready"; the third CONNECT is not let in.
  RawClient third(port);
  third.send(kConnect);
  const auto ending = third.read_to_ending();
  EXPECT_EQ(ending.bytes, "");
  EXPECT_TRUE(ending.reset) << "a reset: the browser goes direct";
  EXPECT_EQ(endpoint.upgrades().size(), 2u);
  EXPECT_TRUE(log_.contains("ILVO i18n proxy tunnel limit reached opening=2"));
  // Everything else is served meanwhile.
  RawClient pac(port);
  pac.send("GET /proxy.pac HTTP/1.1\r\n\r\n");
  // The expected PAC text names kI18nProxyPort although this proxy listens on a port chosen by the
  // system.
  EXPECT_EQ(pac.read_to_end(), pac_reply(LoopbackServer::kHost, kI18nProxyPort));
  EXPECT_FALSE(first.ended_without_reply(50ms));
  // The endpoint goes: the two waiting tunnels fail, their clients are reset.
  owned_endpoint.reset();
  for (RawClient* client : {&first, &second}) {
    EXPECT_TRUE(client->read_to_ending().reset);
    EXPECT_TRUE(
        eventually([&] { return log_.contains(closed_line(*client, "ILVO tunnel did not become ready")); }, 10s));
  }
}

TEST_F(Tunnel, AtTheConnectionLimitOpenTunnelsKeepTheirPlacesAndANewcomerIsReset) {
  EndpointOptions options;
  // This mode closes a tunnel after its first exchange, which later frees a place on demand.
  options.mode = EndpointMode::CloseMidRelay;
  TunnelEndpoint endpoint(scratch_.path() / "endpoint", options);
  I18nTunnelLimits limits;
  limits.connections = 2;
  auto proxy = proxy_to(endpoint, limits);
  const uint16_t port = proxy->state().port;
  auto first = connected(*proxy);
  auto second = connected(*proxy);
  const std::string pac = pac_reply(LoopbackServer::kHost, kI18nProxyPort);
  {
    RawClient newcomer(port);
    // The reset may arrive before the request is written, so a failing send must not fail the
    // test.
    newcomer.try_send("GET /proxy.pac HTTP/1.1\r\n\r\n");
    const auto ending = newcomer.read_to_ending();
    EXPECT_EQ(ending.bytes, "");
    EXPECT_TRUE(ending.reset);
  }
  EXPECT_TRUE(log_.contains("ILVO i18n proxy connection limit reached open=2"));
  // The tunnels go on; once one ends there is room again.
  first->send("bye");
  EXPECT_EQ(first->read_to_end(), "bye");
  second->send("two");
  EXPECT_EQ(read_exactly(*second, 3), "two");
  // The client may see its tunnel end before the proxy has released the place. Each attempt opens
  // a new connection, and one that is still refused reads as empty and is tried again.
  EXPECT_TRUE(eventually(
      [&] {
        RawClient client(port);
        client.try_send("GET /proxy.pac HTTP/1.1\r\n\r\n");
        return client.read_to_ending().bytes == pac;
      },
      10s));
}

}  // namespace
}  // namespace morva_win_engine
