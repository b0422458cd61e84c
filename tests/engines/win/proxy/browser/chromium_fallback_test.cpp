// The language proxy as the managed app meets it: Debian's Chromium started
// with the PAC file's address, the tunnelled host's name mapped to a server
// on loopback. While the tunnel endpoint refuses connections, the page comes
// straight from that server (the PAC file's "DIRECT"); while it serves, the
// page comes through the proxy and the tunnel.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engines/common/process.hpp"
#include "engines/win/proxy/i18n_proxy.hpp"
#include "tests/engines/win/proxy/raw_client.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/tunnel_endpoint.hpp"

namespace morva_win_engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using morva::testing::EndpointMode;
using morva::testing::EndpointOptions;
using morva::testing::IsolatedHome;
using morva::testing::LogCapture;
using morva::testing::LoopbackResource;
using morva::testing::LoopbackServer;
using morva::testing::TunnelEndpoint;
using testing::command;

// Debian's chromium, unless MORVA_CHROMIUM names another.
std::string chromium() {
  const char* named = std::getenv("MORVA_CHROMIUM");
  return named && *named ? named : "/usr/bin/chromium";
}

LoopbackResource page(std::string text) {
  LoopbackResource resource = LoopbackResource::bytes("<!doctype html><title>page</title><p>" + text + "</p>");
  resource.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  return resource;
}

class ChromiumThroughTheProxy : public ::testing::Test {
 protected:
  // The DOM Chromium shows for https://{tunnelled host}/page, with a profile
  // of its own (a proxy it found failing is not remembered across runs).
  std::string load_page(const std::string& profile, uint16_t direct_port) {
    const auto run = morva_engine::run_with_watchdog(
        command(chromium(),
                {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-extensions", "--disable-default-apps",
                 "--ignore-certificate-errors", "--user-data-dir=" + (home_.root() / profile).string(),
                 fmt::format("--proxy-pac-url=http://127.0.0.1:{}/proxy.pac", kI18nProxyPort),
                 fmt::format("--host-resolver-rules=MAP {} 127.0.0.1:{}", LoopbackServer::kHost, direct_port),
                 "--dump-dom", fmt::format("https://{}/page", LoopbackServer::kHost)}),
        morva_engine::ProcessLimits(std::nullopt, 90s));
    if (!run) return "chromium did not run: " + run.error().to_string();
    return run->std_out + run->std_err;
  }

  IsolatedHome home_;
  LogCapture log_;
};

TEST_F(ChromiumThroughTheProxy, GoesDirectWhileTheEndpointRefusesAndThroughTheTunnelWhileItServes) {
  LoopbackServer direct(home_.root() / "direct");
  direct.route("/page", page("straight from the host"));
  LoopbackServer tunnelled(home_.root() / "tunnelled");
  tunnelled.route("/page", page("through the tunnel"));

  // The endpoint relays to the second server; its port is taken but refuses
  // connections at first.
  EndpointOptions relay;
  relay.mode = EndpointMode::Relay;
  relay.relay_port = tunnelled.https_port();
  relay.listening = false;
  TunnelEndpoint endpoint(home_.root() / "endpoint", relay);
  // The proxy on its fixed port, as the PAC file names it.
  I18nProxyConfig config;
  config.tunnelled_host = std::string(LoopbackServer::kHost);
  config.endpoint_host = "localhost";
  config.endpoint_port = endpoint.port();
  config.trust_file = endpoint.ca_file();
  I18nProxy proxy(config);
  ASSERT_EQ(proxy.state().port, kI18nProxyPort) << "something else holds the proxy's port";

  const std::string refused = load_page("profile-refused", direct.https_port());
  EXPECT_NE(refused.find("straight from the host"), std::string::npos) << refused;
  EXPECT_EQ(tunnelled.hits("/page"), 0u);
  EXPECT_TRUE(log_.contains("closed: Connection refused")) << "the browser asked the proxy first";
  EXPECT_TRUE(endpoint.upgrades().empty());

  endpoint.start_listening();
  const size_t direct_hits = direct.hits("/page");
  const std::string served = load_page("profile-served", direct.https_port());
  EXPECT_NE(served.find("through the tunnel"), std::string::npos) << served;
  EXPECT_GE(tunnelled.hits("/page"), 1u);
  EXPECT_EQ(direct.hits("/page"), direct_hits) << "the host was not reached directly";
  EXPECT_GE(endpoint.upgrades().size(), 1u);
}

}  // namespace
}  // namespace morva_win_engine
