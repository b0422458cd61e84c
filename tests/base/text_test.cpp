#include "base/text.hpp"
#include "base/winpath.hpp"

#include <gtest/gtest.h>

namespace morva {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(text::trim("\u3000 a b\u00A0\t"), "a b");
  EXPECT_EQ(text::trim("\u200Bx"), "\u200Bx");  // zero-width space is no white space
  EXPECT_EQ(text::trim("  "), "");
}

TEST(Text, DebugQuotedEscapes) {
  EXPECT_EQ(text::debug_quoted("a\"b\\c\t\n\r"), R"("a\"b\\c\t\n\r")");
  EXPECT_EQ(text::debug_quoted(std::string("x\0y", 3)), R"("x\0y")");
  EXPECT_EQ(text::debug_quoted("\x01中"), "\"\\u{1}中\"");
  EXPECT_EQ(text::debug_quoted(""), "\"\"");
}

TEST(Text, LowerForMatchingKeepsOtherText) {
  EXPECT_EQ(text::lower_for_matching("ABC 中文 Ä"), "abc 中文 Ä");
  EXPECT_EQ(text::lower_for_matching("\u212A"), "k");
}

TEST(WinPath, AbsoluteForms) {
  const struct {
    const char* path;
    bool absolute;
  } cases[] = {
      {"C:\\x", true},        {"c:/x", true},        {"C:", false},  {"C:x", false},  {"\\\\srv\\share", true},
      {"\\\\?\\C:\\x", true}, {"\\\\.\\pipe", true}, {"\\x", false}, {"x\\y", false}, {"", false},
      {"Morva", false},
  };
  for (const auto& c : cases) EXPECT_EQ(winpath::is_absolute(c.path), c.absolute) << c.path;
  EXPECT_TRUE(winpath::is_absolute_on_host("/home/u/Morva"));
  EXPECT_FALSE(winpath::is_absolute_on_host("home/u"));
}

TEST(WinPath, TrailingSeparatorsAreDroppedButRootsKept) {
  const struct {
    const char* path;
    const char* trimmed;
  } cases[] = {
      {"D:\\Apps\\Morva\\", "D:\\Apps\\Morva"},
      {"D:\\Apps\\Morva/\\/", "D:\\Apps\\Morva"},
      {"/x/Morva/", "/x/Morva"},
      {"/x/Morva\\", "/x/Morva"},
      {"Morva/", "Morva"},
      {"/x/Morva", "/x/Morva"},
      {"C:\\", "C:\\"},
      {"C:/\\", "C:/"},
      {"C:", "C:"},
      {"/", "/"},
      {"///", "/"},
      {"\\\\srv\\share\\", "\\\\srv\\share"},
      {"\\\\?\\C:\\", "\\\\?\\C:\\"},
      {"\\\\?\\C:\\Apps\\", "\\\\?\\C:\\Apps"},
      {"\\\\?\\UNC\\srv\\share\\", "\\\\?\\UNC\\srv\\share"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(winpath::trim_trailing_separators(c.path), c.trimmed) << c.path;
}

}  // namespace
}  // namespace morva
