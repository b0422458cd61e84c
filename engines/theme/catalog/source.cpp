/*
 * Joins catalog paths to known mirror bases and puts the mirrors in the order to try.
 */
#include "engines/theme/catalog/source.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"

namespace morva_theme_engine {

namespace {

// Leaves out "%", "?", "#" and ":", so a path cannot bring an escape, a query or a scheme into the
// address.
bool is_path_byte(char c) {
  return morva::text::is_ascii_alnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '/' || c == '_';
}

}  // namespace

Expected<std::string, CatalogError> catalog_source_url(const SkinMirrors& mirrors, std::string_view base,
                                                       std::string_view path) {
  // Tested before the path, so an unknown base is the error reported even if both are bad.
  if (!mirrors.is_mirror(base))
    return std::unexpected(CatalogError{CatalogError::Kind::UntrustedSource, "皮肤目录源不受信任", {}});
  const bool allowed = !path.empty() && !path.starts_with('/') && !morva::text::contains(path, "://") &&
                       !morva::text::contains(path, "..") && std::all_of(path.begin(), path.end(), is_path_byte);
  if (!allowed)
    return std::unexpected(CatalogError{CatalogError::Kind::BadPath, fmt::format("目录条目路径非法: {}", path), {}});
  return fmt::format("{}/{}", base, path);
}

std::vector<std::string> mirrors_from(const SkinMirrors& mirrors, std::string_view first) {
  std::vector<std::string> order;
  // With bases A, B, C, a first of B gives B, A, C; an unknown first is dropped, giving A, B, C.
  if (mirrors.is_mirror(first)) order.emplace_back(first);
  for (const std::string& base : mirrors.bases)
    if (base != first) order.push_back(base);
  return order;
}

}  // namespace morva_theme_engine
