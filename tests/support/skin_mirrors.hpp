#pragma once
// Test support: the skin catalog's two mirrors as two loopback HTTPS
// servers, reached by the real curl (one certificate bundle for both), with
// the repository paths of the real mirrors below their addresses; and the
// catalog's documents, packages and WebP previews, written in code.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "engines/theme/catalog/source.hpp"
#include "tests/support/loopback_server.hpp"

namespace morva::testing {

class SkinMirrorServers {
 public:
  explicit SkinMirrorServers(const std::filesystem::path& folder);

  LoopbackServer& server(size_t mirror) { return *servers_[mirror]; }
  // "https://127.0.0.1:<port>" and the repository path of that mirror.
  const std::string& base(size_t mirror) const { return mirrors_.bases[mirror]; }
  const morva_theme_engine::SkinMirrors& mirrors() const { return mirrors_; }
  // The two bases with mirror `mirror` replaced by a port that refuses
  // connections.
  morva_theme_engine::SkinMirrors with_refusing(size_t mirror) const;

  // Answers requests for the repository path `path` on one mirror, or both.
  void serve(size_t mirror, std::string_view path, LoopbackResource resource);
  void serve(size_t mirror, std::string_view path, std::vector<LoopbackResource> in_turn);
  void serve_both(std::string_view path, const LoopbackResource& resource);
  size_t hits(size_t mirror, std::string_view path) const;

 private:
  std::string server_path(size_t mirror, std::string_view path) const;

  std::array<std::unique_ptr<LoopbackServer>, 2> servers_;
  morva_theme_engine::SkinMirrors mirrors_;
  std::unique_ptr<CurlTestConfig> curl_;
};

// A base on 127.0.0.1 whose port nothing listens on.
std::string refusing_base();

// One entry of "index.json": id, name, version, sha256 (as given), pack and
// preview, with `extra` members on top.
json::Json catalog_entry(const std::string& id, const std::string& sha256, const std::string& pack = "pack.morvaskin",
                         const json::Json& extra = json::Json::object());
// {"skins": [...]}
std::string catalog_document(const std::vector<json::Json>& skins);

// A small valid lossless WebP image (1 by 1 pixels, or 2 by 2 when `larger`).
std::string webp_image(bool larger = false);

}  // namespace morva::testing
