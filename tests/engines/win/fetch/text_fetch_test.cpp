#include "engines/win/fetch/text_fetch.hpp"

#include <gtest/gtest.h>

#include "tests/engines/win/curl_fixtures.hpp"
#include "tests/support/curl_standin/standin.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"

namespace morva_win_engine {
namespace {

using namespace std::chrono_literals;
using morva::FakeClock;
using morva::json::Json;
using morva::testing::CurlStandin;
using morva::testing::IsolatedHome;
using morva::testing::LogCapture;
using morva::testing::LoopbackResource;
using morva::testing::ScratchDir;
using morva_engine::kMaxTextResponseBytes;
using testing::CurlPeer;

const NetworkProxy kSystem = NetworkProxy::system();

class TextFetch : public ::testing::Test {
 protected:
  CurlPeer peer;
  // Builds the host:port form in which errors and log lines name the HTTPS side of the peer; the
  // path of the URL is not part of it.
  std::string host() const {
    return fmt::format("{}:{}", morva::testing::LoopbackServer::kHost, peer.server.https_port());
  }
};

TEST_F(TextFetch, ReturnsTheAnswerExactlyAsItCame) {
  // A byte order mark in front and mixed line ends behind: trimming, dropping the mark or
  // translating newlines would each change the text. The body is 3 + 19 + 3 = 25 bytes, and the
  // completion line must report that full count.
  const std::string body = "\xEF\xBB\xBF{\"version\":\"1.4.2\"}\r\n\n";
  peer.server.route("/latest/manifest", LoopbackResource::bytes(body));
  LogCapture log;
  const auto text = fetch_windows_text(peer.url("/latest/manifest"), kSystem);
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(*text, body);
  EXPECT_TRUE(log.contains("fetch Windows text source=" + host()));
  EXPECT_TRUE(log.contains(fmt::format("fetch Windows text completed source={} bytes={}", host(), body.size())));
}

TEST_F(TextFetch, TheSizeLimitHoldsWhateverTheServerSends) {
  const std::string exact(kMaxTextResponseBytes, 'a');
  // Chunked answers announce no length, so curl cannot refuse them up front and the limit has to
  // be applied to the bytes as they arrive.
  LoopbackResource exact_chunked = LoopbackResource::bytes(exact);
  exact_chunked.chunked = true;
  LoopbackResource over_chunked = LoopbackResource::bytes(exact + "b");
  over_chunked.chunked = true;
  peer.server.route("/exact", LoopbackResource::bytes(exact));
  peer.server.route("/exact-chunked", exact_chunked);
  peer.server.route("/over-chunked", over_chunked);
  // This body has no end, so a fetch that waited for the whole answer before measuring it would
  // not return.
  peer.server.route("/endless", LoopbackResource::endless_chunks());
  peer.server.route("/over-known", LoopbackResource::bytes(exact + "b"));

  // The limit is inclusive: exactly 8388608 bytes pass, with or without a known length, and one
  // byte more fails.
  EXPECT_EQ(fetch_windows_text(peer.url("/exact"), kSystem).value().size(), kMaxTextResponseBytes);
  EXPECT_EQ(fetch_windows_text(peer.url("/exact-chunked"), kSystem).value().size(), kMaxTextResponseBytes);

  // A body of unknown length is no longer held whole before it is judged:
  // curl is ended one byte past the limit.
  LogCapture log;
  for (const char* path : {"/over-chunked", "/endless"}) {
    const auto over = fetch_windows_text(peer.url(path), kSystem);
    ASSERT_FALSE(over) << path;
    EXPECT_EQ(over.error().to_string(), "io error: text response exceeded 8388608 bytes") << path;
  }
  EXPECT_TRUE(log.contains("fetch Windows text failed source=" + host() +
                           " error=io error: text response exceeded 8388608 bytes"));

  // With a known length curl refuses on its own.
  const auto known = fetch_windows_text(peer.url("/over-known"), kSystem);
  ASSERT_FALSE(known);
  // Only the start is compared, because the rest is curl's own message. Exit 63 is curl's code for
  // a file over the size limit, so this refusal takes the ordinary curl failure path and not the
  // "text response exceeded" one.
  EXPECT_TRUE(known.error().to_string().starts_with("io error: curl failed for host=" + host() + " exit=63: "))
      << known.error().to_string();
}

TEST_F(TextFetch, RefusalsByCurlAndTheServer) {
  peer.server.route("/missing", LoopbackResource::not_found());
  // The redirect leaves HTTPS for plain HTTP, which the =https given to --proto-redir forbids;
  // curl reports that as exit 1, an unsupported protocol.
  peer.server.route("/to-http", LoopbackResource::redirect(peer.server.named_http_url("/plain")));
  peer.server.route("/plain", LoopbackResource::bytes("plain"));
  LogCapture log;

  const auto missing = fetch_windows_text(peer.url("/missing"), kSystem);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "io error: curl failed for host=" + host() +
                                             " exit=22: stderr='curl: (22) The requested URL returned error: 404'");
  EXPECT_TRUE(log.contains("fetch Windows text failed source=" + host() + " error=io error: curl failed for host="));
  EXPECT_EQ(missing.error().curl_exit_code, 22);

  const auto redirected = fetch_windows_text(peer.url("/to-http"), kSystem);
  ASSERT_FALSE(redirected);
  EXPECT_TRUE(redirected.error().to_string().starts_with("io error: curl failed for host=" + host() + " exit=1: "))
      << redirected.error().to_string();

  const std::string plain_host = fmt::format("{}:{}", morva::testing::LoopbackServer::kHost, peer.server.http_port());
  // An http address passes the fetch's own URL check and is turned down by curl instead, so the
  // error has the curl form and names the HTTP port.
  const auto plain = fetch_windows_text(peer.server.named_http_url("/plain"), kSystem);
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().to_string().starts_with("io error: curl failed for host=" + plain_host + " exit=1: "))
      << plain.error().to_string();
  EXPECT_TRUE(log.contains("fetch Windows text failed source=" + plain_host));
  // Covers both attempts above: neither the redirect nor the direct request got as far as the
  // server.
  EXPECT_EQ(peer.server.hits("/plain"), 0u);

  // These are refused before the curl stage, as the different wording shows: one starts with a
  // dash and would look like an option, one has no scheme, and one has a scheme other than http or
  // https.
  for (const std::string url : {"-K/etc/passwd", "mirror.example/latest/manifest", "ftp://mirror.example/x"}) {
    const auto refused = fetch_windows_text(url, kSystem);
    ASSERT_FALSE(refused) << url;
    EXPECT_TRUE(refused.error().to_string().starts_with("io error: text URL is not an absolute http or https address"))
        << refused.error().to_string();
  }
}

TEST_F(TextFetch, AnAnswerThatIsNotUtf8) {
  peer.server.route("/bad", LoopbackResource::bytes("{\"a\":\"\xFF\"}"));
  const auto bad = fetch_windows_text(peer.url("/bad"), kSystem);
  ASSERT_FALSE(bad);
  // The index counts bytes from zero: the six characters {"a":" fill 0 to 5, so the 0xFF byte is
  // at 6.
  EXPECT_EQ(bad.error().to_string(), "io error: invalid utf-8 sequence of 1 bytes from index 6");
}

TEST_F(TextFetch, AServerThatNeverAnswersIsEndedByTheRunner) {
  peer.server.route("/silent", LoopbackResource::silence());
  // The runner's deadline is measured on this clock, which moves a second per pass, so the test
  // need not wait out the real time.
  FakeClock clock({.pass_step = 1s});
  LogCapture log;
  const auto silent = fetch_windows_text(peer.url("/silent"), kSystem, clock);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().to_string(), "io error: curl: process exceeded total deadline");
  // At one second a pass, 75 passes put the runner's deadline beyond the 60 seconds curl gets from
  // --max-time, so curl normally has the chance to end first and report its own error.
  EXPECT_GE(clock.passes(), 75);
  // Unlike a curl exit or an oversized answer, a run ended by the runner does not produce the
  // fetch's failure line.
  EXPECT_FALSE(log.contains("fetch Windows text failed"));
}

TEST_F(TextFetch, ConnectionFailuresCarryTheProxyNote) {
  // Takes a port that a server has just held. The return value is read before the server is
  // destroyed at the end of the lambda, so by the time of the fetch nothing listens there. The
  // folder is declared first and therefore outlives the server.
  const uint16_t closed = [] {
    ScratchDir dir;
    morva::testing::LoopbackServer gone(dir / "gone");
    return gone.https_port();
  }();
  const std::string url = fmt::format("https://127.0.0.1:{}/latest/manifest", closed);
  const auto none = fetch_windows_text(url, kSystem);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().to_string().ends_with(
      "; no curl proxy environment variables are set; Windows system proxy/PAC may not be used automatically"))
      << none.error().to_string();
  // Exit 7 is curl's failure to connect; the proxy note comes after curl's own message, at the
  // very end.
  EXPECT_NE(none.error().to_string().find(" exit=7: "), std::string::npos);

  peer.env.set("HTTPS_PROXY", "");
  // The same closed port gives a different note, so the environment is looked at on every call and
  // not remembered from the first.
  const auto set = fetch_windows_text(url, kSystem);
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().to_string().ends_with("; curl proxy environment variables set: HTTPS_PROXY"))
      << set.error().to_string();
}

// ---- Windows-only answers of curl, from the stand-in --------------------------------

class StandinTextFetch : public ::testing::Test {
 protected:
  IsolatedHome home;
  ScratchDir scratch;
  // Initialised from scratch, so it must stay declared after it.
  CurlStandin curl{scratch / "curl"};
  std::string url = "https://mirror.example/latest/manifest";
};

TEST_F(StandinTextFetch, TheCommandLineOfARun) {
  curl.runs({Json{{"stdout", "{}"}}});
  ASSERT_EQ(fetch_windows_text(url, NetworkProxy::custom("http://proxy.corp:3128")).value(), "{}");
  // The order counts, since the whole list is compared. The proxy options come first, and "--"
  // stands directly before the URL so that curl cannot take the address for an option. The size
  // given to curl is the same 8388608 that the fetch enforces itself.
  const std::vector<std::string> expected = {"--proxy",   "http://proxy.corp:3128",
                                             "--noproxy", "",
                                             "-fsSL",     "--proto",
                                             "=https",    "--proto-redir",
                                             "=https",    "--connect-timeout",
                                             "20",        "--max-time",
                                             "60",        "--max-filesize",
                                             "8388608",   "--",
                                             url};
  // One inner list means one run: a success is not followed by another.
  EXPECT_EQ(curl.received(), std::vector<std::vector<std::string>>{expected});
}

TEST_F(StandinTextFetch, ASchannelRevocationFailureIsRetriedOnceWithoutTheCheck) {
  const Json revocation{{"exitCode", 35},
                        {"stderr",
                         "curl: (35) schannel: next InitializeSecurityContext failed: "
                         "CRYPT_E_REVOCATION_OFFLINE (0x80092013)"}};
  LogCapture log;
  // The answers are played in order: the first run fails on the revocation check, the second
  // delivers the text.
  curl.runs({revocation, Json{{"stdout", "manifest"}}});
  EXPECT_EQ(fetch_windows_text(url, NetworkProxy::direct()).value(), "manifest");
  auto runs = curl.received();
  ASSERT_EQ(runs.size(), 2u);
  // Compares the first six arguments of the second run: --ssl-no-revoke goes between the proxy
  // options and the usual ones, and the proxy choice is kept for the retry.
  EXPECT_EQ(std::vector(runs[1].begin(), runs[1].begin() + 6),
            (std::vector<std::string>{"--proxy", "", "--noproxy", "*", "--ssl-no-revoke", "-fsSL"}));
  EXPECT_TRUE(
      log.contains("Windows curl Schannel revocation check failed; retrying with --ssl-no-revoke "
                   "source=mirror.example"));

  // The second run's failure is the one told; nothing is tried a third time.
  std::filesystem::remove(scratch / "curl" / "received.jsonl");
  curl.runs({revocation, Json{{"exitCode", 28}, {"stderr", "curl: (28) Operation timed out"}}});
  const auto failed = fetch_windows_text(url, kSystem);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().to_string().starts_with(
      "io error: curl failed for host=mirror.example exit=28: stderr='curl: (28) Operation timed out'; "))
      << failed.error().to_string();
  // Counts this fetch alone, because the record of the earlier two runs was removed before it.
  EXPECT_EQ(curl.received().size(), 2u);
}

}  // namespace
}  // namespace morva_win_engine
