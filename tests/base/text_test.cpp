/*
 * Pins down the text and Windows path helpers by exact results for chosen inputs. The text tests
 * cover trimming, quoting, ASCII classes and case, hex, base64 and the repair of invalid UTF-8;
 * the path tests cover roots, parents, separators and dot segments, on plain strings that need not
 * exist on disk. The tests share no state, and most loop over a table and print the failing input,
 * so a new case is usually one more row.
 */
#include "base/text.hpp"
#include "base/winpath.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace morva {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  // The ideographic space and the no-break space count as white space at the ends; the space
  // between the letters stays.
  EXPECT_EQ(text::trim("\u3000 a b\u00A0\t"), "a b");
  EXPECT_EQ(text::trim("\u200Bx"), "\u200Bx");  // zero-width space is no white space
  EXPECT_EQ(text::trim("  "), "");
}

TEST(Text, DebugQuotedEscapes) {
  EXPECT_EQ(text::debug_quoted("a\"b\\c\t\n\r"), R"("a\"b\\c\t\n\r")");
  // The explicit length keeps the NUL and the y after it; built from the bare literal, the string
  // would end at x.
  EXPECT_EQ(text::debug_quoted(std::string("x\0y", 3)), R"("x\0y")");
  EXPECT_EQ(text::debug_quoted("\x01中"), "\"\\u{1}中\"");
  EXPECT_EQ(text::debug_quoted(""), "\"\"");
}

TEST(Text, AsciiCaseFoldsOnlyAsciiLetters) {
  EXPECT_TRUE(text::iequals_ascii("Tavren.MORVA_1", "tavren.morva_1"));
  // In UTF-8 these are C3 84 and C3 A4, which differ by 0x20 in the last byte, so folding that bit
  // without checking for a letter would make them equal.
  EXPECT_FALSE(text::iequals_ascii("Ä", "ä"));
  EXPECT_FALSE(text::iequals_ascii("abc", "abcd"));
  EXPECT_FALSE(text::iequals_ascii("[", "{"));  // 0x5B and 0x7B differ by the case bit only
}

TEST(Text, AsciiClassesIgnoreEveryOtherByte) {
  // The neighbours of each range, and bytes above ASCII that a locale could
  // take for letters.
  const struct {
    // An int can hold -1 as well as byte values above 0x7F, which must all be refused rather than
    // wrapped into a letter or digit.
    int c;
    bool alpha, digit;
  } cases[] = {{'a', true, false},   {'z', true, false},   {'A', true, false},  {'Z', true, false},
               {'0', false, true},   {'9', false, true},   {'@', false, false}, {'[', false, false},
               {'`', false, false},  {'{', false, false},  {'/', false, false}, {':', false, false},
               {0xC4, false, false}, {0xE4, false, false}, {-1, false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(text::is_ascii_alpha(c.c), c.alpha) << c.c;
    EXPECT_EQ(text::is_ascii_digit(c.c), c.digit) << c.c;
    EXPECT_EQ(text::is_ascii_alnum(c.c), c.alpha || c.digit) << c.c;
  }
  EXPECT_EQ(text::to_ascii_lower('Q'), 'q');
  EXPECT_EQ(text::to_ascii_lower('['), '[');
  EXPECT_EQ(text::to_ascii_lower('\xC4'), '\xC4');
}

TEST(Text, HexDigitsReadAndWrite) {
  const struct {
    char c;
    // A value of -1 means no hex digit, and the expected is_ascii_hex result is derived from it.
    // The refused characters sit right beside the accepted ranges, such as "/" and ":" around the
    // decimal digits.
    int value;
  } cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'F', 15}, {'g', -1},
               {'G', -1}, {'/', -1}, {':', -1}, {'`', -1}, {'@', -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(text::hex_value(c.c), c.value) << c.c;
    EXPECT_EQ(text::is_ascii_hex(c.c), c.value >= 0) << c.c;
  }
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(text::hex_lower(bytes), "000fa5ff");
  EXPECT_EQ(text::hex_lower({}), "");
}

TEST(Text, PathTextReplacesInvalidUtf8) {
  EXPECT_EQ(text::path_text(std::filesystem::path("/tmp/Morva \xe6\x96\x87")), "/tmp/Morva \xe6\x96\x87");
  // Each of the two bad bytes becomes its own U+FFFD, written EF BF BD. The literals are split
  // before the b because a hex escape would otherwise take it as one more digit.
  EXPECT_EQ(text::path_text(std::filesystem::path("/tmp/a\xff\xfe"
                                                  "b")),
            "/tmp/a\xef\xbf\xbd\xef\xbf\xbd"
            "b");
}

TEST(Text, LowerForMatchingKeepsOtherText) {
  EXPECT_EQ(text::lower_for_matching("ABC 中文 Ä"), "abc 中文 Ä");
  // U+212A is the Kelvin sign, which lowers to a plain k, although the non-ASCII capital above is
  // left alone.
  EXPECT_EQ(text::lower_for_matching("\u212A"), "k");
}

TEST(Text, Base64EncodesWithPadding) {
  // One byte left over gives two characters and "==", two give three and "=". The bytes FF FE FD
  // split into 63, 63, 59 and 61, which reach the end of the alphabet as "//79".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"\xFF\xFE\xFD", "//79"},
      {std::string("\0", 1), "AA=="},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::base64_encode(in), out) << in;
}

// Every byte value in every place of a group, against the encoding done one
// bit at a time, appended after what the text already holds.
TEST(Text, Base64AppendsEveryByteInEveryPosition) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t length = 0; length < 260; ++length) {
    std::string bytes;
    // Seven is odd, so i * 7 runs through all 256 byte values before repeating, and adding the
    // length shifts which value lands in which place.
    for (size_t i = 0; i < length; ++i) bytes += static_cast<char>((i * 7 + length) & 0xFF);
    std::string bits;
    for (unsigned char c : bytes)
      for (int b = 7; b >= 0; --b) bits += (c >> b & 1) ? '1' : '0';
    // The prefix is six characters long, which the padding loop subtracts. As six is no multiple
    // of four, padding by the length of the whole text would give a different result.
    std::string expected = "data:,";
    for (size_t i = 0; i < bits.size(); i += 6) {
      std::string six = bits.substr(i, 6);
      // The last group may be short and is filled with zero bits on the right: for "f", 01100110
      // gives 011001 (Z) and 10, which becomes 100000 (g).
      six.resize(6, '0');
      expected += kAlphabet[std::stoi(six, nullptr, 2)];
    }
    while ((expected.size() - 6) % 4) expected += '=';
    std::string out = "data:,";
    text::base64_append(out, bytes);
    ASSERT_EQ(out, expected) << "length " << length;
  }
}

TEST(WinPath, AbsoluteForms) {
  // A drive needs a separator after it: "C:x" depends on the drive's current folder, and "\x" on
  // the current drive.
  const struct {
    const char* path;
    bool absolute;
  } cases[] = {
      {"C:\\x", true},        {"c:/x", true},        {"C:", false},  {"C:x", false},  {"\\\\srv\\share", true},
      {"\\\\?\\C:\\x", true}, {"\\\\.\\pipe", true}, {"\\x", false}, {"x\\y", false}, {"", false},
      {"Morva", false},
  };
  for (const auto& c : cases) EXPECT_EQ(winpath::is_absolute(c.path), c.absolute) << c.path;
  // A single leading slash is enough here, which holds on a host with POSIX paths.
  EXPECT_TRUE(winpath::is_absolute_on_host("/home/u/Morva"));
  EXPECT_FALSE(winpath::is_absolute_on_host("home/u"));
}

TEST(WinPath, TrailingSeparatorsAreDroppedButRootsKept) {
  // Both kinds of separator are dropped in any mix, but the one that makes a root stays as
  // written, so "C:/\" becomes "C:/".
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

TEST(WinPath, ComponentsParentsAndComparableText) {
  // The prefix and the root separator count as one component each, so "C:\Morva" has three and
  // "C:Morva" two. Server and share together form one prefix, while "." and doubled separators add
  // nothing.
  const struct {
    const char* path;
    size_t components;
    bool root;
    // No value means there is nothing above the path; an empty string is the parent of a lone
    // relative name.
    std::optional<std::string> parent;
  } cases[] = {
      {"C:\\", 2, true, std::nullopt},
      {"C:\\Morva", 3, true, "C:\\"},
      {"C:\\Apps\\Morva\\", 4, true, "C:\\Apps"},
      {"C:/Apps//./Morva", 4, true, "C:/Apps"},
      {"\\Morva", 2, true, "\\"},
      {"C:Morva", 2, false, "C:"},
      {"Morva", 1, false, ""},
      {"\\\\srv\\share", 1, false, std::nullopt},
      {"\\\\srv\\share\\Morva", 3, true, "\\\\srv\\share\\"},
      {"\\\\?\\C:\\Morva", 3, true, "\\\\?\\C:\\"},
      {"\\\\?\\UNC\\srv\\share\\x", 3, true, "\\\\?\\UNC\\srv\\share\\"},
      {"/", 1, true, std::nullopt},
      {"/home", 2, true, "/"},
      {"/home/u/Morva", 4, true, "/home/u"},
      {"", 0, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(winpath::component_count(c.path), c.components) << c.path;
    EXPECT_EQ(winpath::has_root(c.path), c.root) << c.path;
    EXPECT_EQ(winpath::parent(c.path), c.parent) << c.path;
  }
  // Slashes become backslashes, trailing ones go, and only ASCII letters are lowered, so the Ä
  // below keeps its case.
  EXPECT_EQ(winpath::comparable_text("C:/Program Files/"), "c:\\program files");
  EXPECT_EQ(winpath::comparable_text("C:\\PROGRAM FILES\\\\"), "c:\\program files");
  EXPECT_EQ(winpath::comparable_text("D:\\Ä"), "d:\\Ä");
}

TEST(WinPath, NormalizedResolvesDotSegmentsAndDropsTheVerbatimPrefix) {
  // A ".." cancels the name before it. In "C:\a\..\..\b\..\c" the second one meets the root and
  // vanishes, leaving "C:\c"; in "C:x\..\..\y" there is no root, so it stays.
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {
      {R"(C:\Users\me\..\..\ProgramData\Morva)", R"(C:\ProgramData\Morva)"},
      {R"(C:/Apps//./Morva/)", R"(C:\Apps\Morva)"},
      {R"(C:\Apps\..)", R"(C:\)"},
      {R"(C:\..\..\Windows)", R"(C:\Windows)"},  // ".." at the root is the root
      {R"(C:\a\..\..\b\..\c)", R"(C:\c)"},
      {R"(\\?\C:\Program Files\Morva)", R"(C:\Program Files\Morva)"},
      {R"(\\?\C:\)", R"(C:\)"},
      {R"(\\?\UNC\srv\share\x\..\y)", R"(\\srv\share\y)"},
      {R"(\\?\UNC\srv\share)", R"(\\srv\share)"},
      {R"(//srv/share/x)", R"(\\srv\share\x)"},
      {R"(\\.\pipe\x)", R"(\\.\pipe\x)"},  // a device path keeps its prefix
      {R"(\Morva\..\x)", R"(\x)"},
      {R"(C:x\..\..\y)", R"(C:..\y)"},  // no root: a leading ".." stays
      {R"(..\x\.)", R"(..\x)"},
      {"/home/u/../v", R"(\home\v)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(winpath::normalized(c.path), c.folder) << c.path;
}

}  // namespace
}  // namespace morva
