#pragma once
// Paths inside a theme folder, as a manifest names them and as a package's
// entries may: where each one lands below the folder ("/" between
// components), or none when it must be refused. Shared by the tables of
// the manifest's paths and of package entries.
#include <optional>
#include <string_view>

namespace morva_theme_engine::testing {

struct ThemePathRow {
  std::string_view path;
  std::optional<std::string_view> lands;  // relative to the folder; none: refused
};

inline constexpr ThemePathRow kThemePathRows[] = {
    {"img/a.png", "img/a.png"},
    {"img\\a.png", "img/a.png"},
    {"img/./a.png", "img/a.png"},
    {"img//a.png", "img/a.png"},
    {"img/a.png/", "img/a.png"},
    {"..a.png", "..a.png"},
    {".hidden/a.png", ".hidden/a.png"},
    {"a b/c.d.png", "a b/c.d.png"},
    {"./a.png", std::nullopt},
    {"../a.png", std::nullopt},
    {"..\\a.png", std::nullopt},
    {"a/../b.png", std::nullopt},
    {"a/..", std::nullopt},
    {"/abs/a.png", std::nullopt},
    {"\\abs\\a.png", std::nullopt},
    {"\\\\server\\share\\a.png", std::nullopt},
    {"C:a.png", std::nullopt},
    {"C:\\a.png", std::nullopt},
    {"c:/a.png", std::nullopt},
    // A stream of the file "ab" on Windows.
    {"ab:c.png", std::nullopt},
    {"img/ab:c.png", std::nullopt},
    // Windows drops trailing dots and spaces: these name the parent or the
    // folder itself there.
    {".. /a.png", std::nullopt},
    {"a/.. ", std::nullopt},
    {"a/.../b.png", std::nullopt},
    {"a/ /b.png", std::nullopt},
    {std::string_view("a\0b.png", 7), std::nullopt},
};

}  // namespace morva_theme_engine::testing
