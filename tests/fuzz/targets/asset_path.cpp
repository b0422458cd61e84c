// The web view's asset requests: the path of a request of the custom scheme,
// decoded and looked up in an asset table with its fallbacks, over a small
// interface embedded as the real one is.
#include <algorithm>
#include <string>

#include "base/text.hpp"
#include "shell/gtk/asset_server.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace morva::shell {
// The shell suite's fixture interface, embedded by the build step that
// embeds the real one.
const AssetTable& fixture_assets();
}  // namespace morva::shell

namespace {

using morva::shell::AssetServer;

constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:";

bool is_key(std::string_view key) {
  return std::ranges::any_of(morva::shell::fixture_assets().assets,
                             [&](const morva::shell::EmbeddedAsset& asset) { return asset.path == key; });
}

// Every byte as %XX.
std::string percent_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : text) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace

MORVA_FUZZ_TARGET(asset_path) {
  // The decoded path is text, and what percent-encoding carries comes back.
  const std::string decoded = morva::shell::decode_request_path(data);
  FUZZ_CHECK(morva::text::is_valid_utf8(decoded));
  FUZZ_CHECK(morva::shell::decode_request_path(percent_encoded(decoded)) == decoded);

  const AssetServer server(morva::shell::fixture_assets(), std::string(kPolicy));
  // Every path answers: with its file, a page of its name, or the page.
  const auto response = server.serve(data);
  FUZZ_CHECK(response.has_value());
  FUZZ_CHECK(is_key(response->path));
  FUZZ_CHECK(response->content_type == morva::shell::content_type_for(response->path));
  FUZZ_CHECK(server.get(response->path).has_value());
  FUZZ_CHECK(response->csp.has_value() == response->path.ends_with(".html"));
  if (response->csp) {
    // A document's nonces are fresh and allowed by the policy.
    FUZZ_CHECK(!morva::text::contains(response->body, morva::shell::kScriptNoncePlaceholder));
    FUZZ_CHECK(!morva::text::contains(response->body, morva::shell::kStyleNoncePlaceholder));
    FUZZ_CHECK(morva::text::contains(*response->csp, "script-src 'self'"));
    if (morva::text::contains(*server.get(response->path), morva::shell::kScriptNoncePlaceholder))
      FUZZ_CHECK(morva::text::contains(*response->csp, "'nonce-"));
  } else {
    FUZZ_CHECK(response->body == *server.get(response->path));
  }
  // A request for a file's own path, in whatever escapes, answers with it.
  const std::string named = "/" + decoded;
  if (is_key(named)) {
    FUZZ_CHECK(server.serve(percent_encoded(named))->path == named);
  }
  // The same request answers the same way.
  const auto again = server.serve(data);
  FUZZ_CHECK(again && again->path == response->path);
}
