#pragma once
// The interface files compiled into the program: one table of Brotli-
// compressed files keyed by absolute path, and the content security policy
// hashes of the inline scripts and styles the build found in them. The build
// step (cmake/embed_assets.cmake) generates the table from a folder.
#include <cstddef>
#include <span>
#include <string_view>

namespace morva::shell {

struct EmbeddedAsset {
  std::string_view path;                // begins with "/", case-sensitive
  std::span<const unsigned char> data;  // Brotli-compressed bytes
};

// A hash source such as "'sha256-…'", for a script or for a style.
struct CspHash {
  std::string_view source;
  bool script = true;
};

struct DocumentHashes {
  std::string_view path;
  std::span<const CspHash> hashes;
};

struct AssetTable {
  std::span<const EmbeddedAsset> assets;
  std::span<const CspHash> global_hashes;     // apply to every HTML document
  std::span<const DocumentHashes> documents;  // apply to one document each
};

}  // namespace morva::shell

namespace morva::shell {

// The interface compiled into the program (library morva_interface_assets).
const AssetTable& embedded_interface_assets();

// The bare page of the start-up benchmark's baseline (morva_placeholder_assets).
const AssetTable& placeholder_interface_assets();

}  // namespace morva::shell
