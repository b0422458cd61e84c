#pragma once
// Answers the page's requests from the embedded asset table: finds the file
// (with the fallbacks that make every unknown path answer with the page),
// decompresses it, names its content type and, for an HTML document, builds
// its content security policy with the document's script and style hashes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/asset_table.hpp"

namespace morva::shell {

inline constexpr std::string_view kAssetLogTarget = "morva_app_manager_lib::shell::assets";

// A document may carry these placeholders in its inline tags; each occurrence
// is replaced by a fresh nonce that the policy then allows.
inline constexpr std::string_view kScriptNoncePlaceholder = "__JXO_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__JXO_STYLE_NONCE__";

struct AssetResponse {
  std::string path;  // the key that answered
  std::string content_type;
  std::string body;
  std::optional<std::string> csp;  // set for HTML documents
};

class AssetServer {
 public:
  AssetServer(const AssetTable& table, std::string csp) : table_(table), csp_(std::move(csp)) {}

  // The answer for a request path, or nothing when no fallback resolves it
  // or its stored bytes do not decode.
  std::optional<AssetResponse> serve(std::string_view request_path) const;

  // The decompressed bytes of one key, or nothing.
  std::optional<std::string> get(std::string_view key) const;

  // The global hashes followed by the document's own.
  std::vector<CspHash> hashes_for(std::string_view key) const;

 private:
  const EmbeddedAsset* find(std::string_view key) const;

  AssetTable table_;  // spans over the compiled-in data
  std::string csp_;
};

// "text/html", "text/javascript", "text/css", "image/png", … by extension.
std::string content_type_for(std::string_view path);

// Percent-decodes a request path; bytes that are not valid UTF-8 become U+FFFD.
std::string decode_request_path(std::string_view path);

// Decompresses Brotli data; nothing when it does not decode.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> data);

}  // namespace morva::shell
