#include "engines/win/fetch/download.hpp"

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "tests/engines/win/curl_fixtures.hpp"
#include "tests/support/curl_standin/standin.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"

namespace morva_win_engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using morva::FakeClock;
using morva::json::Json;
using morva::testing::CurlStandin;
using morva::testing::EnvOverride;
using morva::testing::IsolatedHome;
using morva::testing::LogCapture;
using morva::testing::LoopbackResource;
using morva::testing::read_file;
using morva::testing::ScratchDir;
using morva::testing::write_file;
using testing::CurlPeer;
using testing::patterned_bytes;

// Digests the bytes in one call, independently of sha256_file, so that the two can be compared.
// The format keeps leading zeros: a byte of 10 becomes "0a", and 32 bytes make 64 characters.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// A file that does not exist counts as empty. The tests can therefore poll the partial file before
// curl has created it.
uint64_t size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

using morva::testing::eventually;

// The byte counts a download reports, collected from its thread.
struct ProgressLog {
  // Guards values, which the download's thread fills while the test may take a snapshot.
  std::mutex mutex;
  std::vector<uint64_t> values;
  // An extra step run after each value is stored. It is read without the lock, so it must be set
  // before the download starts.
  std::function<void(uint64_t)> also;

  ProgressSink sink() {
    // The sink keeps a pointer to this object, so the log must outlive the download that reports
    // to it.
    return [this](uint64_t value) {
      {
        // The lock ends with this block, before the extra step runs. Held any longer, a step that
        // calls snapshot() would block on the same mutex.
        std::lock_guard lock(mutex);
        values.push_back(value);
      }
      if (also) also(value);
    };
  }
  std::vector<uint64_t> snapshot() {
    std::lock_guard lock(mutex);
    return values;
  }
};

// Equal neighbours are fine, since a report may come without growth. Lists of no or one value pass
// because the loop starts at the second.
bool non_decreasing(const std::vector<uint64_t>& values) {
  for (size_t i = 1; i < values.size(); ++i)
    if (values[i] < values[i - 1]) return false;
  return true;
}

// Adds no proxy arguments to the command line of curl; the fallback test relies on that when it
// looks at the first argument.
const NetworkProxy kSystem = NetworkProxy::system();

// ---- the curl rules --------------------------------------------------------------

TEST(CurlRules, SchannelRevocationFailure) {
  struct Case {
    int32_t exit;
    std::string err;
    bool revocation;
  };
  // Three things must come together: exit code 35, the word schannel in any case, and either the
  // error name in capitals or the number 0x80092013 in any case. The fourth row fails because its
  // name is in lower case and no number stands beside it; the last fails by its exit code alone.
  const Case cases[] = {
      {35, "curl: (35) schannel: next InitializeSecurityContext failed: CRYPT_E_REVOCATION_OFFLINE (0x80092013)", true},
      {35, "curl: (35) SChannel: failed CRYPT_E_REVOCATION_OFFLINE", true},
      {35, "curl: (35) SCHANNEL: revocation server offline 0X80092013", true},
      {35, "curl: (35) schannel: crypt_e_revocation_offline", false},  // the name only in lower case
      {35, "curl: (35) OpenSSL: CRYPT_E_REVOCATION_OFFLINE 0x80092013", false},
      {60, "curl: (60) schannel: CRYPT_E_REVOCATION_OFFLINE", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_schannel_revocation_error(c.exit, c.err), c.revocation) << c.err;
}

TEST(CurlRules, FailureDescriptionsByExitCode) {
  IsolatedHome home;
  // Clears what the machine running the tests may have set, since the message depends on these
  // variables.
  for (const char* name : testing::kProxyVariables) home.env().unset(name);
  const std::string url = "https://mirror.example:8443/latest/win";
  constexpr std::string_view kNoVariables =
      "; no curl proxy environment variables are set; Windows system proxy/PAC may not be used automatically";
  struct Case {
    CurlFailure failure;
    std::string message;
  };
  // The error output is trimmed and the host keeps its port. The proxy note follows codes 6 and
  // 91, but not 22, 63 or the negative one. In the last row 0xC0000005 is 3221225477, and taking
  // away 2^32 gives -1073741819.
  const Case cases[] = {
      {CurlFailure::cancelled(), "download cancelled"},
      {CurlFailure::failed("curl: spawn failed: x"), "curl: spawn failed: x"},
      {CurlFailure::non_zero_exit(22, "  curl: (22) The requested URL returned error: 404\n"),
       "curl failed for host=mirror.example:8443 exit=22: stderr='curl: (22) The requested URL returned error: 404'"},
      {CurlFailure::non_zero_exit(6, "curl: (6) Could not resolve host: mirror.example"),
       "curl failed for host=mirror.example:8443 exit=6: stderr='curl: (6) Could not resolve host: mirror.example'" +
           std::string(kNoVariables)},
      {CurlFailure::non_zero_exit(91, ""),
       "curl failed for host=mirror.example:8443 exit=91: stderr=''" + std::string(kNoVariables)},
      {CurlFailure::non_zero_exit(63, "curl: (63) Maximum file size exceeded"),
       "curl failed for host=mirror.example:8443 exit=63: stderr='curl: (63) Maximum file size exceeded'"},
      // A code of 2^31 or more reads as a negative number.
      {CurlFailure::non_zero_exit(static_cast<int32_t>(0xC0000005u), "crashed"),
       "curl failed for host=mirror.example:8443 exit=-1073741819: stderr='crashed'"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_curl_failure(c.failure, url), c.message);

  // A variable counts when it is set at all, and names come in a fixed order.
  home.env().set("NO_PROXY", "").set("HTTPS_PROXY", "");
  EXPECT_EQ(describe_curl_failure(CurlFailure::non_zero_exit(7, "refused"), url),
            "curl failed for host=mirror.example:8443 exit=7: stderr='refused'; curl proxy environment variables "
            "set: HTTPS_PROXY, NO_PROXY");
  // An address without a scheme gives an empty host; the message is still built.
  EXPECT_EQ(describe_curl_failure(CurlFailure::non_zero_exit(7, "x"), "no-scheme"),
            "curl failed for host= exit=7: stderr='x'; curl proxy environment variables set: HTTPS_PROXY, NO_PROXY");
}

TEST(CurlRules, PartialFileBesideTheDestination) {
  // The partial file takes the name of the destination with ".part" added. Without a file name, or
  // with one that is not valid UTF-8 such as the byte 0xff, the name falls back to "download.part"
  // in the same folder.
  EXPECT_EQ(detail::partial_path_for("/s/staging/pkg.msix"), fs::path("/s/staging/pkg.msix.part"));
  EXPECT_EQ(detail::partial_path_for("/s/staging/"), fs::path("/s/staging/download.part"));
  EXPECT_EQ(detail::partial_path_for("/s/staging/\xff.msix"), fs::path("/s/staging/download.part"));
}

// ---- SHA-256 ---------------------------------------------------------------------

TEST(Sha256File, DigestsFilesOfAnySizeAndNamesFailures) {
  ScratchDir dir;
  write_file(dir / "empty", "");
  write_file(dir / "abc", "abc");
  // Larger than the read buffer and not a multiple of it.
  const std::string big = patterned_bytes(3 * 128 * 1024 + 17);
  write_file(dir / "big", big);
  EXPECT_EQ(sha256_file(dir / "empty").value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_file(dir / "abc").value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_file(dir / "big").value(), sha256_hex(big));

  const auto missing = sha256_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "io error: open " + (dir / "missing").string() + ": No such file or directory (os error 2)");
  // On Linux a folder can be opened for reading and fails only at the first read, which is why
  // this message says "read" where the one above says "open".
  const auto folder = sha256_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().to_string(), "io error: read " + dir.path().string() + ": Is a directory (os error 21)");
}

// ---- downloads with the real curl -------------------------------------------------

class Download : public ::testing::Test {
 protected:
  Downloader downloader;
  CurlPeer peer;
  // This and the two paths below are built from peer, which must therefore be declared before
  // them. The folder is not created here: the downloader makes it, and a test that needs a file in
  // it beforehand creates it first.
  fs::path staging = peer.scratch / "staging";
  fs::path dest = staging / "pkg.msix";
  fs::path partial = staging / "pkg.msix.part";
};

TEST_F(Download, FetchesAndPublishesWithGrowingProgress) {
  const std::string body = patterned_bytes(3 * 1024 * 1024 + 5);
  peer.server.route("/pkg", LoopbackResource::bytes(body));
  ProgressLog progress;
  LogCapture log;

  const auto result = downloader.download(peer.url("/pkg"), dest, kMaxPackageBytes, progress.sink(), kSystem);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(read_file(dest), body);
  EXPECT_FALSE(fs::exists(partial));

  const auto values = progress.snapshot();
  // At least the value at the start and the one at the end must arrive, even if the transfer is
  // over before anything in between is seen.
  ASSERT_GE(values.size(), 2u);
  EXPECT_EQ(values.front(), 0u);
  EXPECT_EQ(values.back(), body.size());
  EXPECT_TRUE(non_decreasing(values));
  const std::string host = fmt::format("{}:{}", morva::testing::LoopbackServer::kHost, peer.server.https_port());
  // The log names the source by host and port only and the destination by its file name. The limit
  // is 2^31 bytes, which is 2 GiB.
  EXPECT_TRUE(
      log.contains(fmt::format("Windows download start source={} dest=pkg.msix resume=false "
                               "max_bytes=2147483648",
                               host)));
  EXPECT_TRUE(log.contains(fmt::format("Windows download finished source={} bytes={}", host, body.size())));
  EXPECT_EQ(downloader.flags(), detail::DownloadFlags{});
  // A fresh download asks for the whole file and sends no range.
  EXPECT_TRUE(peer.server.requests().at(0).header("range").empty());
}

TEST_F(Download, ReplacesAnExistingFileOnlyOnceTheNewOneIsComplete) {
  fs::create_directories(staging);
  write_file(dest, "previous");
  peer.server.route("/missing", LoopbackResource::not_found());
  const auto failed = downloader.download(peer.url("/missing"), dest, kMaxPackageBytes, {}, kSystem);
  ASSERT_FALSE(failed);
  // The failed run left the old package alone, so a user keeps a working file until a complete new
  // one takes its place.
  EXPECT_EQ(read_file(dest), "previous");

  peer.server.route("/pkg", LoopbackResource::bytes("new package"));
  ASSERT_TRUE(downloader.download(peer.url("/pkg"), dest, kMaxPackageBytes, {}, kSystem));
  EXPECT_EQ(read_file(dest), "new package");
}

TEST_F(Download, CurlFailuresKeepThePartialFileAndSayWhatHappened) {
  peer.server.route("/missing", LoopbackResource::not_found());
  // The redirect leads from https to http on the same server, to a path that exists. If it were
  // followed, the hit count of /pkg checked below would show it.
  peer.server.route("/to-http", LoopbackResource::redirect(peer.server.named_http_url("/pkg")));
  peer.server.route("/pkg", LoopbackResource::bytes("package"));
  const std::string host = fmt::format("{}:{}", morva::testing::LoopbackServer::kHost, peer.server.https_port());

  const auto missing = downloader.download(peer.url("/missing"), dest, kMaxPackageBytes, {}, kSystem);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("io error: curl failed for host=" + host + " exit=22: stderr='"))
      << missing.error().to_string();
  EXPECT_EQ(missing.error().to_string().find("proxy"), std::string::npos) << "no proxy note for an HTTP error";
  // The exit code is also kept as a number, so callers need not search the text for it.
  EXPECT_EQ(missing.error().curl_exit_code, 22);

  // A redirect may not leave https.
  const auto redirected = downloader.download(peer.url("/to-http"), dest, kMaxPackageBytes, {}, kSystem);
  ASSERT_FALSE(redirected);
  EXPECT_TRUE(redirected.error().to_string().starts_with("io error: curl failed for host=" + host + " exit=1: "))
      << redirected.error().to_string();
  // No request arrived, so curl stopped at the redirect itself and not at the answer of its
  // target.
  EXPECT_EQ(peer.server.hits("/pkg"), 0u);

  // Plain http is refused by curl itself.
  const auto plain = downloader.download(peer.server.named_http_url("/pkg"), dest, kMaxPackageBytes, {}, kSystem);
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().to_string().find(" exit=1: "), std::string::npos) << plain.error().to_string();
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_EQ(downloader.flags(), detail::DownloadFlags{});
}

TEST_F(Download, ConnectionFailuresCarryTheProxyNote) {
  // A port that nobody listens on.
  const uint16_t closed = [] {
    morva::testing::ScratchDir dir;
    morva::testing::LoopbackServer gone(dir / "gone");
    return gone.https_port();
  }();
  // A variable that is set but empty is still listed in the note. It names no proxy, so curl
  // connects directly and ends with code 7.
  peer.env.set("HTTPS_PROXY", "");
  const auto result =
      downloader.download(fmt::format("https://127.0.0.1:{}/pkg", closed), dest, kMaxPackageBytes, {}, kSystem);
  ASSERT_FALSE(result);
  const std::string text = result.error().to_string();
  EXPECT_TRUE(text.starts_with(fmt::format("io error: curl failed for host=127.0.0.1:{} exit=7: ", closed))) << text;
  EXPECT_TRUE(text.ends_with("; curl proxy environment variables set: HTTPS_PROXY")) << text;
}

TEST_F(Download, RefusesAddressesThatAreNotHttpBeforeAnythingRuns) {
  CurlStandin curl(peer.scratch / "curl");
  // The first two would be options if curl ever saw them, the third has the wrong scheme and the
  // last has no host.
  for (const std::string url : {"-K/etc/passwd", "--output=/tmp/x", "ftp://mirror.example/x", "https://"}) {
    const auto result = downloader.download(url, dest, kMaxPackageBytes, {}, kSystem);
    ASSERT_FALSE(result) << url;
    EXPECT_TRUE(result.error().to_string().starts_with(
        "io error: download URL is not an absolute http or https address source="))
        << result.error().to_string();
  }
  // No run was recorded and the staging folder does not exist, so the address is checked before
  // anything is created or started.
  EXPECT_TRUE(curl.received().empty());
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(downloader.flags(), detail::DownloadFlags{});
}

TEST_F(Download, AnAddressBeginningWithADashAfterTheSchemeIsStillOneArgument) {
  // Only the real curl can show that "--" keeps the address an address.
  peer.server.route("/-o", LoopbackResource::bytes("dash"));
  ASSERT_TRUE(downloader.download(peer.url("/-o"), dest, kMaxPackageBytes, {}, kSystem));
  EXPECT_EQ(read_file(dest), "dash");
}

TEST_F(Download, ResumesAPartialFileFromWhereItStopped) {
  const std::string body = patterned_bytes(2 * 1024 * 1024);
  fs::create_directories(staging);
  // These are the true first 700000 bytes of the body. Offsets count from 0, so the rest starts at
  // 700000, and any other starting point would change the digest.
  write_file(partial, body.substr(0, 700'000));
  peer.server.route("/pkg", LoopbackResource::bytes(body));
  ProgressLog progress;
  LogCapture log;

  ASSERT_TRUE(downloader.download(peer.url("/pkg"), dest, kMaxPackageBytes, progress.sink(), kSystem));
  EXPECT_EQ(sha256_file(dest).value(), sha256_hex(body));
  EXPECT_EQ(peer.server.requests().at(0).header("range"), "bytes=700000-");
  // Progress counts the bytes in the file, not those of this run, so a resumed download starts at
  // the size it found.
  EXPECT_EQ(progress.snapshot().front(), 700'000u);
  EXPECT_TRUE(log.contains("resume=true"));
}

TEST_F(Download, AnEmptyPartialFileIsNotResumed) {
  fs::create_directories(staging);
  // A partial file of no bytes has nothing to continue from. It is treated like a missing one,
  // which also means that a failure is final and not followed by a fresh attempt.
  write_file(partial, "");
  peer.server.route("/missing", LoopbackResource::not_found());
  LogCapture log;
  const auto result = downloader.download(peer.url("/missing"), dest, kMaxPackageBytes, {}, kSystem);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().to_string().starts_with("io error: curl failed for host=")) << result.error().to_string();
  EXPECT_EQ(peer.server.hits("/missing"), 1u) << "no fresh retry after a run that did not resume";
  EXPECT_TRUE(peer.server.requests().at(0).header("range").empty());
  EXPECT_FALSE(log.contains("Windows resume failed"));
}

TEST_F(Download, AServerRefusingRangesGetsAFreshDownload) {
  const std::string body = patterned_bytes(1024 * 1024, 7);
  fs::create_directories(staging);
  write_file(partial, std::string(5000, 'z'));  // from another download; not checked
  LoopbackResource no_ranges = LoopbackResource::bytes(body);
  // The server will not serve part of this resource, so the resume attempt has to fail before the
  // fresh one can succeed.
  no_ranges.ranges = false;
  peer.server.route("/pkg", no_ranges);
  ProgressLog progress;
  LogCapture log;

  ASSERT_TRUE(downloader.download(peer.url("/pkg"), dest, kMaxPackageBytes, progress.sink(), kSystem));
  // The body matches byte for byte, so none of the 5000 old bytes survived into the fresh attempt.
  EXPECT_EQ(read_file(dest), body);
  EXPECT_EQ(peer.server.hits("/pkg"), 2u);
  EXPECT_TRUE(log.contains("Windows resume failed; retrying fresh source=")) << "see the log";
  EXPECT_TRUE(log.contains("first_err=curl failed for host="));
  // The fresh attempt reports from 0 again.
  const auto values = progress.snapshot();
  // The first attempt starts at 5000 and the second at 0. Progress can thus fall once within a
  // single call, and a sink must cope with that.
  EXPECT_EQ(values.front(), 5000u);
  EXPECT_NE(std::find(values.begin() + 1, values.end(), 0u), values.end());
}

TEST_F(Download, BothFailuresAreToldWhenTheFreshAttemptFailsToo) {
  fs::create_directories(staging);
  write_file(partial, std::string(5000, 'z'));
  LoopbackResource no_ranges = LoopbackResource::bytes("body");
  no_ranges.ranges = false;
  // The answers are given in order: the resume meets a resource without ranges, the fresh attempt
  // a 404.
  peer.server.route("/pkg", std::vector{no_ranges, LoopbackResource::not_found()});
  const auto result = downloader.download(peer.url("/pkg"), dest, kMaxPackageBytes, {}, kSystem);
  ASSERT_FALSE(result);
  const std::string text = result.error().to_string();
  // The message holds both causes in the order they happened, the resume first. The exit code 22
  // belongs to the 404 of the second attempt.
  EXPECT_TRUE(text.starts_with("io error: resume failed (curl failed for host=")) << text;
  EXPECT_NE(text.find("); fresh download failed (curl failed for host="), std::string::npos) << text;
  EXPECT_NE(text.find(" exit=22: "), std::string::npos) << text;
}

TEST_F(Download, AFileGrowingPastTheLimitIsStoppedWhateverCurlEnforces) {
  LogCapture log;
  // A body of unknown length: this curl does not apply --max-filesize to it.
  peer.server.route("/endless", LoopbackResource::endless_chunks());
  // The limit is 1 MiB, 1048576 bytes. The downloader watches the size of the file itself and
  // stops curl when it passes the limit, reporting the same code 63 that curl uses, so callers
  // have one code for both cases.
  const auto endless = downloader.download(peer.url("/endless"), dest, 1024 * 1024, {}, kSystem);
  ASSERT_FALSE(endless);
  EXPECT_NE(endless.error().to_string().find(
                " exit=63: stderr='Maximum file size exceeded: the file passed 1048576 bytes and the download was "
                "stopped'"),
            std::string::npos)
      << endless.error().to_string();
  EXPECT_TRUE(log.contains("Windows download exceeded max_bytes source="));
  EXPECT_FALSE(fs::exists(dest));

  // Finite but too long, so fast that curl may finish first.
  LoopbackResource chunked = LoopbackResource::bytes(std::string(300'000, 'c'));
  // A chunked answer does not announce its length, so curl cannot refuse it at the start.
  chunked.chunked = true;
  peer.server.route("/chunked", chunked);
  // The bytes left by the previous run belong to another body; with them in place this download
  // would try to resume.
  fs::remove(partial);
  const auto over = downloader.download(peer.url("/chunked"), dest, 200'000, {}, kSystem);
  ASSERT_FALSE(over);
  // Only the code is checked, because either curl or the downloader may notice the excess first
  // and their wording differs.
  EXPECT_NE(over.error().to_string().find(" exit=63: "), std::string::npos) << over.error().to_string();

  // With a known length curl refuses on its own.
  peer.server.route("/long", LoopbackResource::bytes(std::string(300'000, 'l')));
  fs::remove(partial);
  const auto known = downloader.download(peer.url("/long"), dest, 200'000, {}, kSystem);
  ASSERT_FALSE(known);
  // The text begins with curl's own "curl: (63)", which tells this refusal from the downloader's
  // wording in the endless case.
  EXPECT_NE(known.error().to_string().find(" exit=63: stderr='curl: (63)"), std::string::npos)
      << known.error().to_string();
}

TEST_F(Download, AStallIsNoticedAfterTwoMinutesWithoutGrowth) {
  // The clock stands still until the bytes before the stall are in the
  // file; then each pass counts as a second.
  constexpr uint64_t kBeforeStall = 600'000;
  LoopbackResource stalling = LoopbackResource::bytes(patterned_bytes(2 * 1024 * 1024));
  stalling.stall_after = kBeforeStall;
  peer.server.route("/pkg", stalling);
  const auto started = std::chrono::steady_clock::now();
  // While hold returns true the clock stands still. It lets go once the file has 600000 - 65536 =
  // 534464 bytes, which leaves room for bytes that have not reached the file yet. The limit of 60
  // real seconds keeps the test from hanging if the transfer never gets that far.
  FakeClock clock({.pass_step = 1s, .hold = [&] {
                     return size_of(partial) < kBeforeStall - 65536 && std::chrono::steady_clock::now() - started < 60s;
                   }});
  LogCapture log;

  const auto result = downloader.download(peer.url("/pkg"), dest, kMaxPackageBytes, {}, kSystem, clock);
  ASSERT_FALSE(result);
  const std::string host = fmt::format("{}:{}", morva::testing::LoopbackServer::kHost, peer.server.https_port());
  EXPECT_EQ(
      result.error().to_string(),
      fmt::format("io error: curl download stalled (no progress) source={} downloaded={}", host, size_of(partial)));
  EXPECT_GT(size_of(partial), 0u) << "kept for a later resume";
  EXPECT_TRUE(log.contains("Windows download stalled source=" + host));
  // At one second a pass, two minutes without growth take at least 120 passes.
  EXPECT_GE(clock.passes(), 120);
}

TEST_F(Download, ASlowButSteadyDownloadIsNoStall) {
  // About four seconds of trickling, each pass counting a tenth of a
  // second: far longer than the stall limit in all, never that long
  // without growth.
  const std::string body = patterned_bytes(256 * 1024, 5);
  LoopbackResource slow = LoopbackResource::bytes(body);
  // 256 KiB at 64 KiB a second take about four seconds of real time.
  slow.bytes_per_second = 64 * 1024;
  peer.server.route("/pkg", slow);
  FakeClock clock({.pass_step = 100ms});
  ProgressLog progress;

  const auto result = downloader.download(peer.url("/pkg"), dest, kMaxPackageBytes, progress.sink(), kSystem, clock);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(read_file(dest), body);
  // At a tenth of a second a pass, two minutes take 1200 passes. Going past that and still
  // succeeding shows that growth starts the stall count anew.
  EXPECT_GT(clock.passes() * 100ms, kDownloadStallTimeout);
  auto values = progress.snapshot();
  EXPECT_TRUE(non_decreasing(values));
  // Removes repeated neighbours. As the values do not fall, what remains is one entry for each
  // size that was seen, and their number shows how often growth was noticed.
  values.erase(std::unique(values.begin(), values.end()), values.end());
  EXPECT_GE(values.size(), 10u) << "growth seen along the way, not only at the end";
}

TEST_F(Download, TheTotalDeadlineEndsARunThatTakesTwoHours) {
  peer.server.route("/pkg", LoopbackResource::silence());
  // A single pass jumps two hours, which is past the stall limit as well. The message must still
  // name the total deadline, so that one takes precedence.
  FakeClock clock({.pass_step = 7200s});
  const auto result = downloader.download(peer.url("/pkg"), dest, kMaxPackageBytes, {}, kSystem, clock);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            fmt::format("io error: curl download exceeded total deadline source={}:{} downloaded=0",
                        morva::testing::LoopbackServer::kHost, peer.server.https_port()));
}

// ---- pause, cancel and the one download at a time ---------------------------------

class HeldDownload : public Download {
 protected:
  // A large package whose first answer stops after 64 MiB, so that a pause
  // or cancel lands mid-transfer; later answers send the rest.
  static constexpr uint64_t kSize = 256ull * 1024 * 1024;
  // A quarter of the package. It lies well above the 16 MiB at which the tests step in, so the
  // transfer cannot finish before they do.
  static constexpr uint64_t kHeldAt = 64ull * 1024 * 1024;

  void SetUp() override {
    // Blocks of 1 MiB, each stamped with its number, so that bytes put
    // together at a wrong offset change the digest.
    package = peer.scratch / "package.msix";
    std::ofstream out(package, std::ios::binary);
    std::string block = patterned_bytes(1024 * 1024, 3);
    // The digest is built up block by block while the file is written, so the 256 MiB are neither
    // held in memory nor read back.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    // 256 MiB in blocks of 1 MiB make 256 rounds, numbered 0 to 255.
    for (uint32_t i = 0; i < kSize / block.size(); ++i) {
      // Overwrites the first four bytes of the block with its number; the rest is the same in
      // every block.
      std::memcpy(block.data(), &i, sizeof i);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      EVP_DigestUpdate(ctx, block.data(), block.size());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    for (unsigned int i = 0; i < length; ++i) expected_sha += fmt::format("{:02x}", digest[i]);

    LoopbackResource held = LoopbackResource::from_file(package);
    held.stall_after = kHeldAt;
    // The first request gets the answer that stops, later ones the complete file. A test that
    // sends an extra request before its real one would use up the held answer.
    peer.server.route("/pkg", std::vector{held, LoopbackResource::from_file(package)});
  }

  // Starts the download on a thread of its own.
  std::thread start(ProgressLog& progress, Expected<void, EngineError>& result) {
    // The thread works on progress and result by reference. Both must live until it is joined, and
    // result may be read only after that.
    return std::thread(
        [&] { result = downloader.download(peer.url("/pkg"), dest, kMaxPackageBytes, progress.sink(), kSystem); });
  }

  fs::path package;
  std::string expected_sha;
};

TEST_F(HeldDownload, PauseKeepsThePartFileAndTheNextDownloadCompletesIt) {
  ProgressLog first;
  std::atomic<bool> paused{false};
  first.also = [&](uint64_t value) {
    // Progress keeps coming after 16 MiB is reached; the exchange lets only the first such report
    // ask for the pause, because a second request might find no download running and return false.
    if (value >= 16ull * 1024 * 1024 && !paused.exchange(true)) {
      // Called from inside the sink, on the thread of the download itself, so the request must
      // return without waiting for the download to end.
      EXPECT_TRUE(downloader.pause_active_download());
    }
  };
  Expected<void, EngineError> result;
  start(first, result).join();
  ASSERT_FALSE(result);
  // A pause ends with the same message as a cancel. What differs is the partial file, which a
  // pause keeps.
  EXPECT_EQ(result.error().to_string(), "io error: download cancelled");
  const uint64_t kept = size_of(partial);
  // At least the 16777216 bytes that set off the pause were in the file, and no more than the
  // 67108864 that the server sends before it stops.
  EXPECT_GE(kept, 16ull * 1024 * 1024);
  EXPECT_LE(kept, kHeldAt);
  EXPECT_TRUE(non_decreasing(first.snapshot()));
  EXPECT_EQ(downloader.flags(), detail::DownloadFlags{});

  ProgressLog second;
  LogCapture log;
  start(second, result).join();
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_TRUE(log.contains("resume=true"));
  // The second request starts exactly at the size that was kept, and its first progress report
  // below has the same value.
  EXPECT_EQ(peer.server.requests().back().header("range"), fmt::format("bytes={}-", kept));
  const auto values = second.snapshot();
  EXPECT_EQ(values.front(), kept);
  EXPECT_EQ(values.back(), kSize);
  EXPECT_TRUE(non_decreasing(values));
  EXPECT_EQ(sha256_file(dest).value(), expected_sha);
  EXPECT_FALSE(fs::exists(partial));
}

TEST_F(HeldDownload, CancelDeletesThePartFile) {
  ProgressLog progress;
  Expected<void, EngineError> result;
  std::thread download = start(progress, result);
  // Waits until data is really in the file, so that the cancel hits a running transfer and there
  // is something to delete.
  ASSERT_TRUE(eventually([&] { return size_of(partial) >= 16ull * 1024 * 1024; }));
  EXPECT_TRUE(downloader.cancel_active_download());
  // The request only asks for the end. Result and files are settled once the thread has finished,
  // so they are looked at after the join.
  download.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "io error: download cancelled");
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_EQ(downloader.flags(), detail::DownloadFlags{});
}

TEST_F(HeldDownload, ASecondDownloadIsRefusedWithoutDisturbingTheFirst) {
  // Nothing runs: both requests change nothing.
  EXPECT_FALSE(downloader.pause_active_download());
  EXPECT_FALSE(downloader.cancel_active_download());
  EXPECT_EQ(downloader.flags(), detail::DownloadFlags{});

  ProgressLog progress;
  Expected<void, EngineError> result;
  std::thread download = start(progress, result);
  ASSERT_TRUE(eventually([&] { return size_of(partial) >= 16ull * 1024 * 1024; }));
  // Only the first flag is set while a download runs that nobody has asked to stop. The refused
  // call below must leave all three as they are.
  const detail::DownloadFlags running{true, false, false};
  EXPECT_EQ(downloader.flags(), running);

  // Uses the same downloader but another address and folder, so the refusal cannot come from a
  // clash of files.
  const auto second =
      downloader.download(peer.url("/other"), peer.scratch / "other" / "x.msix", kMaxPackageBytes, {}, kSystem);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "io error: another Windows package download is already active");
  EXPECT_EQ(downloader.flags(), running);
  // The second call was turned down before it created its folder.
  EXPECT_FALSE(fs::exists(peer.scratch / "other"));

  // The first one ends as the server closes its held connection mid-body
  // (curl fails, the partial file stays) and the next download completes it.
  ASSERT_TRUE(eventually([&] { return peer.server.held() == 1; }));
  EXPECT_EQ(downloader.flags(), running);
  peer.server.release_held();
  download.join();
  ASSERT_FALSE(result);
  // Code 18 is curl's for a transfer that ended before all announced bytes had arrived.
  EXPECT_NE(result.error().to_string().find(" exit=18: "), std::string::npos) << result.error().to_string();
  // The next run gets the complete file from the server. The log is used again and still has the
  // values of the first run, so its order is not checked here.
  start(progress, result).join();
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(sha256_file(dest).value(), expected_sha);
}

// ---- Windows-only answers of curl, from the stand-in --------------------------------

class StandinDownload : public ::testing::Test {
 protected:
  Downloader downloader;
  IsolatedHome home;
  ScratchDir scratch;
  CurlStandin curl{scratch / "curl"};
  fs::path dest = scratch / "staging" / "pkg.msix";
  // Kept as text because it is compared with an argument of the command line.
  std::string partial = (scratch / "staging" / "pkg.msix.part").string();
  std::string url = "https://mirror.example/latest/win";
};

TEST_F(StandinDownload, TheCommandLineOfARun) {
  fs::create_directories(dest.parent_path());
  // The file must not be empty: this is what brings "-C -" into the command line below.
  write_file(partial, "part");
  curl.runs({Json{{"writeOutput", "whole"}}});
  ASSERT_TRUE(downloader.download(url, dest, kMaxPackageBytes, {}, NetworkProxy::direct()));
  // The whole list is compared, so the order counts. The empty proxy and the "*" after --noproxy
  // turn off any proxy for a direct connection, "=https" allows that one protocol for the address
  // and for redirects, and "--" ends the options so that the address cannot be read as one.
  const std::vector<std::string> expected = {"--proxy",
                                             "",
                                             "--noproxy",
                                             "*",
                                             "-fL",
                                             "--proto",
                                             "=https",
                                             "--proto-redir",
                                             "=https",
                                             "--no-progress-meter",
                                             "--connect-timeout",
                                             "20",
                                             "--max-filesize",
                                             "2147483648",
                                             "--retry",
                                             "2",
                                             "-C",
                                             "-",
                                             "-o",
                                             partial,
                                             "--",
                                             url};
  ASSERT_EQ(curl.received().size(), 1u);
  EXPECT_EQ(curl.received()[0], expected);
  EXPECT_EQ(read_file(dest), "whole");
}

TEST_F(StandinDownload, FallbackRunsForOldCurlsAndSchannelRevocation) {
  // Two wordings of the same complaint; both must lead to the older quiet switch.
  const Json unknown_option{{"exitCode", 2},
                            {"stderr", "curl: option --no-progress-meter: is unknown\ncurl: try 'curl --help'"}};
  const Json unknown_option2{{"exitCode", 2}, {"stderr", "curl: unknown option --no-progress-meter"}};
  const Json revocation{{"exitCode", 35},
                        {"stderr",
                         "curl: (35) schannel: next InitializeSecurityContext failed: Unknown error "
                         "(0x80092013) - CRYPT_E_REVOCATION_OFFLINE"}};
  const Json ok{{"writeOutput", "pkg"}};
  struct Case {
    std::string name;
    std::vector<Json> runs;
    // The switches of each run: quiet fallback, --ssl-no-revoke.
    std::vector<std::pair<bool, bool>> seen;
    bool success;
  };
  // Each fallback is tried once and stays in force for the next run, so the fourth row ends with
  // both switches. A second revocation failure is final. The last three rows show that neither the
  // exit code nor the text is enough alone: code 2 must come with the right option name, that
  // wording with code 2, and code 35 with schannel.
  const Case cases[] = {
      {"old curl", {unknown_option, ok}, {{false, false}, {true, false}}, true},
      {"old curl, other wording", {unknown_option2, ok}, {{false, false}, {true, false}}, true},
      {"revocation", {revocation, ok}, {{false, false}, {false, true}}, true},
      {"old curl and revocation",
       {unknown_option, revocation, ok},
       {{false, false}, {true, false}, {true, true}},
       true},
      {"revocation twice", {revocation, revocation}, {{false, false}, {false, true}}, false},
      {"exit 2 for another reason",
       {Json{{"exitCode", 2}, {"stderr", "curl: option -C: is unknown"}}},
       {{false, false}},
       false},
      {"the wording with another code",
       {Json{{"exitCode", 3}, {"stderr", "--no-progress-meter is unknown"}}},
       {{false, false}},
       false},
      {"35 without schannel",
       {Json{{"exitCode", 35}, {"stderr", "curl: (35) CRYPT_E_REVOCATION_OFFLINE"}}},
       {{false, false}},
       false},
  };
  for (const auto& c : cases) {
    fs::remove(scratch / "curl" / "received.jsonl");
    curl.runs(c.runs);
    const auto result = downloader.download(url, dest, kMaxPackageBytes, {}, kSystem);
    EXPECT_EQ(result.has_value(), c.success) << c.name;
    const auto runs = curl.received();
    ASSERT_EQ(runs.size(), c.seen.size()) << c.name;
    for (size_t i = 0; i < runs.size(); ++i) {
      const auto& args = runs[i];
      // The switch -sS marks the fallback for curls without --no-progress-meter, and one of the
      // two must be present in every run.
      const bool quiet = std::find(args.begin(), args.end(), "-sS") != args.end();
      EXPECT_EQ(quiet, c.seen[i].first) << c.name << " run " << i;
      EXPECT_NE(std::find(args.begin(), args.end(), quiet ? "-sS" : "--no-progress-meter"), args.end());
      // --ssl-no-revoke comes right after the (here empty) proxy arguments.
      EXPECT_EQ(args.front() == "--ssl-no-revoke", c.seen[i].second) << c.name << " run " << i;
    }
  }
  // The failure of the last run is the message.
  curl.runs({revocation, Json{{"exitCode", 60}, {"stderr", "curl: (60) certificate problem"}}});
  fs::remove(scratch / "curl" / "received.jsonl");
  const auto result = downloader.download(url, dest, kMaxPackageBytes, {}, kSystem);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().to_string().starts_with(
      "io error: curl failed for host=mirror.example exit=60: stderr='curl: (60) certificate problem'; "))
      << result.error().to_string();
}

TEST(DownloadSpawn, ACurlThatCannotStart) {
  Downloader downloader;
  IsolatedHome home;
  ScratchDir scratch;
  // With the variables of the Windows folder gone and PATH naming a folder that was not created,
  // there is no curl to be found.
  home.env().unset("SystemRoot").unset("WINDIR").set("PATH", (scratch / "empty").string());
  const auto result =
      downloader.download("https://mirror.example/x", scratch / "pkg.msix", kMaxPackageBytes, {}, kSystem);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "io error: curl: spawn failed: No such file or directory (os error 2)");
}

TEST(DownloadFolder, ADestinationWithoutAFileNameUsesDownloadPart) {
  Downloader downloader;
  IsolatedHome home;
  ScratchDir scratch;
  CurlStandin curl(scratch / "curl");
  curl.runs({Json{{"exitCode", 22}, {"stderr", "curl: (22) error"}}});
  LogCapture log;
  // A path that ends in a separator has an empty file name, so the log says "download" and the
  // partial file becomes "download.part".
  const fs::path dest = scratch / "staging" / "";
  const auto result = downloader.download("https://mirror.example/x", dest, kMaxPackageBytes, {}, kSystem);
  ASSERT_FALSE(result);
  EXPECT_TRUE(log.contains("dest=download resume=false"));
  const auto args = curl.received().at(0);
  // The argument after -o is the file curl writes to.
  EXPECT_EQ(*(std::find(args.begin(), args.end(), "-o") + 1), (scratch / "staging" / "download.part").string());

  // A folder that cannot be made.
  write_file(scratch / "file", "x");
  const auto blocked =
      downloader.download("https://mirror.example/x", scratch / "file" / "pkg.msix", kMaxPackageBytes, {}, kSystem);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().to_string().starts_with("io error: create staging dir: ")) << blocked.error().to_string();
}

}  // namespace
}  // namespace morva_win_engine
