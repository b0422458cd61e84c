/*
 * Exercises the settings record from creation to storage: the defaults it is made with, the
 * compact and the indented JSON texts it is written as, and the strict reader that turns JSON back
 * into a record. A test parses text with parse_ok and passes the value to app_settings_from_json,
 * which yields either a record or an error message that is compared word for word. Defaults depend
 * on the user's folders, so a test that compares or makes them creates an IsolatedHome first and
 * derives its expected paths from it. The looser parser for an update source typed as text is
 * checked separately from the reader, which accepts exact spellings only.
 */
#include "src/app/store/settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tests/support/scratch.hpp"

namespace morva {
namespace {

using json::Json;
using testing::IsolatedHome;

// A failed parse is recorded without ending the test, since gtest's fatal ASSERT macros need a
// function returning void. The caller then goes on with a default Json value, so its own checks
// may fail as a consequence.
Json parse_ok(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Json();
}

// A record with every key away from its default.
AppSettings populated() {
  // Each field written to JSON is assigned below. A field added to the record needs a line here
  // too, or the round trip could lose it and still compare equal.
  AppSettings s;
  s.schema_version = 7;
  s.source = UpdateSource::Custom;
  s.custom_url = "https://releases.example.test/morva/";
  s.auto_check = false;
  s.check_on_startup = false;
  s.periodic_check = false;
  s.periodic_check_interval_seconds = 3600;
  s.ask_before = false;
  s.signed_only = false;
  s.confirm_close = false;
  s.windows_install_mode = "portable";
  // Mixes backslashes, quotes and non-ASCII letters: the file form must escape the first two and
  // write the letters as they are.
  s.install_root = "D:\\Apps\\莫尔瓦 \"x\"";
  s.proxy_mode = ProxyMode::Direct;
  s.custom_proxy_url = "http://127.0.0.1:8080";
  s.disable_morva_self_updates = true;
  s.skipped_morva_update =
      SkippedMorvaUpdate{"windows", "windows:Tavren.Morva_1.2.3.0_x64__m7r2kq0vx9h3t", "1.2.3", 1700000000123};
  s.morva_theme = "midnight";
  s.morva_theme_dir = "C:\\dev\\themes";
  // Present but empty, which is different from absent: it is written as "" and not as null, and
  // must read back as a held empty string.
  s.morva_theme_store_dir = "";
  // The second group has no skins, so the round trip also covers an empty list inside a group.
  s.skin_groups = {SkinGroup{"g1", "夜间", {"midnight", "dusk"}}, SkinGroup{"g2", "empty", {}}};
  return s;
}

TEST(AppSettingsDefaults, HoldTheTableValuesAndTheHostInstallLocation) {
  // Must exist before make_default(), because the default install root is built from the home
  // folder in force at that moment.
  IsolatedHome home;
  const AppSettings s = AppSettings::make_default();
  EXPECT_EQ(s.schema_version, 1u);
  EXPECT_EQ(s.source, UpdateSource::Auto);
  EXPECT_EQ(s.custom_url, "");
  EXPECT_TRUE(s.auto_check && s.check_on_startup && s.periodic_check && s.ask_before && s.signed_only &&
              s.confirm_close);
  EXPECT_FALSE(s.disable_morva_self_updates);
  EXPECT_EQ(s.periodic_check_interval_seconds, 900u);
  EXPECT_EQ(s.windows_install_mode, "msix");
  EXPECT_EQ(s.install_root, (home.home() / ".local" / "share" / "Programs" / "Morva").string());
  EXPECT_EQ(s.proxy_mode, ProxyMode::System);
  EXPECT_EQ(s.custom_proxy_url, "");
  // An optional converts to true when it holds a value, even an empty string, so this demands that
  // all four are unset.
  EXPECT_FALSE(s.skipped_morva_update || s.morva_theme || s.morva_theme_dir || s.morva_theme_store_dir);
  EXPECT_TRUE(s.skin_groups.empty());
}

TEST(AppSettingsDefaults, InterfaceFormIsOneCompactLineWithAllKeys) {
  IsolatedHome home;
  const AppSettings s = AppSettings::make_default();
  // In the format string {{ and }} stand for single braces, and the lone {} takes the install
  // root. The path goes in unescaped, which matches only while it has no character that JSON must
  // escape.
  EXPECT_EQ(app_settings_interface_text(s),
            fmt::format(R"({{"schemaVersion":1,"source":"auto","customUrl":"","autoCheck":true,)"
                        R"("checkOnStartup":true,"periodicCheck":true,"periodicCheckIntervalSeconds":900,)"
                        R"("askBefore":true,"signedOnly":true,"confirmClose":true,"windowsInstallMode":"msix",)"
                        R"("installRoot":"{}","proxyMode":"system","customProxyUrl":"",)"
                        R"("disableMorvaSelfUpdates":false,"skippedMorvaUpdate":null,"morvaTheme":null,)"
                        R"("morvaThemeDir":null,"morvaThemeStoreDir":null,"skinGroups":[]}})",
                        s.install_root));
}

TEST(DefaultInstallLocation, FollowsThePlatformAndTheUsersFolders) {
  IsolatedHome home;
  // Replaces the .local/share folder under the home that the Windows location otherwise starts
  // from, as the defaults test shows.
  home.env().set("XDG_DATA_HOME", (home.root() / "local").string());
  EXPECT_EQ(default_install_location(HostPlatform::Windows), (home.root() / "local" / "Programs" / "Morva").string());
  // The root used for defaults follows the Windows layout even though the test runs on another
  // system.
  EXPECT_EQ(default_install_root(), default_install_location(HostPlatform::Windows));
  EXPECT_EQ(default_install_location(HostPlatform::Macos), (home.home() / "Applications" / "Morva.app").string());
  // Linux and an unknown platform get a bare relative name, with no user folder in front.
  EXPECT_EQ(default_install_location(HostPlatform::Linux), "Morva");
  EXPECT_EQ(default_install_location(HostPlatform::Unknown), "Morva");
}

TEST(HostArchitecture, OnlyArmMachinesAreArm64) {
  EXPECT_EQ(host_arch_from_machine("aarch64"), HostArch::Arm64);
  EXPECT_EQ(host_arch_from_machine("arm64"), HostArch::Arm64);
  // Everything but the two 64-bit Arm names falls back to X64, including 32-bit armv7l and an
  // empty name; none of them gives Unknown.
  for (const char* machine : {"x86_64", "i686", "armv7l", "riscv64", "ppc64le", ""})
    EXPECT_EQ(host_arch_from_machine(machine), HostArch::X64) << machine;
  EXPECT_NE(detect_host_arch(), HostArch::Unknown);
  EXPECT_EQ(to_string(HostArch::Arm64), "Arm64");
  EXPECT_EQ(to_string(HostArch::Unknown), "Unknown");
}

TEST(ParseUpdateSource, TrimsAndFoldsButReturnsUnknownTextUnchanged) {
  struct Case {
    std::string text;
    std::optional<UpdateSource> source;
  };
  // An empty source marks a text that must be refused.
  const Case cases[] = {
      {" Mirror\t", UpdateSource::Mirror},
      {"AUTO", UpdateSource::Auto},
      {"official", UpdateSource::Official},
      {"\u3000custom\u00a0", UpdateSource::Custom},  // Unicode white space
      {" Nightly ", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"AUTO\u0130", std::nullopt},  // only ASCII letters fold
  };
  for (const auto& c : cases) {
    auto parsed = parse_update_source(c.text);
    if (c.source) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(*parsed, *c.source) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      // The error is the input before trimming and folding: " Nightly " comes back with both
      // spaces and its capital.
      EXPECT_EQ(parsed.error(), c.text);
    }
  }
}

TEST(AppSettingsJson, FileFormIsTwoSpacePrettyWithoutTrailingBreak) {
  AppSettings s = populated();
  // Cut to one group with one skin to keep the expected text short; the round-trip test covers the
  // empty list.
  s.skin_groups.resize(1);
  s.skin_groups[0].skin_ids = {"midnight"};
  const std::string expected =
      "{\n"
      "  \"schemaVersion\": 7,\n"
      "  \"source\": \"custom\",\n"
      "  \"customUrl\": \"https://releases.example.test/morva/\",\n"
      "  \"autoCheck\": false,\n"
      "  \"checkOnStartup\": false,\n"
      "  \"periodicCheck\": false,\n"
      "  \"periodicCheckIntervalSeconds\": 3600,\n"
      "  \"askBefore\": false,\n"
      "  \"signedOnly\": false,\n"
      "  \"confirmClose\": false,\n"
      "  \"windowsInstallMode\": \"portable\",\n"
      "  \"installRoot\": \"D:\\\\Apps\\\\莫尔瓦 \\\"x\\\"\",\n"
      "  \"proxyMode\": \"direct\",\n"
      "  \"customProxyUrl\": \"http://127.0.0.1:8080\",\n"
      "  \"disableMorvaSelfUpdates\": true,\n"
      "  \"skippedMorvaUpdate\": {\n"
      "    \"platform\": \"windows\",\n"
      "    \"target\": \"windows:Tavren.Morva_1.2.3.0_x64__m7r2kq0vx9h3t\",\n"
      "    \"version\": \"1.2.3\",\n"
      "    \"skippedAt\": 1700000000123\n"
      "  },\n"
      "  \"morvaTheme\": \"midnight\",\n"
      "  \"morvaThemeDir\": \"C:\\\\dev\\\\themes\",\n"
      "  \"morvaThemeStoreDir\": \"\",\n"
      "  \"skinGroups\": [\n"
      "    {\n"
      "      \"id\": \"g1\",\n"
      "      \"name\": \"夜间\",\n"
      "      \"skinIds\": [\n"
      "        \"midnight\"\n"
      "      ]\n"
      "    }\n"
      "  ]\n"
      "}";
  // Compared as a whole string, so key order, indentation and the missing final line break are all
  // fixed by this test.
  EXPECT_EQ(app_settings_file_text(s), expected);
}

TEST(AppSettingsJson, BothFormsReadBackToTheSameRecord) {
  const AppSettings s = populated();
  // The list holds its own copies of both texts and lives for the whole loop, so the reference
  // stays valid.
  for (const std::string& text : {app_settings_file_text(s), app_settings_interface_text(s)}) {
    auto back = app_settings_from_json(parse_ok(text));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
  }
  // Compared as parsed values, so only the white space may differ between the forms.
  EXPECT_EQ(parse_ok(app_settings_file_text(s)), parse_ok(app_settings_interface_text(s)));
}

TEST(StrictReader, FillsDefaultsAroundTheFourRequiredKeys) {
  IsolatedHome home;
  auto s = app_settings_from_json(parse_ok(R"({"customUrl":"","autoCheck":true,"askBefore":true,"signedOnly":false})"));
  ASSERT_TRUE(s) << s.error();
  // Made under the same isolated home as the record that was read, so the filled-in install root
  // is equal.
  AppSettings expected = AppSettings::make_default();
  expected.signed_only = false;  // the reader does not normalise
  EXPECT_EQ(*s, expected);
}

TEST(StrictReader, RefusesWithTheReadersMessages) {
  IsolatedHome home;
  // Holds the four required keys without braces, so a case can append one bad key and close the
  // object, leaving that key as the only reason to refuse.
  const std::string base = R"("customUrl":"","autoCheck":true,"askBefore":true,"signedOnly":true)";
  struct Case {
    std::string text;
    std::string error;
  };
  // With several keys missing, customUrl is the one named, though signedOnly is absent too. Source
  // and proxy names are matched exactly, so a capital or a leading space is refused. 4294967296 is
  // 2^32, one more than a u32 can hold. The unknown askBefore2 is passed over and the error comes
  // from confirmClose.
  const Case cases[] = {
      {R"({"customUrl":"","autoCheck":true,"signedOnly":true})", "missing field `askBefore`"},
      {R"({"autoCheck":true,"askBefore":true})", "missing field `customUrl`"},
      {"{" + base + R"(,"source":"Auto"})",
       "unknown variant `Auto`, expected one of `auto`, `mirror`, `official`, `custom`"},
      {"{" + base + R"(,"proxyMode":" system"})",
       "unknown variant ` system`, expected one of `system`, `direct`, `custom`"},
      {R"({"customUrl":null,"autoCheck":true,"askBefore":true,"signedOnly":true})",
       "invalid type: null, expected a string"},
      {"{" + base + R"(,"skinGroups":null})", "invalid type: null, expected a sequence"},
      {"{" + base + R"(,"skippedMorvaUpdate":{"platform":"windows","target":"t","version":"1"}})",
       "missing field `skippedAt`"},
      {"{" + base + R"(,"skinGroups":[{"id":"g"}]})", "missing field `name`"},
      {"{" + base + R"(,"periodicCheckIntervalSeconds":-1})", "invalid value: integer `-1`, expected u64"},
      {"{" + base + R"(,"periodicCheckIntervalSeconds":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"{" + base + R"(,"schemaVersion":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"{" + base + R"(,"askBefore2":1,"confirmClose":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {"[]", "invalid type: sequence, expected struct AppSettings"},
      {"null", "invalid type: null, expected struct AppSettings"},
  };
  for (const auto& c : cases) {
    auto s = app_settings_from_json(parse_ok(c.text));
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error(), c.error) << c.text;
  }
}

TEST(StrictReader, TypeErrorsComeBeforeMissingKeys) {
  // All four required keys are absent here as well, yet the wrong type is what gets reported.
  auto s = app_settings_from_json(parse_ok(R"({"schemaVersion":"1"})"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "invalid type: string \"1\", expected u32");
}

TEST(StrictReader, AcceptsNullOptionalsOfficialAndUnknownKeys) {
  IsolatedHome home;
  auto s = app_settings_from_json(
      parse_ok(R"({"customUrl":"","autoCheck":false,"askBefore":true,"signedOnly":true,"source":"official",)"
               R"("morvaTheme":null,"morvaThemeDir":null,"skippedMorvaUpdate":null,"futureKey":{"deep":[1,2,{}]},)"
               R"("skinGroups":[{"id":"g","name":"n","extra":true}]})"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->source, UpdateSource::Official);
  EXPECT_FALSE(s->morva_theme);
  EXPECT_FALSE(s->skipped_morva_update);
  ASSERT_EQ(s->skin_groups.size(), 1u);
  // A group may leave out skinIds, unlike id and name, and then has an empty list.
  EXPECT_TRUE(s->skin_groups[0].skin_ids.empty());
  const std::string written = app_settings_interface_text(*s);
  // Unknown keys are accepted but not kept: reading and writing a record drops them, at the top
  // level and inside a group.
  EXPECT_THAT(written, ::testing::Not(::testing::HasSubstr("futureKey")));
  EXPECT_THAT(written, ::testing::HasSubstr(R"("skinGroups":[{"id":"g","name":"n","skinIds":[]}])"));
}

TEST(StrictReader, SkippedUpdateWithAnExtraKeyIsAccepted) {
  IsolatedHome home;
  auto s = app_settings_from_json(parse_ok(
      R"({"customUrl":"","autoCheck":true,"askBefore":true,"signedOnly":true,)"
      R"("skippedMorvaUpdate":{"platform":"macos","target":"macos:42","version":"2.0","skippedAt":5,"note":"x"}})"));
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(s->skipped_morva_update);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(*s->skipped_morva_update, (SkippedMorvaUpdate{"macos", "macos:42", "2.0", 5}));
}

}  // namespace
}  // namespace morva
