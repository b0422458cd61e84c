/*
 * Turns a folder of interface files into an asset table of Brotli-compressed data, keyed by path
 * below the folder. load() first lists and sorts the files, then reads and compresses them one by
 * one, and builds the table last, once its lists are complete. A failure on the way returns an
 * error text instead of a partial table.
 */
#include "tests/support/test_bridge/folder_assets.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace morva::testing {
namespace {

namespace fs = std::filesystem;

// Served once per request; a middle quality keeps the start quick.
constexpr int kQuality = 5;

Expected<std::string, std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read {}", path.string()));
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Expected<std::vector<unsigned char>, std::string> compress(const std::string& plain, const std::string& key) {
  // `size` goes in as the buffer's capacity and comes back as the length written. The floor of 16
  // leaves room even for an empty file.
  size_t size = std::max<size_t>(BrotliEncoderMaxCompressedSize(plain.size()), 16);
  std::vector<unsigned char> out(size);
  if (!BrotliEncoderCompress(kQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size, out.data()))
    return std::unexpected(fmt::format("cannot compress {}", key));
  // Cuts off the unused end, which would otherwise count as part of the compressed data.
  out.resize(size);
  return out;
}

}  // namespace

Expected<std::unique_ptr<FolderAssets>, std::string> FolderAssets::load(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) files.push_back(fs::relative(it->path(), folder));
  // An iteration error ends the loop early, so it is checked before the incomplete list is used.
  if (ec) return std::unexpected(fmt::format("cannot read the interface folder {}: {}", folder.string(), ec.message()));
  // Directory order depends on the file system; sorting gives the same table each time.
  std::ranges::sort(files, {}, [](const fs::path& p) { return p.generic_string(); });

  std::unique_ptr<FolderAssets> assets(new FolderAssets());
  for (const fs::path& file : files) {
    const std::string& key = assets->keys_.emplace_back("/" + file.generic_string());
    const std::string plain = TRY(read_bytes(folder / file));
    const std::vector<unsigned char>& data = assets->data_.emplace_back(TRY(compress(plain, key)));
    assets->assets_.push_back({key, data});
    // HTML files are listed a second time, as documents, besides their asset entry.
    if (key.ends_with(".html")) assets->documents_.push_back({key, {}});
  }
  // Only a file at the top counts: "/sub/index.html" does not satisfy this.
  if (std::ranges::find(assets->keys_, "/index.html") == assets->keys_.end())
    return std::unexpected(fmt::format("the interface folder {} has no index.html", folder.string()));
  assets->table_ = shell::AssetTable{assets->assets_, {}, assets->documents_};
  return assets;
}

}  // namespace morva::testing
