/*
 * Covers the readers for the macOS system programs and the text download through curl. Output from
 * PlistBuddy, lipo and pgrep is given as prepared runs, and a run that failed or never started
 * yields no value instead of an error. The process patterns are compared as text and then tried as
 * regular expressions on command lines. The download tests start a local server and fetch from it
 * with a real curl, checking the size limit, the refusals and the choice of proxy.
 */
#include "engines/mac/sys.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "tests/engines/mac/program_runs.hpp"
#include "tests/engines/win/curl_fixtures.hpp"
#include "tests/support/loopback_server.hpp"

namespace morva_mac_engine {
namespace {

using morva::testing::LoopbackResource;
using testing::not_started;
using testing::printed;
using testing::ran;

TEST(MacErrors, DisplayTexts) {
  EXPECT_EQ(MacUpdateError::appcast_parse("bad item").to_string(), "failed to parse appcast: bad item");
  EXPECT_EQ(MacUpdateError::no_usable_items().to_string(), "appcast contained no usable items");
  EXPECT_EQ(MacUpdateError::signature("x").to_string(), "signature verification error: x");
  EXPECT_EQ(MacUpdateError::delta_apply("y").to_string(), "delta apply error: y");
  EXPECT_EQ(MacUpdateError::io("spawn curl: z").to_string(), "io error: spawn curl: z");
}

TEST(PlistReads, TheValuePlistBuddyPrinted) {
  EXPECT_EQ(info_plist_path("/Applications/Morva.app"), "/Applications/Morva.app/Contents/Info.plist");
  // The key is put behind a colon inside one argument, as PlistBuddy takes a whole command after
  // -c.
  EXPECT_EQ(plist_print_args("CFBundleShortVersionString", "/A/Morva.app/Contents/Info.plist"),
            (std::vector<std::string>{"-c", "Print :CFBundleShortVersionString", "/A/Morva.app/Contents/Info.plist"}));
  const struct {
    ProgramRun run;
    std::optional<std::string> value;
  } cases[] = {
      {printed("  26.5 \n"), "26.5"},
      {printed("Morva (Beta)\n"), "Morva (Beta)"},
      {printed("\u3000com.tavren.morva\r\n"), "com.tavren.morva"},
      {printed("Morva\xFF\n"), "Morva\uFFFD"},
      {printed(" \t\n"), std::nullopt},
      {printed(""), std::nullopt},
      {ran(1, "", "Print: Entry, \":CFBundleShortVersionString\", Does Not Exist\n"), std::nullopt},
      {not_started(), std::nullopt},
  };
  // Blanks are trimmed at both ends, the wide space U+3000 included, but kept inside the value. A
  // byte that is not UTF-8 becomes U+FFFD rather than costing the value. Output that is only blank
  // counts as no value.
  for (const auto& c : cases) EXPECT_EQ(plist_value(c.run), c.value);
}

TEST(PlistReads, BuildNumbers) {
  const struct {
    std::string text;
    std::optional<uint64_t> build;
  } cases[] = {
      {"3575", 3575},
      {"+3575", 3575},
      {" 3575\n", 3575},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"26.602", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"", std::nullopt},
      {"35 75", std::nullopt},
      {"３５７５", std::nullopt},  // full-width digits are not ASCII digits
      {"0x10", std::nullopt},
  };
  // The whole trimmed text must be one number with at most one plus sign. 18446744073709551615 is
  // the largest that fits; the next one gives no value instead of wrapping or being capped. A
  // dotted version such as 26.602 is not a build number.
  for (const auto& c : cases) EXPECT_EQ(parse_bundle_build(c.text), c.build) << c.text;
}

TEST(Architecture, TheSliceToReport) {
  EXPECT_EQ(bundle_executable_path("/Applications/Morva.app", "Morva"), "/Applications/Morva.app/Contents/MacOS/Morva");
  const struct {
    ProgramRun run;
    std::optional<std::string> arch;
  } cases[] = {
      {printed("x86_64 arm64\n"), "x86_64"},
      {printed("arm64 x86_64\n"), "x86_64"},
      {printed("arm64\n"), "arm64"},
      {printed("arm64e\u00A0arm64\n"), "arm64e"},
      {printed("\n"), std::nullopt},
      {ran(1, "", "fatal error: /usr/bin/lipo: can't open input file\n"), std::nullopt},
      {not_started(), std::nullopt},
  };
  // x86_64 is reported whenever it is among the slices, wherever it stands; otherwise the first
  // name is. A no-break space separates names too.
  for (const auto& c : cases) EXPECT_EQ(lipo_arch(c.run), c.arch);
}

TEST(ProcessPatterns, EscapedForPgrep) {
  // Each character with a meaning in an extended expression gets a backslash. Others, such as the
  // dash, the underscore and letters outside ASCII, must stay as they are.
  EXPECT_EQ(escape_pgrep_pattern("$()*+.?[]\\^{}|"), "\\$\\(\\)\\*\\+\\.\\?\\[\\]\\\\\\^\\{\\}\\|");
  EXPECT_EQ(escape_pgrep_pattern("/Users/jö-x/My Apps/a_b"), "/Users/jö-x/My Apps/a_b");
  // The anchor at the start and the blank or end of line at the close tie the pattern to this one
  // program.
  EXPECT_EQ(running_pattern("/Applications/Morva.app", "Morva (Beta)"),
            "^/Applications/Morva\\.app/Contents/MacOS/Morva \\(Beta\\)( |$)");
  // Only the bundle's name is used, as macOS runs a translocated app from a different folder.
  // Without a last component, or with one that is not UTF-8, there is no pattern to build.
  EXPECT_EQ(translocated_pattern("/Applications/Morva.app"), "/AppTranslocation/.*/Morva\\.app/Contents/MacOS/");
  EXPECT_EQ(translocated_pattern("/"), std::nullopt);
  EXPECT_EQ(translocated_pattern("/Applications/\xFF.app"), std::nullopt);
  EXPECT_TRUE(pgrep_matched(printed("4242\n")));
  // pgrep ends with status 1 when nothing matched, which is an answer and not a failure. A pgrep
  // that could not start also counts as no match.
  EXPECT_FALSE(pgrep_matched(ran(1, "")));
  EXPECT_FALSE(pgrep_matched(not_started()));
}

// The patterns read as pgrep reads them: POSIX extended expressions over a
// process's whole command line.
TEST(ProcessPatterns, MatchTheCommandLinesTheyAreFor) {
  const std::regex running(running_pattern("/Applications/Morva.app", "Morva"), std::regex::extended);
  EXPECT_TRUE(std::regex_search("/Applications/Morva.app/Contents/MacOS/Morva --lang=zh-CN", running));
  EXPECT_TRUE(std::regex_search("/Applications/Morva.app/Contents/MacOS/Morva", running));
  // After "Morva" the pattern wants a blank or the end, and here an H follows.
  EXPECT_FALSE(std::regex_search("/Applications/Morva.app/Contents/MacOS/MorvaHelper", running));
  // An unescaped dot would match the X.
  EXPECT_FALSE(std::regex_search("/Applications/MorvaXapp/Contents/MacOS/Morva", running));
  const std::regex beta(running_pattern("/Applications/Morva.app", "Morva (Beta)"), std::regex::extended);
  // Unescaped brackets would form a group, and the pattern would look for "Morva Beta" instead.
  EXPECT_TRUE(std::regex_search("/Applications/Morva.app/Contents/MacOS/Morva (Beta) -psn_0_1", beta));
  const std::regex translocated(*translocated_pattern("/Applications/Morva.app"), std::regex::extended);
  EXPECT_TRUE(std::regex_search("/private/var/folders/xy/T/AppTranslocation/1234/d/Morva.app/Contents/MacOS/Morva",
                                translocated));
  EXPECT_FALSE(std::regex_search("/Applications/Morva.app/Contents/MacOS/Morva", translocated));
}

TEST(MacDownloadCancel, OnlyARunningDownloadIsAskedToStop) {
  MacDownloader downloader;
  // A reference to the downloader's own flags, so the test can pretend that a download is running
  // without starting one.
  MacDownloadFlags& flags = downloader.flags();
  const auto raised = [&] {
    return std::tuple{flags.active.load(), flags.discard_partial.load(), flags.interrupt.load()};
  };
  // With no download running the request reports false and raises nothing.
  EXPECT_FALSE(downloader.request_cancel());
  EXPECT_EQ(raised(), std::tuple(false, false, false));
  flags.active = true;
  EXPECT_TRUE(downloader.request_cancel());
  // An accepted request raises both the flag to drop the partial file and the one to interrupt,
  // and leaves active as it was.
  EXPECT_EQ(raised(), std::tuple(true, true, true));
}

class MacTextFetch : public ::testing::Test {
 protected:
  morva_win_engine::testing::CurlPeer peer;
};

TEST_F(MacTextFetch, TheBodyAsSentUpToTheLimit) {
  const std::string exact(kMaxTextResponseBytes, 'a');
  LoopbackResource exact_chunked = LoopbackResource::bytes(exact);
  // A chunked answer announces no length, so the limit can only take effect while the body is
  // being read.
  exact_chunked.chunked = true;
  LoopbackResource over_chunked = LoopbackResource::bytes(exact + "b");
  over_chunked.chunked = true;
  peer.server.route("/feed", LoopbackResource::bytes(" <rss>\r\n</rss>\n"));
  peer.server.route("/exact", LoopbackResource::bytes(exact));
  peer.server.route("/exact-chunked", exact_chunked);
  peer.server.route("/over-known", LoopbackResource::bytes(exact + "b"));
  peer.server.route("/over-chunked", over_chunked);
  // This answer has no end; the fetch returns only because reading stops at the limit.
  peer.server.route("/endless", LoopbackResource::endless_chunks());

  // Blanks and line ends arrive untouched; trimming is left to whoever reads the text.
  EXPECT_EQ(mac_fetch_text(peer.url("/feed"), NetworkProxy::system()), " <rss>\r\n</rss>\n");
  EXPECT_EQ(mac_fetch_text(peer.url("/exact"), NetworkProxy::system()).value().size(), kMaxTextResponseBytes);
  EXPECT_EQ(mac_fetch_text(peer.url("/exact-chunked"), NetworkProxy::system()).value().size(), kMaxTextResponseBytes);
  for (const char* path : {"/over-chunked", "/endless"}) {
    // For answers of unknown length the limit is reported in the fetch's own words, not as a curl
    // exit code.
    const auto over = mac_fetch_text(peer.url(path), NetworkProxy::system());
    ASSERT_FALSE(over) << path;
    EXPECT_EQ(over.error().to_string(), "io error: text response exceeded 8388608 bytes") << path;
  }
  // curl refuses an announced length on its own.
  const auto known = mac_fetch_text(peer.url("/over-known"), NetworkProxy::system());
  ASSERT_FALSE(known);
  // Exit code 63 is curl's own report of a file over the allowed size. Only the beginning is
  // compared, as the rest is curl's wording.
  EXPECT_TRUE(
      known.error().to_string().starts_with("io error: curl failed for " + peer.url("/over-known") + " exit=63: "))
      << known.error().to_string();
}

TEST_F(MacTextFetch, Refusals) {
  peer.server.route("/missing", LoopbackResource::not_found());
  peer.server.route("/bad", LoopbackResource::bytes("{\"a\":\"\xFF\"}"));
  peer.server.route("/plain", LoopbackResource::bytes("plain"));

  const auto missing = mac_fetch_text(peer.url("/missing"), NetworkProxy::system());
  ASSERT_FALSE(missing);
  // Exit code 22 is what curl gives for an HTTP error status when told to fail on one, so the
  // server's error page never passes for a text.
  EXPECT_EQ(missing.error(), MacUpdateError::io("curl failed for " + peer.url("/missing") +
                                                " exit=22: stderr='curl: (22) The requested URL returned error: 404'"));
  const auto bad = mac_fetch_text(peer.url("/bad"), NetworkProxy::system());
  ASSERT_FALSE(bad);
  // The bad byte follows the six characters {"a":" and so has index 6. The body is refused whole,
  // unlike the PlistBuddy output, where such a byte is replaced.
  EXPECT_EQ(bad.error().to_string(), "io error: invalid utf-8 sequence of 1 bytes from index 6");

  // Only an absolute https address reaches curl.
  for (const std::string& url : {peer.server.named_http_url("/plain"), std::string("-K/etc/passwd"),
                                 std::string("--next"), std::string("https:///x"), std::string("")}) {
    // A text with a leading dash would be taken by curl for an option. The plain http address does
    // lead to a route on the test server, which makes the hit count below meaningful.
    const auto refused = mac_fetch_text(url, NetworkProxy::system());
    ASSERT_FALSE(refused) << url;
    EXPECT_TRUE(refused.error().text.starts_with("text URL is not an absolute https address")) << refused.error().text;
  }
  // No hit shows that the refusal came before any request was sent.
  EXPECT_EQ(peer.server.hits("/plain"), 0u);

  const auto spawn =
      mac_fetch_text(peer.url("/plain"), NetworkProxy::system(), morva::system_clock(), "/nonexistent/curl");
  ASSERT_FALSE(spawn);
  EXPECT_TRUE(spawn.error().to_string().starts_with("io error: spawn curl: ")) << spawn.error().to_string();
}

TEST_F(MacTextFetch, TheDirectRouteTurnsEveryProxyOff) {
  peer.server.route("/feed", LoopbackResource::bytes("ok"));
  // A proxy in the environment that would fail the fetch if it were used.
  peer.env.set("HTTPS_PROXY", "http://127.0.0.1:9");
  EXPECT_EQ(mac_fetch_text(peer.url("/feed"), NetworkProxy::direct()), "ok");
  // The system route does use the variable and fails. This shows that the proxy setting was in
  // force during the direct fetch above and was ignored there.
  EXPECT_FALSE(mac_fetch_text(peer.url("/feed"), NetworkProxy::system()));
}

}  // namespace
}  // namespace morva_mac_engine
