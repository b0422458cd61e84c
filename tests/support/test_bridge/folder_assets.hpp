#pragma once
// An asset table made at run time from a folder of built interface files, as
// the build step makes the compiled-in one: every file under its absolute
// path, Brotli-compressed, and an entry without hashes for each HTML
// document. The served policy is then the configured one as it stands, so a
// page with inline scripts is refused by the browser; built interfaces have
// none.
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "shell/gtk/asset_table.hpp"

namespace morva::testing {

class FolderAssets {
 public:
  // Fails with a text when the folder cannot be read, a file cannot be
  // compressed, or there is no "/index.html".
  static Expected<std::unique_ptr<FolderAssets>, std::string> load(const std::filesystem::path& folder);

  const shell::AssetTable& table() const { return table_; }

 private:
  FolderAssets() = default;

  std::deque<std::string> keys_;
  std::deque<std::vector<unsigned char>> data_;
  std::vector<shell::EmbeddedAsset> assets_;
  std::vector<shell::DocumentHashes> documents_;
  shell::AssetTable table_;
};

}  // namespace morva::testing
