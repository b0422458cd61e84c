/*
 * Checks how a rewritten config is proved to have changed nothing but its managed units. The
 * fingerprint digests the lines left once the managed keys and tables, blank lines and trailing
 * white space are taken out, so two texts with equal digests agree on the rest. The commit check
 * takes the text before, the staged text and the text on disk, and tells a managed unit that
 * differs from unmanaged content that changed. Staged texts come from the native plan, so these
 * cases also rely on its output.
 */
#include "engines/theme/native/commit.hpp"

#include <gtest/gtest.h>

#include <string>

#include "engines/common/sha256.hpp"
#include "engines/theme/native/plan.hpp"
#include "tests/support/native_configs.hpp"

namespace morva_theme_engine {
namespace {

using morva::testing::crlf;
using morva::testing::kUserConfig;
using morva::testing::sample_section;

// On an error the expectation records it and the empty string is returned, which equals no SHA-256
// digest, so the caller's comparison does not pass by accident.
std::string fingerprint(std::string_view text) {
  auto digest = unmanaged_fingerprint(text);
  EXPECT_TRUE(digest) << digest.error().to_string();
  return digest.value_or("");
}

TEST(UnmanagedFingerprint, CountsEveryLineButTheManagedUnits) {
  // The managed parts are the appearanceTheme line and the dark table with its accent. Six lines
  // remain to be counted: model, [a], x, y, [b] and z.
  const std::string base =
      "model = 1\n"
      "appearanceTheme = \"dark\"\n"
      "\n"
      "[a]\n"
      "x = 1\n"
      "y = 2\n"
      "[desktop.appearanceDarkChromeTheme]\n"
      "accent = \"#000000\"\n"
      "[b]\n"
      "z = 3\n";
  struct Variant {
    std::string name;
    std::string text;
    // Whether the variant must give the same digest as the base.
    bool same;
  };
  // White space at the end of a line is ignored, the ideographic space U+3000 included, but at the
  // start it counts. The order of unmanaged lines counts too, while the place of a managed table
  // does not.
  const Variant variants[] = {
      {"CR LF line breaks", crlf(base), true},
      {"extra blank lines and trailing blanks",
       "model = 1   \n\n\nappearanceTheme = \"dark\"\n\n[a]\t\nx = 1\ny = "
       "2\u3000\n[desktop.appearanceDarkChromeTheme]\n"
       "accent = \"#000000\"\n[b]\nz = 3\n\n",
       true},
      {"a managed unit changed or gone",
       "model = 1\n\n[a]\nx = 1\ny = 2\n[desktop.appearanceDarkChromeTheme]\naccent = \"#FFFFFF\"\n[b]\nz = 3\n", true},
      {"the managed table moved to the end",
       "model = 1\nappearanceTheme = \"dark\"\n\n[a]\nx = 1\ny = 2\n[b]\nz = 3\n[desktop.appearanceDarkChromeTheme]\n"
       "accent = \"#000000\"\n",
       true},
      {"an unmanaged line indented",
       "  model = 1\nappearanceTheme = \"dark\"\n\n[a]\nx = 1\ny = 2\n" + base.substr(base.find("[desktop")), false},
      {"a comment added", "# note\n" + base, false},
      {"two unmanaged lines swapped",
       "model = 1\nappearanceTheme = \"dark\"\n\n[a]\ny = 2\nx = 1\n" + base.substr(base.find("[desktop")), false},
  };
  const std::string expected = fingerprint(base);
  // Pins the digested form itself: the remaining lines, each ended by a single LF, without the
  // blank ones. Without this, the variants would only be compared with one another.
  EXPECT_EQ(expected, morva_engine::sha256_hex("model = 1\n[a]\nx = 1\ny = 2\n[b]\nz = 3\n"));
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(fingerprint(v.text) == expected, v.same) << v.text;
  }
}

TEST(UnmanagedFingerprint, SkipsWhatLiesInsideMultiLineValuesOnlyWhenTheTextParses) {
  // The string's header and key lines are content; taken as a table start
  // they would cut the top-level region and hide "model".
  const std::string text =
      "notes = \"\"\"\n[desktop.appearanceDarkChromeTheme]\nappearanceTheme = 1\n\"\"\"\nmodel = 1\n";
  // No line here is managed or blank, so the digest is that of the text exactly as it stands.
  EXPECT_EQ(fingerprint(text), morva_engine::sha256_hex(text));
}

TEST(UnmanagedFingerprint, OfManagedUnitsAloneIsTheDigestOfNothing) {
  // The input has nothing but blank lines, so the result consists of the five managed units and
  // their separators.
  const auto themed = apply_native_plan("\n\n", native_plan_from_theme(sample_section()));
  ASSERT_TRUE(themed);
  EXPECT_EQ(fingerprint(*themed), morva_engine::sha256_hex(""));
  // A managed key given twice is an error and yields no digest, as it is unclear which line is the
  // unit.
  const auto twice = unmanaged_fingerprint("appearanceTheme = 1\nappearanceTheme = 2\n");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text, "受管键 appearanceTheme 在 config.toml 顶层出现 2 次，无法安全归并");
}

TEST(VerifyNativeCommit, ProvesTheWantedUnitsAndNothingElse) {
  const std::string before(kUserConfig);
  const auto staged = apply_native_plan(before, native_plan_from_theme(sample_section()));
  ASSERT_TRUE(staged) << staged.error().to_string();
  const std::string units_differ(kManagedUnitsDiffer);
  const std::string changed(kUnmanagedContentChanged);
  // Cuts from the light table's header to the end, which relies on the plan writing that table
  // last, and puts the final line break back.
  const std::string without_light = staged->substr(0, staged->find("\n\n[desktop.appearanceLightChromeTheme]")) + "\n";
  struct Case {
    std::string name;
    std::string on_disk;
    // Unset when the text on disk must be accepted, otherwise the message expected.
    std::optional<std::string> failure;
  };
  const Case cases[] = {
      {"the staged text", *staged, std::nullopt},
      {"the staged text with CR LF", crlf(*staged), std::nullopt},
      {"a managed table missing", without_light, units_differ},
      {"an unmanaged key lost",
       [&] {
         std::string s = *staged;
         // The length runs up to the line feed, and the added 1 takes the line feed as well, so
         // the line goes without leaving a blank one.
         s.erase(s.find("model = \"gpt-5\""),
                 s.find('\n', s.find("model = \"gpt-5\"")) - s.find("model = \"gpt-5\"") + 1);
         return s;
       }(),
       changed},
      {"an unmanaged value changed inside a multi-line string",
       [&] {
         std::string s = *staged;
         // 25 is the length of the text searched for, so the match is replaced whole by one of
         // equal length.
         s.replace(s.find("appearanceTheme = \"light\""), 25, "appearanceTheme = \"other\"");
         return s;
       }(),
       changed},
      // A no-break space after a value: no line changes but for white space
      // at its end, and the file no longer parses.
      {"no longer TOML though the lines match",
       [&] {
         std::string s = *staged;
         // 11 is the length of "zoom = 1.25", which puts the no-break space directly after the
         // value.
         s.insert(s.find("zoom = 1.25") + 11, "\u00A0");
         return s;
       }(),
       changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The staged text stays the same in all cases; only the text on disk varies.
    const auto verified = verify_native_commit(before, *staged, c.on_disk);
    if (!c.failure) {
      EXPECT_TRUE(verified) << verified.error().to_string();
    } else {
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error().to_string(), ThemeEngineError::native(*c.failure).to_string());
    }
  }
}

}  // namespace
}  // namespace morva_theme_engine
