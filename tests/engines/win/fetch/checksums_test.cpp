/*
 * Checks the reading of a checksum list and the choice of the one MSIX digest that belongs to a
 * package moniker. Reading turns each line into a lower-case digest and a file name and stops at
 * the first bad line. The choice starts from the same text, so reading errors come out of it too,
 * and it insists on exactly one match.
 */
#include "engines/win/fetch/checksums.hpp"

#include <gtest/gtest.h>

#include "tests/support/scratch.hpp"

namespace morva_win_engine {
namespace {

const std::string kA(64, 'a');
// Mixes upper and lower case so that a digest passed on unchanged would differ from kBLower.
const std::string kB = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789ABCDEF";
const std::string kBLower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr const char* kMoniker = "Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t";

TEST(Checksums, ReadsLines) {
  struct Case {
    std::string text;
    std::vector<ChecksumEntry> entries;
  };
  // The name is the second field; anything after it is ignored. Leading asterisks are dropped, so
  // a lone asterisk leaves an empty name and is no error.
  const Case cases[] = {
      {"", {}},
      {"\n\n", {}},
      {kA + "  a.msix\n", {{kA, "a.msix"}}},
      {kA + "  a.msix\r\n" + kB + " *b.txt\r\n", {{kA, "a.msix"}, {kBLower, "b.txt"}}},
      {kA + " **dir/c.msix", {{kA, "dir/c.msix"}}},  // no final line break
      {kA + " *", {{kA, ""}}},                       // a name of asterisks only
      {"# comment\n\t \n  " + kA + "\t x.zip extra fields\u3000\n", {{kA, "x.zip"}}},
      {kA + "\u2003name\u00A0\n", {{kA, "name"}}},          // Unicode white space separates
      {kA + " a\n" + kA + " a\n", {{kA, "a"}, {kA, "a"}}},  // repeats are kept
  };
  for (const auto& c : cases) {
    const auto read = parse_checksums(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error().to_string();
    EXPECT_EQ(*read, c.entries) << c.text;
  }
}

TEST(Checksums, FirstBadLineFailsWithItsPhysicalNumber) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {kA + "\n", "line 1 missing file name"},
      {"short\n", "line 1 missing file name"},  // one field: the name test comes first
      {"# comment\n\n" + kA.substr(1) + " a.msix\n", "line 3 has invalid sha256"},
      {kA + "a a.msix", "line 1 has invalid sha256"},
      {std::string(63, 'a') + "g a.msix", "line 1 has invalid sha256"},
      {kA + " ok\r\n\r\nbad\r\n" + kA + "\n", "line 3 missing file name"},
      {"\xC3\xA9" + std::string(62, 'a') + " a", "line 1 has invalid sha256"},
  };
  for (const auto& c : cases) {
    const auto read = parse_checksums(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().to_string(), "failed to parse checksums: " + c.error);
  }
}

TEST(Checksums, SelectsTheOneMsixOfTheMoniker) {
  struct Case {
    std::string text;
    std::string result;  // digest, or the error message
  };
  const std::string m = kMoniker;
  const std::string none = "checksums has no .msix entry matching moniker " + m;
  const std::string many = "checksums has multiple .msix entries matching moniker " + m;
  // Only the part after the last slash or backslash is compared, without regard to case, and it
  // must be the moniker followed by ".msix" and nothing else. A leading "x" or a trailing ".sig"
  // is no match.
  const Case cases[] = {
      {kA + "  " + m + ".msix\n" + kB + "  other.msix\n", kA},
      {kB + "  releases/" + m + ".MSIX\n", kBLower},
      {kB + "  C:\\drop\\tavren.morva_1.4.2.0_X64__m7r2kq0vx9h3t.msix\n", kBLower},
      {"", none},
      {kA + "  " + m + ".msix.sig\n" + kA + "  " + m + ".appx\n" + kA + "  " + m + "\n", none},
      {kA + "  x" + m + ".msix\n", none},
      {kA + "  .msix\n", none},
      {kA + "  a/" + m + ".msix\n" + kB + "  b\\" + m + ".MSIX\n", many},
      {kA + "  " + m + ".msix\n" + kA + "  " + m + ".msix\n", many},  // even when they agree
      {"bad\n", "line 1 missing file name"},
  };
  for (const auto& c : cases) {
    morva::testing::LogCapture log;
    const auto digest = select_msix_checksum(c.text, m);
    // A SHA-256 digest is 64 hex digits, which tells the two kinds of expected result apart. An
    // error message of exactly that length would be taken for a digest.
    if (c.result.size() == 64) {
      ASSERT_TRUE(digest) << digest.error().to_string();
      EXPECT_EQ(*digest, c.result);
    } else {
      ASSERT_FALSE(digest) << c.text;
      EXPECT_EQ(digest.error().to_string(), "failed to parse checksums: " + c.result);
    }
    if (c.result == none) {
      EXPECT_TRUE(log.contains("checksums has no matching MSIX moniker=" + m));
    }
    if (c.result == many) {
      EXPECT_TRUE(log.contains("checksums has multiple matching MSIX entries moniker=" + m));
    }
  }
}

}  // namespace
}  // namespace morva_win_engine
