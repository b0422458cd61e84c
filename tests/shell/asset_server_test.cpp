/*
 * Requests paths from the asset server and checks the body, content type and content security
 * policy that come back. A path is decoded, tried against a chain of fallbacks and answered from a
 * table of embedded assets; a page also carries the configured policy, extended where it has
 * inline scripts. A fixture table shows the normal behaviour, damaged and empty tables show the
 * failures, and the built interface is checked last under its real configuration.
 */
#include "shell/gtk/asset_server.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/text.hpp"
#include "src/app/window/app_config.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/scratch.hpp"

namespace morva::shell {
// The declaration stays outside the unnamed namespace below, because in there it would declare a
// different function with internal linkage.
const AssetTable& fixture_assets();
}

namespace morva::shell {
namespace {

// Served bodies are compared with the files in this folder, so the fixture table has to be built
// from the same content.
const std::filesystem::path kFixture = testing::built::asset_fixture;

// Binary mode keeps the bytes unchanged, which matters for the image. A file that cannot be opened
// reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Builds the form a policy uses to allow one inline script: the SHA-256 of its exact text in
// base64, within single quotes. A single changed space in the script gives another hash.
std::string sha256_source(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // 32 digest bytes make 11 groups of 4 characters, so 44, and EVP_EncodeBlock adds a terminating
  // zero. The returned length leaves that zero out.
  unsigned char encoded[64];
  const int n = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), size_t(n)) + "'";
}

// Returns the whole directive with its name, or an empty string if the policy has none. The space
// after the name keeps longer names such as script-src-elem from matching.
std::string script_src(const std::string& csp) {
  for (std::string_view part : text::split(csp, ';')) {
    std::string d(text::trim_ascii(part));
    if (d.starts_with("script-src ")) return d;
  }
  return {};
}

// The order of the members matters, since they are initialised as declared: the home is in place
// before the configuration is generated, and the server takes its policy from that configuration.
class AssetServerTest : public ::testing::Test {
 protected:
  testing::IsolatedHome home;
  AppConfig config = generate_context();
  AssetServer server{fixture_assets(), config.csp};
};

TEST_F(AssetServerTest, EveryFileRoundTripsWithItsContentType) {
  struct Case {
    std::string key;
    std::string content_type;
  };
  const std::vector<Case> cases = {
      {"/about.html", "text/html"},
      {"/docs/index.html", "text/html"},
      {"/assets/app-1.js", "text/javascript"},
      {"/assets/style.css", "text/css"},
      {"/assets/logo.png", "image/png"},
      {"/assets/empty.txt", "application/octet-stream"},
  };
  // A file added to the fixture without a case here changes the count, 6 + 1 at present, and stops
  // the test.
  ASSERT_EQ(fixture_assets().assets.size(), cases.size() + 1);  // and the page itself
  for (const Case& c : cases) {
    auto response = server.serve(c.key);
    ASSERT_TRUE(response) << c.key;
    EXPECT_EQ(response->path, c.key);
    EXPECT_EQ(response->content_type, c.content_type) << c.key;
    // The leading slash has to go: joined as it is, the key would count as an absolute path and
    // replace the fixture folder.
    EXPECT_EQ(response->body, read_file(kFixture / c.key.substr(1))) << c.key;
    EXPECT_EQ(response->csp.has_value(), c.content_type == "text/html") << c.key;
  }
}

TEST_F(AssetServerTest, PathsResolveThroughTheFallbacks) {
  struct Case {
    std::string request;
    std::string answered_by;
  };
  const std::vector<Case> cases = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/about", "/about.html"},      // ".html" appended
      {"/about/", "/about.html"},     // one trailing "/" removed
      {"/docs", "/docs/index.html"},  // folder page
      {"/docs/", "/docs/index.html"},
      {"/settings", "/index.html"},                // unknown paths answer with the page
      {"/Index.html", "/index.html"},              // keys are case-sensitive
      {"/assets/%61pp-1.js", "/assets/app-1.js"},  // percent-decoded
      {"/assets/%FF.js", "/index.html"},           // invalid UTF-8 replaced, then not found
      {"assets/style.css", "/assets/style.css"},
  };
  for (const Case& c : cases) {
    // The response names the asset that answered, not the path requested, which shows the fallback
    // taken. "/docs/" loses its slash, "docs.html" is not found, and "/docs/index.html" answers.
    auto response = server.serve(c.request);
    ASSERT_TRUE(response) << c.request;
    EXPECT_EQ(response->path, c.answered_by) << c.request;
  }
}

TEST_F(AssetServerTest, FallbacksAreLogged) {
  // The capture has to be in place before the request that logs.
  testing::LogCapture logs;
  ASSERT_TRUE(server.serve("/settings"));
  EXPECT_TRUE(logs.contains("Asset `settings` not found; fallback to settings.html"));
  EXPECT_TRUE(logs.contains("Asset `settings` not found; fallback to settings/index.html"));
  EXPECT_TRUE(logs.contains("Asset `settings` not found; fallback to index.html"));
}

TEST_F(AssetServerTest, PagePolicyCarriesTheInlineScriptHashesAndNonces) {
  auto response = server.serve("/");
  ASSERT_TRUE(response);
  ASSERT_TRUE(response->csp);
  const std::string& csp = *response->csp;

  // The nonce placeholder became a number that script-src allows.
  EXPECT_EQ(response->body.find(kScriptNoncePlaceholder), std::string::npos);
  const size_t at = response->body.find("nonce=\"");
  ASSERT_NE(at, std::string::npos);
  // The value starts 7 characters after `at`, the length of nonce=", and ends before the next
  // quotation mark. With `at` at 10 and that mark at 25, the length is 25 - 10 - 7 = 8.
  const std::string nonce = response->body.substr(at + 7, response->body.find('"', at + 7) - at - 7);
  EXPECT_FALSE(nonce.empty());

  const std::string source = read_file(kFixture / "index.html");
  // The configured source comes first, then the nonce, then one hash for each inline script, taken
  // over the text between the tags.
  const std::string expected_script_src = "script-src 'self' 'nonce-" + nonce + "' " +
                                          sha256_source("window.first = 1;") + " " +
                                          sha256_source("window.second = \"two\";");
  EXPECT_EQ(script_src(csp), expected_script_src);
  // The inline style stays under 'unsafe-inline': no hash is added for it.
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline'; "), std::string::npos);

  // Everything else is the configured policy unchanged.
  std::string rest = csp;
  // Putting the short directive back undoes the additions, so the remainder can be compared with
  // the configured policy as a whole.
  rest.replace(rest.find(expected_script_src), expected_script_src.size(), "script-src 'self'");
  EXPECT_EQ(rest, config.csp);
}

TEST_F(AssetServerTest, EachServedPageGetsAFreshNonce) {
  auto first = server.serve("/index.html");
  auto second = server.serve("/index.html");
  ASSERT_TRUE(first && second);
  // The nonce stands in both the page and its policy, so both must change. A repeated nonce could
  // be predicted and would no longer tell the page's own scripts from injected ones.
  EXPECT_NE(first->body, second->body);
  EXPECT_NE(first->csp, second->csp);
}

TEST(AssetServer, DataThatDoesNotDecodeIsNotFound) {
  static const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37, 0x42};
  static const EmbeddedAsset assets[] = {{"/index.html", garbage}};
  const AssetTable table{assets, {}, {}};
  AssetServer server(table, "script-src 'self'");
  // The key is in the table, so the lookup succeeds and only the decoding can fail. The raw bytes
  // must not be served in place of the page.
  EXPECT_FALSE(server.serve("/"));
  EXPECT_FALSE(server.get("/index.html"));

  const AssetTable empty{};
  // The last fallback is the page itself, and an empty table lacks that too.
  EXPECT_FALSE(AssetServer(empty, "").serve("/anything"));
}

TEST(AssetServer, TruncatedDataIsNotFound) {
  const EmbeddedAsset& page = fixture_assets().assets.front();
  ASSERT_GT(page.data.size(), 4u);
  // The data begins correctly and only its end is cut off, so a decoder that hands out what it has
  // so far would serve part of a file. The size check above leaves at least two bytes after the
  // cut.
  const EmbeddedAsset cut[] = {{"/index.html", page.data.first(page.data.size() - 3)}};
  const AssetTable table{cut, {}, {}};
  EXPECT_FALSE(AssetServer(table, "").get("/index.html"));
}

// The built interface: a page without inline script or style that loads its
// content-named modules from the asset folder, every file it names served
// with its type, under exactly the configured policy (the build needs no
// hashes).
TEST(EmbeddedInterface, ThePageLoadsItsModulesUnderTheConfiguredPolicy) {
  testing::IsolatedHome home;
  const AppConfig config = generate_context();
  AssetServer server(embedded_interface_assets(), config.csp);
  auto page = server.serve("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->path, "/index.html");
  EXPECT_EQ(*page->csp, config.csp);
  EXPECT_EQ(page->body.find("<style"), std::string::npos);
  // The group captures the attributes of each opening tag, where the loop looks for a source. The
  // word boundary skips tags whose names merely begin with "script".
  const std::regex script("<script\\b([^>]*)>");
  size_t scripts = 0;
  const std::sregex_iterator end;
  for (auto it = std::sregex_iterator(page->body.begin(), page->body.end(), script); it != end; ++it) {
    ++scripts;
    EXPECT_NE((*it)[1].str().find("src="), std::string::npos) << "inline script: " << it->str();
  }
  EXPECT_EQ(scripts, 1u);
  EXPECT_TRUE(std::regex_search(
      page->body,
      std::regex("<script type=\"module\" crossorigin src=\"/assets/index-[A-Za-z0-9_-]{8}\\.js\"></script>")))
      << page->body;

  const std::regex named("^/assets/[A-Za-z-]+-[A-Za-z0-9_-]{8}\\.(js|css|png)$");
  std::vector<std::string> names;
  for (const EmbeddedAsset& asset : embedded_interface_assets().assets) {
    const std::string path(asset.path);
    if (path == "/index.html") continue;
    EXPECT_TRUE(std::regex_match(path, named)) << path;
    auto served = server.serve(path);
    ASSERT_TRUE(served) << path;
    EXPECT_FALSE(served->csp) << path;
    EXPECT_EQ(served->content_type, content_type_for(path));
    // "/assets/" + name + "-" + eight hash characters + extension
    const size_t dot = path.rfind('.');
    // For "/assets/App-12345678.js" the dot is at 20. The name starts at 8 and has 20 - 8 - 9 = 3
    // characters, the 9 being the hyphen and the hash, which gives "App.js".
    names.push_back(path.substr(8, dot - 8 - 9) + path.substr(dot));
  }
  // Sorting makes the comparison independent of the table's order. Capitals sort before small
  // letters, so "App.js" comes first.
  std::ranges::sort(names);
  const std::vector<std::string> expected = {
      "App.js",   "bootstrap.css", "bootstrap.js",  "contextMenuPolicy.js", "globalErrors.js",
      "index.js", "logo-ilvo.png", "managerApi.js", "platform.js",          "theme.js"};
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace morva::shell
