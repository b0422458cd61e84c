/*
 * Turns a request path into a response from a table of embedded Brotli files. serve() trims and
 * decodes the path, tries the exact key and then the fallbacks, and decompresses the match. For an
 * HTML key it also writes fresh nonces into the body and adds them, with the stored hashes, to the
 * policy sent along. Requests share only the table and the policy text, which are read and not
 * changed, so each response draws its own nonces.
 */
#include "shell/gtk/asset_server.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"

namespace morva::shell {
namespace {

// Replaces every sequence that is not valid UTF-8 with U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t start = pos;
    const char32_t cp = text::decode_utf8(bytes, pos);
    if (pos == start) ++pos;  // never stall on a byte the decoder refused
    if (cp == 0xFFFD && bytes.substr(start, pos - start) != "\xEF\xBF\xBD") {
      text::append_utf8(out, 0xFFFD);
    } else {
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

std::string trim_copy(std::string_view s) { return std::string(text::trim_ascii(s)); }

// Replaces each occurrence of `placeholder` with a fresh nonce; the nonces
// used. Should the random source fail, the placeholder is dropped and no
// nonce is allowed, so the page's inline code stays blocked.
std::vector<std::string> replace_nonces(std::string& body, std::string_view placeholder) {
  std::vector<std::string> nonces;
  size_t pos = 0;
  while ((pos = body.find(placeholder, pos)) != std::string::npos) {
    const auto value = random_u64();
    if (!value) {
      body.erase(pos, placeholder.size());
      continue;
    }
    std::string nonce = std::to_string(*value);
    body.replace(pos, placeholder.size(), nonce);
    pos += nonce.size();
    nonces.push_back(std::move(nonce));
  }
  return nonces;
}

// Extends the directive in place, each source led by a space: script-src 'self' with the nonce 17
// becomes script-src 'self' 'nonce-17'. Hash sources are added as stored, without quotes put
// around them here, and those of the other kind are left out.
void append_sources(std::string& directive, const std::vector<std::string>& nonces, const std::vector<CspHash>& hashes,
                    bool script) {
  for (const std::string& nonce : nonces) directive += " 'nonce-" + nonce + "'";
  for (const CspHash& hash : hashes)
    if (hash.script == script) directive += " " + std::string(hash.source);
}

// Matches the whole name, not a prefix: script-src-elem does not count as script-src, because a
// hyphen follows the name and not a space or tab. Case matters, and the caller trims the text
// first.
bool directive_is(std::string_view directive, std::string_view name) {
  return directive == name || (directive.starts_with(name) && directive.size() > name.size() &&
                               (directive[name.size()] == ' ' || directive[name.size()] == '\t'));
}

}  // namespace

std::string content_type_for(std::string_view path) {
  const size_t dot = path.rfind('.');
  const std::string ext = dot == std::string_view::npos ? std::string() : text::ascii_lower(path.substr(dot));
  if (ext == ".html" || ext == ".htm") return "text/html";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".json") return "application/json";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".woff2") return "font/woff2";
  return "application/octet-stream";
}

std::string decode_request_path(std::string_view path) {
  std::string bytes;
  bytes.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    // An escape needs two hex digits: %2F gives 2 * 16 + 15 = 47, a slash. Anything else, such as
    // %zz or a %4 at the end, stays as written.
    if (path[i] == '%' && i + 2 < path.size()) {
      const int hi = text::hex_value(path[i + 1]);
      const int lo = text::hex_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(char(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(path[i]);
  }
  // UTF-8 is checked after all escapes are decoded, since one character can span several: %C3%A9
  // is two bytes but one letter.
  return utf8_lossy(bytes);
}

std::optional<std::string> brotli_decompress(std::span<const unsigned char> data) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::array<uint8_t, 4096> buffer;
  size_t offset = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    // Feed the input in 4 KiB pieces and drain the output in 4 KiB pieces.
    const size_t chunk = std::min<size_t>(4096, data.size() - offset);
    size_t available_in = chunk;
    const uint8_t* next_in = data.data() + offset;
    // One piece of input can expand to many buffers of output, so the decoder is called again
    // until it stops asking for room.
    do {
      size_t available_out = buffer.size();
      uint8_t* next_out = buffer.data();
      result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    offset += chunk - available_in;
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT || offset >= data.size()) break;
  }
  // Success needs both the end of the stream and the end of the data: a cut-off stream, empty data
  // and bytes left over after the stream are all refused.
  const bool complete = result == BROTLI_DECODER_RESULT_SUCCESS && offset == data.size();
  BrotliDecoderDestroyInstance(state);
  if (!complete) return std::nullopt;
  return out;
}

const EmbeddedAsset* AssetServer::find(std::string_view key) const {
  auto it = std::ranges::find(table_.assets, key, &EmbeddedAsset::path);
  return it == table_.assets.end() ? nullptr : &*it;
}

std::optional<std::string> AssetServer::get(std::string_view key) const {
  const EmbeddedAsset* asset = find(key);
  if (!asset) return std::nullopt;
  return brotli_decompress(asset->data);
}

std::vector<CspHash> AssetServer::hashes_for(std::string_view key) const {
  std::vector<CspHash> hashes(table_.global_hashes.begin(), table_.global_hashes.end());
  auto doc = std::ranges::find(table_.documents, key, &DocumentHashes::path);
  if (doc != table_.documents.end()) hashes.insert(hashes.end(), doc->hashes.begin(), doc->hashes.end());
  return hashes;
}

std::optional<AssetResponse> AssetServer::serve(std::string_view request_path) const {
  std::string_view trimmed = request_path;
  // Trimmed before decoding, so just a literal slash at the end is dropped. Both "/" and an empty
  // path end up as index.html.
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = decode_request_path(trimmed);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  const EmbeddedAsset* asset = find("/" + path);
  std::string key = "/" + path;
  if (!asset) {
    // For /docs the order is /docs, /docs.html, /docs/index.html and last /index.html. key follows
    // the entry that matched, because the content type, the hashes and the reported path come from
    // it.
    for (const std::string& candidate : {path + ".html", path + "/index.html", std::string("index.html")}) {
      LOG_DEBUG(kAssetLogTarget, "Asset `{}` not found; fallback to {}", path, candidate);
      asset = find("/" + candidate);
      if (asset) {
        key = "/" + candidate;
        break;
      }
    }
  }
  if (!asset) return std::nullopt;
  auto body = brotli_decompress(asset->data);
  if (!body) {
    LOG_WARN(kAssetLogTarget, "Asset `{}` does not decode", key);
    return std::nullopt;
  }

  AssetResponse response{key, content_type_for(key), std::move(*body), std::nullopt};
  if (key.ends_with(".html")) {
    const std::vector<CspHash> hashes = hashes_for(key);
    std::vector<std::string> directives;
    for (std::string_view part : text::split(csp_, ';')) {
      std::string directive = trim_copy(part);
      if (directive.empty()) continue;
      // Body and directive change in the same step, so the policy allows the nonces written into
      // this body. response.body must therefore be filled before this loop.
      if (directive_is(directive, "script-src"))
        append_sources(directive, replace_nonces(response.body, kScriptNoncePlaceholder), hashes, true);
      else if (directive_is(directive, "style-src"))
        append_sources(directive, replace_nonces(response.body, kStyleNoncePlaceholder), hashes, false);
      directives.push_back(std::move(directive));
    }
    std::string policy;
    for (const std::string& d : directives) policy += (policy.empty() ? "" : "; ") + d;
    response.csp = std::move(policy);
  }
  return response;
}

}  // namespace morva::shell
