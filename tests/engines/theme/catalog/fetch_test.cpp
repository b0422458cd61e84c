// The catalog's downloads: the real curl against the loopback HTTPS server,
// and the curl stand-in for what only Windows' curl answers (Schannel's
// revocation failure, an older curl without best-effort revocation).
#include "engines/theme/catalog/fetch.hpp"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "tests/support/curl_standin/standin.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/skin_mirrors.hpp"

namespace morva_theme_engine {
namespace {

using morva::json::Json;
using morva::testing::CurlStandin;
using morva::testing::CurlTestConfig;
using morva::testing::LogCapture;
using morva::testing::LoopbackResource;
using morva::testing::LoopbackServer;
using morva::testing::ScratchDir;
using Args = std::vector<std::string>;

constexpr std::string_view kBestEffort = "--ssl-revoke-best-effort";

// Nothing here runs curl. The deadline has to outlast curl's own worst case: --retry 2 allows
// three tries, with waits of 1 s and 2 s between them, so a package may take 3 * 120 + 3 = 363 s
// before curl gives up by itself.
TEST(CatalogCurl, ArgumentsAndStatusTexts) {
  EXPECT_EQ(catalog_curl_args("https://m/index.json", kIndexTransfer, false),
            (Args{"-sSfL", "--proto", "=https", "--retry", "2", "--max-time", "15", "--max-filesize", "1048576",
                  "https://m/index.json"}));
  EXPECT_EQ(catalog_curl_args("https://m/p.morvaskin", kPackageTransfer, true),
            (Args{"--ssl-revoke-best-effort", "-sSfL", "--proto", "=https", "--retry", "2", "--max-time", "120",
                  "--max-filesize", "52428800", "https://m/p.morvaskin"}));
  // Index 8 is the value after --max-filesize: -sSfL is 0, --proto takes 1 and 2, --retry 3 and 4,
  // --max-time 5 and 6. With best effort on, its option comes first and moves the rest along by
  // one.
  EXPECT_EQ(catalog_curl_args("https://m/p.webp", kPreviewTransfer, false)[8], "2097152");
  // Past curl's own limit for all three tries and the waits between them.
  EXPECT_GT(catalog_curl_deadline(kPackageTransfer), std::chrono::seconds(3 * 120 + 3));

  // The top bit picks the form: up to 0x7fffffff a status is written in decimal, from 0x80000000
  // on in eight hex digits.
  const std::pair<uint32_t, std::string> statuses[] = {
      {0, "exit code: 0"},
      {22, "exit code: 22"},
      {0x7fffffff, "exit code: 2147483647"},
      {0x80000000, "exit code: 0x80000000"},
      {0xc0000005, "exit code: 0xc0000005"},
  };
  for (const auto& [status, text] : statuses) EXPECT_EQ(exit_status_text(status), text);

  // A revocation failure needs status 35 and, in stderr, either the symbolic name or 0x80092013.
  // One of them is enough, and both are matched with their letter case. The right text with status
  // 60 or 0 does not count.
  const struct {
    uint32_t status;
    std::string stderr_text;
    bool revocation;
  } cases[] = {
      {35, "curl: (35) schannel: next InitializeSecurityContext failed: CRYPT_E_REVOCATION_OFFLINE (0x80092013)", true},
      {35, "CRYPT_E_REVOCATION_OFFLINE", true},
      {35, "failed (0x80092013)", true},
      {35, "crypt_e_revocation_offline 0X80092013", false},
      {35, "curl: (35) OpenSSL SSL_connect: Connection reset by peer", false},
      {60, "CRYPT_E_REVOCATION_OFFLINE", false},
      {0, "CRYPT_E_REVOCATION_OFFLINE", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_revocation_offline(c.status, c.stderr_text), c.revocation) << c.stderr_text;
}

// Members are built in the order they stand and torn down in reverse. The server needs scratch for
// its directory and curl needs both, so moving one up would use a member before it is built.
class CatalogFetch : public ::testing::Test {
 protected:
  ScratchDir scratch;
  LoopbackServer server{scratch / "server"};
  CurlTestConfig curl{server, scratch / "curl"};

  std::string origin() const { return fmt::format("https://127.0.0.1:{}", server.https_port()); }
  std::string failed(uint32_t status) const { return fmt::format("下载失败 (exit code: {}): {}", status, origin()); }
};

TEST_F(CatalogFetch, TheBodyComesBackExactlyAndFailuresNameOnlyTheOrigin) {
  // The length is given because a plain literal would stop at the first NUL. The 17 bytes are the
  // 16 written ones and the literal's closing NUL, so a body cut at a NUL or with its line end
  // changed would not compare equal.
  const std::string body("RIFF\0\x01\xff binary\r\n", 17);
  server.route("/a/index.json", LoopbackResource::bytes(body));
  server.route("/a/moved", LoopbackResource::redirect(server.https_url("/a/index.json")));
  server.route("/a/to-http", LoopbackResource::redirect(server.http_url("/a/index.json")));
  EXPECT_EQ(fetch_catalog_bytes(server.https_url("/a/index.json"), kIndexTransfer).value(), body);
  EXPECT_EQ(fetch_catalog_bytes(server.https_url("/a/moved"), kIndexTransfer).value(), body);

  // Curl exits with 22 for an HTTP error under -f and with 1 for a protocol that --proto does not
  // allow. The redirect's failure names the origin that was asked, not the http one it pointed to.
  const struct {
    std::string url;
    std::string text;
    uint32_t status;
  } failures[] = {
      {server.https_url("/a/missing.json?secret=1"), failed(22), 22},
      // https only, also where a redirect leads.
      {server.https_url("/a/to-http"), failed(1), 1},
      {server.http_url("/a/index.json"),
       fmt::format("下载失败 (exit code: 1): http://127.0.0.1:{}", server.http_port()), 1},
  };
  for (const auto& f : failures) {
    const auto got = fetch_catalog_bytes(f.url, kIndexTransfer);
    ASSERT_FALSE(got.has_value()) << f.url;
    EXPECT_EQ(got.error(), (CatalogError{CatalogError::Kind::CurlFailed, f.text, f.status})) << f.url;
  }
  EXPECT_EQ(server.hits("/a/index.json"), 2u);  // never over plain http

  const std::string refusing = morva::testing::refusing_base();
  const auto refused = fetch_catalog_bytes(refusing + "/index.json", kIndexTransfer);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "下载失败 (exit code: 7): " + refusing);
}

// The cap is inclusive for each transfer: a body of max_bytes arrives whole and one byte more
// fails, for the index 1048576 against 1048577 bytes.
TEST_F(CatalogFetch, NoBodyPastItsCapIsHeldWhateverTheServerSends) {
  for (const CatalogTransfer transfer : {kIndexTransfer, kPreviewTransfer, kPackageTransfer}) {
    SCOPED_TRACE(transfer.max_bytes);
    const std::string exact(transfer.max_bytes, 'x');
    // A chunked response carries no Content-Length, so its size shows only as the bytes come in.
    LoopbackResource over_chunked = LoopbackResource::bytes(exact + "y");
    over_chunked.chunked = true;
    LoopbackResource exact_chunked = LoopbackResource::bytes(exact);
    exact_chunked.chunked = true;
    server.route("/over-chunked", over_chunked);
    server.route("/exact-chunked", exact_chunked);
    // If nothing counted its bytes, this body would run into --max-time, and curl would exit with
    // 28 instead of the expected 63.
    server.route("/endless", LoopbackResource::endless_chunks());
    server.route("/over-known", LoopbackResource::bytes(exact + "y"));

    EXPECT_EQ(fetch_catalog_bytes(server.https_url("/exact-chunked"), transfer).value().size(), transfer.max_bytes);
    // curl itself refuses a body whose announced length is past the cap; one
    // of unknown length it would write on, so the runner ends it.
    for (const char* path : {"/over-chunked", "/endless", "/over-known"}) {
      const auto got = fetch_catalog_bytes(server.https_url(path), transfer);
      ASSERT_FALSE(got.has_value()) << path;
      // All three end with 63, curl's own status for a file past the limit, so the text does not
      // tell whether curl or the runner stopped the transfer.
      EXPECT_EQ(got.error().text, failed(63)) << path;
    }
  }
}

TEST_F(CatalogFetch, ACurlThatCannotStartIsUnavailable) {
  // SystemRoot names a curl.exe that is no program.
  const auto system32 = scratch / "windows" / "System32";
  std::filesystem::create_directories(system32);
  morva::testing::write_file(system32 / "curl.exe", "not a program");
  // Without an execute bit the file cannot be started, so the failure comes at launch and not from
  // an exit status.
  chmod((system32 / "curl.exe").c_str(), 0600);
  morva::testing::EnvOverride env;
  env.set("SystemRoot", (scratch / "windows").string());
  const auto got = fetch_catalog_bytes(server.https_url("/index.json"), kIndexTransfer);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, CatalogError::Kind::CurlUnavailable);
  EXPECT_TRUE(got.error().text.starts_with("curl 不可用: ")) << got.error().text;
  // An empty request list shows that the fetch did not fall back on another curl, which would have
  // reached the server.
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST(CatalogRevocation, OneBestEffortRetryOnlyWhenTheLocalCurlListsTheOption) {
  // This stderr has only the hex code and revoked_named only the symbolic name, so each spelling
  // has to set off the probe alone.
  const Json revoked = {{"exitCode", 35},
                        {"stderr",
                         "curl: (35) schannel: next InitializeSecurityContext failed: Unknown error "
                         "(0x80092013) - The revocation function was unable to check revocation because "
                         "the revocation server was offline."}};
  const Json revoked_named = {{"exitCode", 35}, {"stderr", "schannel: CRYPT_E_REVOCATION_OFFLINE"}};
  const Json help_with = {{"stdout",
                           "Usage: curl [options...] <url>\n     --ssl-revoke-best-effort Ignore missing "
                           "revocation\n"}};
  const Json help_without = {{"stdout", "Usage: curl [options...] <url>\n     --ssl-no-revoke\n"}};
  const Json ok = {{"stdout", "BODY"}};
  const std::string url = "https://mirror.test/base/index.json";
  const Args plain = catalog_curl_args(url, kIndexTransfer, false);
  Args best_effort = plain;
  best_effort.insert(best_effort.begin(), std::string(kBestEffort));
  const Args help = {"--help", "all"};

  // The answers in runs are used in the order curl is started, and received holds the arguments of
  // those starts, so both lists have the same length in every row. An extra or a missing run shows
  // up in received.
  const struct {
    std::string name;
    std::vector<Json> runs;
    std::vector<Args> received;
    std::string result;  // the body, or the failure's text
    std::string logged;
  } cases[] = {
      {"listed: one retry, the option first",
       {revoked, help_with, ok},
       {plain, help, best_effort},
       "BODY",
       "retrying best-effort url=https://mirror.test"},
      {"the other name of the same failure",
       {revoked_named, help_with, ok},
       {plain, help, best_effort},
       "BODY",
       "retrying best-effort"},
      {"not listed: no retry",
       {revoked, help_without},
       {plain, help},
       "下载失败 (exit code: 35): https://mirror.test",
       "curl lacks safe retry support url=https://mirror.test"},
      {"a help that fails lists nothing",
       {revoked, Json{{"exitCode", 2}, {"stdout", help_with["stdout"]}}},
       {plain, help},
       "下载失败 (exit code: 35): https://mirror.test",
       "lacks safe retry support"},
      {"the retry's own failure is the answer",
       {revoked, help_with, revoked},
       {plain, help, best_effort},
       "下载失败 (exit code: 35): https://mirror.test",
       "retrying best-effort"},
      {"exit 35 without the text: no probe",
       {Json{{"exitCode", 35}, {"stderr", "schannel: handshake failed"}}},
       {plain},
       "下载失败 (exit code: 35): https://mirror.test",
       ""},
      {"the text with another status: no probe",
       {Json{{"exitCode", 60}, {"stderr", "CRYPT_E_REVOCATION_OFFLINE"}}},
       {plain},
       "下载失败 (exit code: 60): https://mirror.test",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    CurlStandin standin(scratch / "curl");
    standin.runs(c.runs);
    LogCapture log;
    const auto got = fetch_catalog_bytes(url, kIndexTransfer);
    EXPECT_EQ(got ? *got : got.error().text, c.result);
    EXPECT_EQ(standin.received(), c.received);
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.contains(c.logged));
    }
    // This holds in both directions: the rows that expect no probe must also log nothing about
    // Schannel revocation.
    EXPECT_EQ(log.contains("Schannel revocation"), !c.logged.empty());
  }
}

}  // namespace
}  // namespace morva_theme_engine
