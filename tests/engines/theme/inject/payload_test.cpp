/*
 * Checks how a theme folder becomes one script: the runtime template with its placeholders
 * replaced by the helpers, the version, the stamp and four values, namely stylesheet, theme,
 * chrome and motion assets. The tests write small folders into scratch directories, run the real
 * builder on them and compare its script with text assembled here. The stamp is computed from the
 * same texts that fill the script, so several cases change one input and watch both. The
 * template's shape is checked as well, because the comparisons of the script's end depend on it.
 */
#include "engines/theme/inject/payload.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/io_error.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "engines/theme/inject/embedded_scripts.hpp"
#include "tests/support/scratch.hpp"

namespace morva_theme_engine {
namespace {

using morva::json::Json;
using morva::testing::ScratchDir;
using morva::testing::write_file;

// Counts matches that do not overlap, since each search resumes after the last match: "aa" is
// found once in "aaa". The needle must not be empty, or the search would never advance.
size_t count(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// Expected literals come from the general JSON writer, so the script's own escaping is held
// against it.
std::string json_literal(std::string_view text) { return morva::json::compact(Json(std::string(text))); }

// A theme folder: theme.json from `members` (besides schemaVersion and id),
// and its files.
fs::path theme_folder(const fs::path& dir, const Json& members,
                      const std::vector<std::pair<std::string, std::string>>& files) {
  Json manifest = {{"schemaVersion", 2}, {"id", "tide"}};
  // Members are applied after the defaults and so can replace them; the last test passes an id of
  // "Bad" this way.
  for (const auto& [key, value] : members.items()) manifest[key] = value;
  write_file(dir / "theme.json", morva::json::compact(manifest));
  for (const auto& [rel, content] : files) write_file(dir / rel, content);
  return dir;
}

// A failed build is reported without stopping the test, and the empty payload returned then keeps
// callers from reading a value that is not there.
ThemePayload build(const fs::path& dir) {
  auto payload = build_payload_from_dir(dir);
  EXPECT_TRUE(payload) << payload.error().to_string();
  return payload ? std::move(*payload) : ThemePayload{};
}

// The hex part of a stamp.
std::string digest_of(const std::string& stamp) { return stamp.substr(stamp.rfind(':') + 1); }

TEST(StoredScripts, KeepTheirPlaceholdersAndShape) {
  const std::string_view tpl = runtime_template();
  for (std::string_view placeholder : {kHelpersPlaceholder, kCssPlaceholder, kThemePlaceholder, kChromePlaceholder,
                                       kMotionPlaceholder, kVersionPlaceholder, kStampPlaceholder})
    EXPECT_EQ(count(tpl, placeholder), 1u) << placeholder;
  // No other placeholder is left once these are counted out.
  EXPECT_EQ(count(tpl, "__VYT_"), 7u);
  // One expression: the arrow function called with the four values, the
  // text ending with the call's closing parenthesis and a line break.
  EXPECT_TRUE(tpl.ends_with("})(__VYT_CSS_JSON__, __VYT_THEME_JSON__, __VYT_CHROME_JSON__, __VYT_MOTION_JSON__)\n"));
  // The parameters stand in the same order as the arguments checked above; changing one side alone
  // would hand the runtime its values under the wrong names.
  EXPECT_NE(tpl.find("((cssText, themeConfig, chromeHtml, motionAssets) => {"), std::string_view::npos);
  EXPECT_NE(tpl.find("const { createComposerOverflowAnnotator, selectComposerSurfaces } = "
                     "__VYT_COMPOSER_OVERFLOW_HELPERS__;"),
            std::string_view::npos);
  // The runtime stylesheet went in as a literal.
  EXPECT_NE(tpl.find("const RUNTIME_CSS = " + json_literal(inject_scripts::runtime_stylesheet) + ";"),
            std::string_view::npos);

  // The module declares exactly its two functions; its expression has
  // none of them exported.
  EXPECT_EQ(count(inject_scripts::composer_overflow, "export function "), 2u);
  const std::string helpers = composer_helpers_expression();
  // An export is legal only at a module's top level, so one left inside this function would make
  // the whole script a syntax error.
  EXPECT_EQ(count(helpers, "export "), 0u);
  EXPECT_TRUE(helpers.starts_with("(() => {\n"));
  EXPECT_TRUE(helpers.ends_with("\nreturn { createComposerOverflowAnnotator, selectComposerSurfaces };\n})()"));

  // Both stylesheets begin with a line break; the hardening one ends with one.
  EXPECT_TRUE(inject_scripts::runtime_stylesheet.starts_with("\n"));
  EXPECT_TRUE(inject_scripts::composer_hardening.starts_with("\n"));
  EXPECT_TRUE(inject_scripts::composer_hardening.ends_with("}\n"));
}

TEST(ComposedStylesheet, WithoutAssetsAndWithAssetsInNameOrder) {
  const std::string hardening(inject_scripts::composer_hardening);
  // Without assets the :root block stays, with an empty line where the variables would be.
  EXPECT_EQ(compose_stylesheet({}, "body{}"), ":root.morva-theme-studio {\n\n}\n\nbody{}\n\n" + hardening);

  ScratchDir scratch;
  // The assets are given as zeta, alpha, mid to show that the output is sorted by name. The files
  // hold plain letters, so the media type has to come from the extension, whose case does not
  // matter: m.JPG gives image/jpeg.
  const fs::path dir =
      theme_folder(scratch / "t",
                   {{"assets", {{"zeta", "z.png"}, {"alpha", "a.webp"}, {"mid", "m.JPG"}}},
                    {"motionAssets", {{"intro-video", "v.webm"}}}},
                   {{"theme.css", "main{}"}, {"z.png", "Z"}, {"a.webp", "AA"}, {"m.JPG", "MMM"}, {"v.webm", "video"}});
  const ThemePayload payload = build(dir);
  // Three assets and one motion asset: both kinds are counted.
  EXPECT_EQ(payload.assets, 4u);
  const std::string expected_css =
      ":root.morva-theme-studio {\n"
      "  --vyt-asset-alpha: url(\"data:image/webp;base64,QUE=\");\n"
      "  --vyt-asset-mid: url(\"data:image/jpeg;base64,TU1N\");\n"
      "  --vyt-asset-zeta: url(\"data:image/png;base64,Wg==\");\n"
      "}\n\nmain{}\n\n" +
      hardening;
  // The script's first argument is exactly that stylesheet; the motion
  // asset goes only into the fourth.
  EXPECT_EQ(count(payload.script, "})(" + json_literal(expected_css) + ", "), 1u);
  EXPECT_TRUE(payload.script.ends_with(", {\"intro-video\":\"data:video/webm;base64,dmlkZW8=\"})\n"));
  EXPECT_EQ(payload.bytes, payload.script.size());
}

TEST(ThemePayloadScript, FillsEveryPlaceholderOnceWhereItStands) {
  ScratchDir scratch;
  // The stylesheet names a later placeholder; the chrome an earlier one.
  const fs::path dir = theme_folder(
      scratch / "t",
      {{"name", "Tide"}, {"colors", {{"sea", "#0af"}}}, {"strings", {{"hi", "a\tb"}}}, {"chrome", "c.html"}},
      {{"theme.css", "/* __VYT_STAMP_JSON__ */ a{content:\"\\\"\"}"}, {"c.html", "<b>__VYT_CSS_JSON__</b>"}});
  // Filling the placeholders by repeated search and replace would also rewrite the names that the
  // theme's own texts contain, so those must come through untouched.
  const ThemePayload payload = build(dir);
  const std::string& script = payload.script;
  EXPECT_EQ(payload.theme.id, "tide");
  EXPECT_EQ(payload.assets, 0u);
  EXPECT_EQ(count(script, "__VYT_STAMP_JSON__"), 1u);
  EXPECT_EQ(count(script, "__VYT_CSS_JSON__"), 1u);
  // The two left are the theme's own, one in the stylesheet and one in the chrome, so none of the
  // template's remains.
  EXPECT_EQ(count(script, "__VYT_"), 2u);
  EXPECT_NE(script.find("const VERSION = \"0.1.0\";"), std::string::npos);
  EXPECT_NE(script.find("const STAMP = \"" + payload.stamp + "\";"), std::string::npos);
  EXPECT_NE(script.find(composer_helpers_expression()), std::string::npos);
  // The theme value gains an empty description, which the manifest lacks, and leaves out chrome,
  // which travels as an argument of its own.
  const std::string theme_json =
      R"({"schemaVersion":2,"id":"tide","name":"Tide","description":"","colors":{"sea":"#0af"},"strings":{"hi":"a\tb"}})";
  const std::string css = compose_stylesheet({}, "/* __VYT_STAMP_JSON__ */ a{content:\"\\\"\"}");
  EXPECT_TRUE(script.ends_with("})(" + json_literal(css) + ", " + theme_json + ", \"<b>__VYT_CSS_JSON__</b>\", {})\n"))
      << script.substr(script.size() - 400);
  // The stamp covers the runtime with the helpers in, and the four values.
  std::string runtime(runtime_template());
  // Only the helpers are filled in before the stamp is taken. The other placeholders, the stamp's
  // included, still stand in the hashed text, so the stamp never depends on itself.
  runtime.replace(runtime.find(kHelpersPlaceholder), kHelpersPlaceholder.size(), composer_helpers_expression());
  EXPECT_EQ(payload.stamp, payload_stamp("tide", runtime, css, "<b>__VYT_CSS_JSON__</b>", theme_json, "{}"));
}

TEST(ThemePayloadScript, WithoutChromeIsNullWithTheStampOfAnEmptyChrome) {
  ScratchDir scratch;
  const ThemePayload none = build(theme_folder(scratch / "none", {}, {{"theme.css", "a{}"}}));
  const ThemePayload empty =
      build(theme_folder(scratch / "empty", {{"chrome", "c.html"}}, {{"theme.css", "a{}"}, {"c.html", ""}}));
  EXPECT_TRUE(none.script.ends_with(", null, {})\n"));
  EXPECT_TRUE(empty.script.ends_with(", \"\", {})\n"));
  // Both hash an empty chrome text, so the stamps agree although one script passes null and the
  // other an empty string.
  EXPECT_EQ(none.stamp, empty.stamp);
  EXPECT_NE(none.script, empty.script);
}

TEST(ThemePayloadStamp, FollowsTheBytesAndNothingElse) {
  ScratchDir scratch;
  const auto folder = [&](const std::string& name, const std::string& asset) {
    // The id is the same whatever the folder is called, so the folder's name cannot cause a
    // difference between stamps.
    return theme_folder(scratch / name, {{"assets", {{"art", "art.png"}}}}, {{"theme.css", "a{}"}, {"art.png", asset}});
  };
  const fs::path dir = folder("t", "art bytes");
  const ThemePayload first = build(dir);
  const ThemePayload again = build(dir);
  EXPECT_EQ(first.script, again.script);
  EXPECT_EQ(first.stamp, again.stamp);
  EXPECT_EQ(first.stamp.size(), std::string("0.1.0:tide:").size() + 12);
  EXPECT_TRUE(first.stamp.starts_with("0.1.0:tide:"));

  // One byte of the asset changed: only the twelve hex digits change.
  const ThemePayload changed = build(folder("u", "art byteS"));
  // Eleven characters cover "0.1.0:tide:", the version and id with their colons.
  EXPECT_EQ(changed.stamp.substr(0, 11), first.stamp.substr(0, 11));
  EXPECT_NE(digest_of(changed.stamp), digest_of(first.stamp));
  for (char c : digest_of(changed.stamp)) EXPECT_TRUE(morva::text::is_ascii_hex(c) && !(c >= 'A' && c <= 'F'));
}

TEST(ThemePayloadStamp, IsTheFirstDigitsOfTheDigestOfTheTextsInARow) {
  // SHA-1("abc") = a9993e364706816aba3e25717850c26c9cd0d89d, however the
  // bytes are split over the five texts.
  EXPECT_EQ(payload_stamp("x", "a", "b", "c", "", ""), "0.1.0:x:a9993e364706");
  EXPECT_EQ(payload_stamp("x", "", "", "", "ab", "c"), "0.1.0:x:a9993e364706");
}

TEST(JsonLiterals, AreTheJsonWritersAndPassPlainTextAcross) {
  // Explicit lengths keep a text with a NUL from ending early. The last two are broken UTF-8: a
  // lone 0xff, and a three-byte character cut after two bytes.
  for (std::string_view text :
       {std::string_view(""), std::string_view("plain / text"), std::string_view("q\"b\\s"),
        std::string_view("\b\t\n\f\r"), std::string_view("\x01\x1f\x7f", 3), std::string_view("\0z", 2),
        std::string_view("é — 你好 \u2028"), std::string_view("bad \xff utf-8"), std::string_view("\xe4\xbd")}) {
    // Starting with a bracket shows that the function appends and leaves what is already in the
    // buffer.
    std::string out = "[";
    append_json_string(out, text);
    EXPECT_EQ(out, "[" + json_literal(text)) << morva::text::debug_quoted(text);
  }
  EXPECT_EQ(text_map_json({}), "{}");
  EXPECT_EQ(text_map_json({{"b", "2"}, {"a", "\n"}}), R"({"a":"\n","b":"2"})");
}

TEST(ThemePayloadErrors, NameTheAssetThatCannotBeRead) {
  struct Row {
    const char* name;
    const char* members;
    const char* file;
    std::string error;
  };
  const std::string gone = morva::os_error_text(ENOENT);
  const std::vector<Row> rows = {
      {"asset", R"({"assets":{"art":"art.png"}})", "art.png", "theme package: asset art unreadable: " + gone},
      {"motion asset", R"({"motionAssets":{"intro-video":"v.mp4"}})", "v.mp4",
       "theme package: motion asset intro-video unreadable: " + gone},
  };
  for (const Row& row : rows) {
    ScratchDir scratch;
    const fs::path dir = theme_folder(scratch / "t", Json::parse(row.members), {{"theme.css", ""}, {row.file, "x"}});
    auto loaded = load_theme_dir(dir);
    ASSERT_TRUE(loaded) << row.name;
    // The file has to exist while the folder loads and be gone before the build, so that the error
    // comes from the build reading the asset and not from the loader.
    fs::remove(dir / row.file);
    auto payload = build_payload(std::move(*loaded));
    ASSERT_FALSE(payload) << row.name;
    EXPECT_EQ(payload.error().to_string(), row.error) << row.name;
  }
  // A folder that does not load fails as the loader says.
  ScratchDir scratch;
  const auto bad = build_payload_from_dir(theme_folder(scratch / "t", {{"id", "Bad"}}, {}));
  ASSERT_FALSE(bad);
  // Loading the same folder again must give an equal error, which shows that the builder passes it
  // on unchanged.
  EXPECT_EQ(bad.error(), load_theme_dir(scratch / "t").error());
}

}  // namespace
}  // namespace morva_theme_engine
