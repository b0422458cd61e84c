#pragma once
// Theme packages built in code: the smallest valid theme (theme.json and an
// empty theme.css) with what a test adds, as a zip written by libzip.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "tests/support/package_fixtures.hpp"

namespace morva::testing {

using morva_win_engine::testing::write_zip_items;
using morva_win_engine::testing::ZipItem;

// theme.json of schemaVersion 2 with `id`, and the members of `extra`.
inline std::string theme_manifest(const std::string& id, const json::Json& extra = json::Json::object()) {
  json::Json manifest = {{"schemaVersion", 2}, {"id", id}};
  for (const auto& [key, value] : extra.items()) manifest[key] = value;
  return json::compact(manifest);
}

// theme.json, theme.css, then `more`.
inline std::vector<ZipItem> theme_items(const std::string& id, const json::Json& extra = json::Json::object(),
                                        std::vector<ZipItem> more = {}) {
  std::vector<ZipItem> items{{"theme.json", theme_manifest(id, extra)}, {"theme.css", ":root{}"}};
  for (ZipItem& item : more) items.push_back(std::move(item));
  return items;
}

inline std::filesystem::path write_theme_package(const std::filesystem::path& path, const std::string& id,
                                                 const json::Json& extra = json::Json::object(),
                                                 std::vector<ZipItem> more = {}) {
  write_zip_items(path, theme_items(id, extra, std::move(more)));
  return path;
}

// Every file below `root` (not folders), as generic relative paths, sorted.
inline std::vector<std::string> files_below(const std::filesystem::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (!it->is_directory()) out.push_back(std::filesystem::relative(it->path(), root).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace morva::testing
