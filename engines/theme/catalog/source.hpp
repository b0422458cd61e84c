#pragma once
// Where the skin catalog is read from: the two mirror bases, each the root
// of the skins repository's main branch on a code host, and the rule that
// turns a path the catalog names into an address on one of them. Also the
// failures of the catalog's downloads, which the manager shows as engine
// errors in their own words.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace morva_theme_engine {

using morva::Expected;

struct CatalogError {
  enum class Kind {
    UntrustedSource,  // "皮肤目录源不受信任"
    BadPath,          // "目录条目路径非法: {path}"
    CurlUnavailable,  // "curl 不可用: {system's text}"
    CurlFailed,       // "下载失败 (exit code: N): {origin}", curl's status in `exit_status`
    CurlTimedOut,     // "下载失败 (process exceeded total deadline): {origin}", curl outlived its own limit
  };

  Kind kind = Kind::CurlFailed;
  std::string text;
  std::optional<uint32_t> exit_status;

  bool operator==(const CatalogError&) const = default;
};

// The two bases, "https://" and a host followed by the repository's path,
// without a trailing slash, in the order they are tried.
struct SkinMirrors {
  std::array<std::string, 2> bases;

  bool is_mirror(std::string_view base) const { return base == bases[0] || base == bases[1]; }
};

// The address of `path` on `base`: the base, "/", the path. The base must be
// one of the two mirrors byte for byte. The path must be non-empty, must
// not begin with "/", must hold neither "://" nor ".." anywhere, and may
// hold only ASCII letters, digits, "-", ".", "/" and "_" (so no backslash,
// space, percent escape, query or fragment).
Expected<std::string, CatalogError> catalog_source_url(const SkinMirrors& mirrors, std::string_view base,
                                                       std::string_view path);

// The order an entry's package is looked for in: the mirror that served the
// catalog first when it is one of the two, then the others in list order.
std::vector<std::string> mirrors_from(const SkinMirrors& mirrors, std::string_view first);

}  // namespace morva_theme_engine
