/*
 * Checks the text basic_string writes for a value, byte by byte, and that toml++ reads the same
 * value back from it.
 */
#include "engines/toml/basic_string.hpp"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <string>
#include <utility>

namespace morva_toml {
namespace {

// What toml++ reads back from `key = <written>`.
std::string read_back(std::string_view written) {
  const std::string doc = "key = " + std::string(written) + "\n";
  try {
    const toml::table parsed = toml::parse(doc);
    return parsed["key"].value<std::string>().value_or("<not a string>");
  } catch (const toml::parse_error& error) {
    // Failures come back as text, so the comparison shows them instead of an exception ending the
    // test.
    return "<parse error: " + std::string(error.description()) + ">";
  }
}

TEST(TomlBasicString, HoldsEveryTextAPackageOrSettingCanCarry) {
  // The length of 7 keeps the bytes after the NUL, where the view would otherwise end. In the
  // header case the escaped line break keeps the text from opening a table.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Inter", R"("Inter")"},
      {R"(C:\Fonts\x)", R"("C:\\Fonts\\x")"},
      {R"(Both "double" and 'single')", R"("Both \"double\" and 'single'")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {"\b\f", R"("\b\f")"},
      {std::string_view("nul\0x\x1f\x7f", 7), R"("nul\u0000x\u001F\u007F")"},
      {"\"\n[desktop.evil]\nk = 1", R"("\"\n[desktop.evil]\nk = 1")"},
      {"中文 ✓", "\"中文 ✓\""},
      {"", R"("")"},
  };
  for (const auto& [value, written] : cases) {
    EXPECT_EQ(basic_string(value), written);
    EXPECT_EQ(read_back(basic_string(value)), value) << written;
  }
}

}  // namespace
}  // namespace morva_toml
