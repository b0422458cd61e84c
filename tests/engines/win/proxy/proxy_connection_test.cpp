/*
 * Sends request heads over loopback TCP to a live proxy and checks what comes back byte for byte:
 * the PAC script, the fixed refusal, a reset or a silent close. The fixture starts a fresh proxy
 * for each test on a port the system picks, and its helper opens one connection per request and
 * reads until the proxy closes it. Plain closes without a reply look alike to a client, so those
 * tests also look for the proxy's log line, found by the client's own port.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "engines/win/proxy/i18n_proxy.hpp"
#include "engines/win/proxy/proxy_head.hpp"
#include "tests/engines/win/proxy/raw_client.hpp"
#include "tests/support/scratch.hpp"

namespace morva_win_engine {
namespace {

using morva::testing::LogCapture;
using testing::RawClient;

constexpr std::string_view kHost = "lang.example.test";

// A real proxy on a free port, tunnelling kHost.
class ProxyConnection : public ::testing::Test {
 protected:
  ProxyConnection() {
    I18nProxyConfig config;
    config.listen_port = 0;
    config.tunnelled_host = std::string(kHost);
    proxy_ = std::make_unique<I18nProxy>(std::move(config));
    port_ = proxy_->state().port;
  }

  // Reads to an orderly end: a reset makes read_to_end throw, so a returned string also shows that
  // the proxy closed the connection normally.
  std::string exchange(std::string_view request) {
    RawClient client(port_);
    client.send(request);
    return client.read_to_end();
  }

  // Declared before the proxy, so the capture is in place when the proxy starts and still there
  // while it is destroyed.
  LogCapture log_;
  std::unique_ptr<I18nProxy> proxy_;
  uint16_t port_ = 0;
};

// The script names kI18nProxyPort although the fixture's proxy is bound to another port, so the
// expected reply does not depend on port_.
const std::string kPac = pac_reply(kHost, kI18nProxyPort);
const std::string kForbidden(kProxyForbiddenReply);

TEST_F(ProxyConnection, AnswersThePacRequestAndRefusesEveryOtherRequest) {
  ASSERT_NE(port_, 0);
  struct Case {
    std::string request;
    std::string reply;
  };
  const std::string host = std::string(kHost);
  // A GET passes with version 1.0, a CONNECT does not. CONNECT compares the host with its case,
  // while the PAC script lowers it first. Bytes that are not UTF-8 turn an otherwise good request
  // into a refusal, even a lone 0xff after the blank line.
  const Case cases[] = {
      {"GET /proxy.pac HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", kPac},
      {"GET /proxy.pac HTTP/1.0\r\n\r\n", kPac},
      {"GET /proxy.pac HTTP/1.1\n\r\n\r\n", kPac},
      {"GET /proxy.pac?x=1 HTTP/1.1\r\n\r\n", kForbidden},
      {"get /proxy.pac HTTP/1.1\r\n\r\n", kForbidden},
      {"HEAD /proxy.pac HTTP/1.1\r\n\r\n", kForbidden},
      {" GET /proxy.pac HTTP/1.1\r\n\r\n", kForbidden},
      {"GET http://127.0.0.1/proxy.pac HTTP/1.1\r\n\r\n", kForbidden},
      {"GET http://" + host + "/ HTTP/1.1\r\nHost: " + host + "\r\n\r\n", kForbidden},
      {"GET /proxy.pac\r\nHost: x\r\n\r\n", kForbidden},
      {"GET /proxy.pac HTTP/1.1\r\n\r\n\xff", kForbidden},
      {"GET /proxy.pac HTTP/1.1\r\nX: \xc3\r\n\r\n", kForbidden},
      {"CONNECT " + host + ":443 HTTP/1.0\r\n\r\n", kForbidden},
      {"CONNECT " + host + ":8443 HTTP/1.1\r\n\r\n", kForbidden},
      {"CONNECT LANG.example.test:443 HTTP/1.1\r\n\r\n", kForbidden},
      {"CONNECT other.example.test:443 HTTP/1.1\r\n\r\n", kForbidden},
      {"CONNECT " + host + "x:443 HTTP/1.1\r\n\r\n", kForbidden},
      {"CONNECT " + host + ":443\r\n\r\n", kForbidden},
      {"connect " + host + ":443 HTTP/1.1\r\n\r\n", kForbidden},
      {"\r\n\r\n", kForbidden},
  };
  for (const Case& c : cases) EXPECT_EQ(exchange(c.request), c.reply) << morva::text::debug_quoted(c.request);
  EXPECT_FALSE(log_.contains("ILVO i18n proxy peer=")) << "answered requests end without a log line";
}

TEST_F(ProxyConnection, TakesTheConnectOfTheTunnelledHostWhateverTheWhiteSpace) {
  const std::string host = std::string(kHost);
  // U+3000 is a space of three UTF-8 bytes, so words are split at Unicode white space, not just at
  // ASCII blanks. Leading white space is let through here, where it spoils a GET.
  const std::string requests[] = {
      "CONNECT " + host + ":443 HTTP/1.1\r\nHost: " + host + ":443\r\n\r\n",
      "CONNECT   " + host + ":443 \t HTTP/1.1\r\n\r\n",
      "CONNECT\t" + host + ":443\tHTTP/1.1\r\n\r\n",
      "CONNECT\u3000" + host + ":443\u3000HTTP/1.1\r\n\r\n",
      " \tCONNECT " + host + ":443 HTTP/1.1\r\n\r\n",
      "CONNECT " + host + ":443 HTTP/1.1 extra words\r\n\r\n",
  };
  for (const std::string& request : requests) {
    EXPECT_TRUE(is_tunnel_connect(request, kHost)) << morva::text::debug_quoted(request);
    // This proxy has no endpoint: the tunnel cannot open, and the client is
    // reset without a reply, where a 403 would have refused the request.
    RawClient client(port_);
    client.send(request);
    const auto ending = client.read_to_ending();
    EXPECT_EQ(ending.bytes, "") << morva::text::debug_quoted(request);
    EXPECT_TRUE(ending.reset) << morva::text::debug_quoted(request);
  }
  EXPECT_FALSE(is_tunnel_connect("CONNECT " + host + ":443 HTTP/1.1\r\n\r\n\xff", kHost));
}

TEST_F(ProxyConnection, PacReplyIsTheScriptWithItsOwnLengthAndTheConnectionCloses) {
  const std::string body = pac_script(kHost, kI18nProxyPort);
  EXPECT_EQ(body,
            "function FindProxyForURL(url, host) { if (host.toLowerCase() === \"lang.example.test\") return \"PROXY "
            "127.0.0.1:19443; DIRECT\"; return \"DIRECT\"; }");
  const std::string reply = exchange("GET /proxy.pac HTTP/1.1\r\n\r\nGET /proxy.pac HTTP/1.1\r\n\r\n");
  const size_t end = reply.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(reply.substr(0, end + 4),
            fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\nContent-Length: "
                        "{}\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n",
                        body.size()));
  EXPECT_EQ(reply.substr(end + 4), body) << "one reply, then the close, despite the second request";
  EXPECT_EQ(kForbidden.size(), 45u);
}

TEST_F(ProxyConnection, ReadsTheHeadUpToItsLimit) {
  const std::string filler(16384, 'a');
  {
    RawClient client(port_);
    client.send(filler);
    // The pause lets the proxy read the 16384 bytes on their own, so its limit is tried before the
    // end is there.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client.send("\r\n\r\n");
    EXPECT_EQ(client.read_to_end(), kForbidden) << "16384 bytes without the end are read on";
  }
  {
    // The end arrives in the read that carries the head past the limit.
    std::string head = "GET /proxy.pac HTTP/1.1\r\nX: ";
    // The start has 28 bytes and the end 4, so 16354 fill bytes bring the head to 16386, two past
    // the limit.
    head += std::string(16386 - head.size() - 4, 'b') + "\r\n\r\n";
    ASSERT_EQ(head.size(), 16386u);
    EXPECT_EQ(exchange(head), kPac);
  }
  {
    RawClient client(port_);
    client.send_in_pieces({"GET /proxy.pac HTTP/1.1\r\n", "\r", "\n"});
    EXPECT_EQ(client.read_to_end(), kPac) << "the end split over reads";
  }
  {
    RawClient client(port_);
    const uint16_t peer = client.local_port();
    client.send(filler + "a");
    EXPECT_EQ(client.read_to_end(), "");
    EXPECT_TRUE(log_.contains(fmt::format("ILVO i18n proxy peer=127.0.0.1:{} closed: proxy headers too large", peer)));
  }
}

TEST_F(ProxyConnection, AClientThatLeavesBeforeTheEndGetsNoReply) {
  // The first case sends no byte at all, the second a head without its blank line. Shutting only
  // the sending side shows the proxy the end of input while the client can still read.
  for (std::string_view sent : {std::string_view(), std::string_view("GET /proxy.pac HTTP/1.1\r\n")}) {
    RawClient client(port_);
    const uint16_t peer = client.local_port();
    client.send(sent);
    client.shutdown_send();
    EXPECT_EQ(client.read_to_end(), "");
    EXPECT_TRUE(log_.contains(fmt::format("ILVO i18n proxy peer=127.0.0.1:{} closed: proxy client closed", peer)));
  }
}

}  // namespace
}  // namespace morva_win_engine
