/*
 * Runs the theme loader against real folders built in scratch directories and compares what it
 * returns, or the exact text of its error. Small helpers write a manifest and the files beside it;
 * a table of rows then drives load_theme_dir through one case after another. Later tests take a
 * loaded theme on to data URL encoding, and check path joining, store listing, reference lookup
 * and JSON output on their own. Error texts are compared in full wherever possible, so a reworded
 * message in the loader has to be changed here too.
 */
#include "engines/theme/package/loader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/io_error.hpp"
#include "base/json.hpp"
#include "tests/engines/theme/path_rows.hpp"
#include "tests/support/scratch.hpp"

namespace morva_theme_engine {
namespace {

using morva::json::Json;
using morva::testing::ScratchDir;
using morva::testing::write_file;

// Taken from the same helper that words system errors, so the expected texts follow the platform's
// wording for a missing file instead of a copy of it.
const std::string kNotFound = morva::os_error_text(ENOENT);

// A file of a theme folder: its text, or a sparse file of `size` bytes.
struct File {
  // Relative to the theme folder. It may contain folders: "d.png/x" is how a row gets a folder
  // named d.png, since write_file makes the missing parents.
  std::string rel;
  std::string content;
  uint64_t size = 0;  // when not 0, the file has this many bytes (sparse)
};
// Leaves the content empty and lets put() stretch the file. A size of 0 means "not set", so an
// empty file is written as {"a.png", ""} instead.
File sized(std::string rel, uint64_t size) { return {std::move(rel), {}, size}; }

// The file is written first because resize_file works only on one that exists. Growing it adds
// zero bytes, so rows with files of many megabytes need not hold them in memory.
void put(const fs::path& dir, const File& file) {
  write_file(dir / file.rel, file.content);
  if (file.size) fs::resize_file(dir / file.rel, file.size);
}

// A theme folder with a manifest and files beside it.
fs::path theme_folder(const fs::path& dir, const std::string& manifest, const std::vector<File>& files) {
  // The manifest goes to disk byte for byte, unparsed, so a test can pass one that is broken or
  // not UTF-8.
  write_file(dir / "theme.json", manifest);
  for (const File& file : files) put(dir, file);
  return dir;
}

// The smallest manifest, with further top-level members.
std::string manifest(const std::string& members = "") {
  // Members are passed without outer braces or a leading comma: "chrome":true gives
  // {"schemaVersion":2,"id":"ocean","chrome":true}. With none, the comma is left out too, since a
  // trailing one would not be valid JSON.
  return R"({"schemaVersion":2,"id":"ocean")" + (members.empty() ? "" : "," + members) + "}";
}

// The stylesheet looked for when the manifest names none. A row that leaves it out fails with "css
// unreadable", unless an earlier fault is reported first.
const File kCss{"theme.css", "body{}"};

// One case of the load table. Members are filled by position, so a new field belongs at the end
// with a default, or each row has to change.
struct LoadRow {
  const char* name;
  // An empty string means that no theme.json is written at all, which differs from a file that is
  // there but invalid.
  std::string manifest;
  std::vector<File> files;
  // May hold "{dir}", which is replaced by the row's folder. A text ending in a space is matched
  // only as the beginning of the real message.
  std::string error;  // empty: the theme loads
  // Called only after a successful load. Rows that need no more than "it loads" leave it empty,
  // and the test skips it.
  std::function<void(const LoadedTheme&)> check = {};
};

// Builds the table. The rows under "Order of faults" each hold two or more faults and expect only
// the one reported first, which pins the order: manifest keys, css, chrome, assets, motion assets.
// Within one map the smallest key in byte order is reported, so of "b_x", "a_" and "Z" the error
// names "Z".
std::vector<LoadRow> load_rows() {
  // One character past the longest id the pattern accepts: one leading character and up to 63 more
  // make 64.
  const std::string id65(65, 'a');
  // The change from b to c at 150 makes the cut visible: the first 160 characters are 150 b's and
  // 10 c's, so a cut taken from the wrong end would not match.
  const std::string id200 = std::string(150, 'b') + std::string(50, 'c');
  // The stylesheet and six one-byte images, p0.png to p5.png. All six exist and are not empty, so
  // a row that keeps only four of them shows the count limit and not a missing file.
  std::vector<File> eight_tags_previews{kCss};
  for (int i = 0; i < 6; ++i) eight_tags_previews.push_back({"p" + std::to_string(i) + ".png", "x"});
  // Size limits are tried on both sides. Two images of 1,400,000 bytes and a video of 22,365,824
  // add up to 25,165,824, which the combined budget still allows; one more byte in the video is
  // refused although each file is within its own limit. Previews differ from assets in that a bad
  // one is dropped without failing the load: 2,097,153 bytes is too many, 2,097,152 is kept, and
  // "./max.png" is dropped as a repeat of "max.png".
  return {
      {"smallest theme",
       manifest(),
       {{"theme.css", ""}},
       "",
       [](const LoadedTheme& t) {
         // The remaining checks pin the defaults: the name falls back to the id, and what the
         // manifest leaves out stays empty or unset.
         EXPECT_EQ(t.config.schema_version, 2u);
         EXPECT_EQ(t.config.name, "ocean");
         EXPECT_EQ(t.config.description, "");
         EXPECT_TRUE(t.config.colors.empty() && t.config.strings.empty() && t.assets.empty());
         EXPECT_FALSE(t.chrome || t.native_theme);
         EXPECT_EQ(t.meta, ThemeMeta{});
       }},
      // Order of faults.
      {"theme.json missing", "", {}, "theme.json unreadable: " + kNotFound},
      {"bad colour key before missing css", manifest(R"("colors":{"Sea":"#fff"})"), {}, "invalid color key: Sea"},
      {"smallest bad string key first, upper case before lower",
       manifest(R"("strings":{"b_x":"","a_":"","Z":""})"),
       {kCss},
       "invalid string key: Z"},
      {"colour keys before string keys",
       manifest(R"("strings":{"A":""},"colors":{"B":"#fff"})"),
       {kCss},
       "invalid color key: B"},
      {"css before chrome", manifest(R"("chrome":true)"), {}, "css unreadable ({dir}/theme.css): " + kNotFound},
      {"chrome before assets",
       manifest(R"("chrome":"c.html","assets":{"bg":"x.gif"})"),
       {kCss},
       "chrome unreadable: " + kNotFound},
      {"assets before motion assets",
       manifest(R"("assets":{"bg":"x.gif"},"motionAssets":{"outro":"v.mp4"})"),
       {kCss},
       "unsupported asset format for bg: x.gif"},
      {"first broken asset by key",
       manifest(R"("assets":{"b-missing":"none.png","a-gif":"a.gif"})"),
       {kCss},
       "unsupported asset format for a-gif: a.gif"},
      // The id.
      {"id trimmed",
       R"({"schemaVersion":2,"id":"  ocean\u3000"})",
       {kCss},
       "",
       [](const LoadedTheme& t) { EXPECT_EQ(t.config.id, "ocean"); }},
      {"id of 64", R"({"schemaVersion":2,"id":")" + std::string(64, 'a') + R"("})", {kCss}, ""},
      {"id of 65 shown whole",
       R"({"schemaVersion":2,"id":")" + id65 + R"("})",
       {kCss},
       "theme id must match ^[a-z0-9][a-z0-9-]{0,63}$: " + id65},
      {"id of 200 shown cut to 160",
       R"({"schemaVersion":2,"id":")" + id200 + R"("})",
       {kCss},
       "theme id must match ^[a-z0-9][a-z0-9-]{0,63}$: " + id200.substr(0, 160)},
      {"id upper case",
       R"({"schemaVersion":2,"id":"Ocean"})",
       {kCss},
       "theme id must match ^[a-z0-9][a-z0-9-]{0,63}$: Ocean"},
      {"id leading hyphen",
       R"({"schemaVersion":2,"id":"-a"})",
       {kCss},
       "theme id must match ^[a-z0-9][a-z0-9-]{0,63}$: -a"},
      {"id absent", R"({"schemaVersion":2})", {kCss}, "theme id must match ^[a-z0-9][a-z0-9-]{0,63}$: "},
      {"id a number", R"({"schemaVersion":2,"id":7})", {kCss}, "theme id must match ^[a-z0-9][a-z0-9-]{0,63}$: "},
      // schemaVersion.
      {"schemaVersion 2.0",
       R"({"schemaVersion":2.0,"id":"ocean"})",
       {kCss},
       "theme.json schemaVersion must be 2 (got 2.0)"},
      {"schemaVersion absent", R"({"id":"ocean"})", {kCss}, "theme.json schemaVersion must be 2 (got null)"},
      {"schemaVersion null",
       R"({"schemaVersion":null,"id":"ocean"})",
       {kCss},
       "theme.json schemaVersion must be 2 (got null)"},
      {"schemaVersion text",
       R"({"schemaVersion":"2","id":"ocean"})",
       {kCss},
       "theme.json schemaVersion must be 2 (got \"2\")"},
      {"schemaVersion -2",
       R"({"schemaVersion":-2,"id":"ocean"})",
       {kCss},
       "theme.json schemaVersion must be 2 (got -2)"},
      {"top level an array",
       R"([{"schemaVersion":2,"id":"ocean"}])",
       {kCss},
       "theme.json schemaVersion must be 2 (got null)"},
      // The document.
      {"byte order mark", "\xEF\xBB\xBF" + manifest(), {kCss}, "theme.json invalid JSON: "},
      {"trailing text", manifest() + "x", {kCss}, "theme.json invalid JSON: "},
      {"trailing white space", manifest() + " \n\t", {kCss}, ""},
      {"repeated key: the last counts",
       R"({"schemaVersion":2,"id":"first","id":"ocean"})",
       {kCss},
       "",
       [](const LoadedTheme& t) { EXPECT_EQ(t.config.id, "ocean"); }},
      {"unknown keys ignored", manifest(R"("extra":{"Any":[1,2]},"Colors":5)"), {kCss}, ""},
      // Texts.
      {"name and description cut",
       manifest(R"("name":")" + std::string(90, 'n') + R"(","description":"  d  ")"),
       {kCss},
       "",
       [](const LoadedTheme& t) {
         // 90 characters come in and 80 are kept, without an error. An overlong id, in contrast,
         // fails the load.
         EXPECT_EQ(t.config.name, std::string(80, 'n'));
         EXPECT_EQ(t.config.description, "d");
       }},
      {"blank name is the id",
       manifest(R"("name":"   ")"),
       {kCss},
       "",
       [](const LoadedTheme& t) { EXPECT_EQ(t.config.name, "ocean"); }},
      {"strings of every type",
       manifest(R"("strings":{"n":5,"b":true,"s":" hi ","z":null,"cut":")" + std::string(150, 'x') +
                std::string(60, 'y') + R"("})"),
       {kCss},
       "",
       [](const LoadedTheme& t) {
         // A value that is not a string keeps its key with an empty text instead of being dropped.
         // The long one has 210 characters and is cut to 200, which leaves all 150 x's and 50 of
         // the 60 y's.
         const TextMap expected{
             {"b", ""}, {"cut", std::string(150, 'x') + std::string(50, 'y')}, {"n", ""}, {"s", "hi"}, {"z", ""}};
         EXPECT_EQ(t.config.strings, expected);
       }},
      {"colours kept and dropped",
       manifest(R"j("colors":{"a":" #FFF ","b":"#12345","c":"red","d":5,"e":"rgb(1, 2, 3)","f":"RGBA(1,2,3,0.5)",)j"
                R"j("g":"rgb(1 2 3 / 50%)","h":"#12","i":"#123456789","j":"hsl(1,2%,3%)","k":"rgb()",)j"
                R"j("l":"#1234567g","m":"rgba(1,2,3"})j"),
       {kCss},
       "",
       [](const LoadedTheme& t) {
         // Unlike strings, colours that do not fit are dropped with their key. The check is on
         // form only: five hex digits and an empty "rgb()" pass, while two or nine digits, a
         // non-hex digit, a name, hsl, the slash form and a missing closing bracket do not. Spaces
         // around a value are trimmed and its letter case is kept.
         const TextMap expected{
             {"a", "#FFF"}, {"b", "#12345"}, {"e", "rgb(1, 2, 3)"}, {"f", "RGBA(1,2,3,0.5)"}, {"k", "rgb()"}};
         EXPECT_EQ(t.config.colors, expected);
       }},
      // Stylesheet and chrome.
      {"css named",
       manifest(R"("css":" styles/main.css ")"),
       {{"styles/main.css", "a{}"}},
       "",
       [](const LoadedTheme& t) { EXPECT_EQ(t.css, "a{}"); }},
      {"css not UTF-8", manifest(), {{"theme.css", "\xC3("}}, "css unreadable ({dir}/theme.css): "},
      {"css outside", manifest(R"("css":"../x.css")"), {}, "css must stay inside the theme directory: ../x.css"},
      {"chrome null is none",
       manifest(R"("chrome":null)"),
       {kCss},
       "",
       [](const LoadedTheme& t) { EXPECT_FALSE(t.chrome); }},
      {"chrome true is chrome.html",
       manifest(R"("chrome":true)"),
       {kCss, {"chrome.html", "<b/>"}},
       "",
       [](const LoadedTheme& t) { EXPECT_EQ(t.chrome, "<b/>"); }},
      {"chrome false is chrome.html", manifest(R"("chrome":false)"), {kCss}, "chrome unreadable: " + kNotFound},
      {"chrome blank is chrome.html",
       manifest(R"("chrome":"  ")"),
       {kCss, {"chrome.html", ""}},
       "",
       [](const LoadedTheme& t) { EXPECT_EQ(t.chrome, ""); }},
      {"chrome outside",
       manifest(R"("chrome":"/etc/passwd")"),
       {kCss},
       "chrome must stay inside the theme directory: /etc/passwd"},
      // Assets.
      {"asset key", manifest(R"("assets":{"Bg":"a.png"})"), {kCss}, "invalid asset key: Bg"},
      {"asset not a string", manifest(R"("assets":{"bg":null})"), {kCss}, "asset bg path must be a string"},
      {"asset outside, as written",
       manifest(R"("assets":{"bg":" ../a.png"})"),
       {kCss},
       "asset bg must stay inside the theme directory:  ../a.png"},
      {"asset upper-case extension",
       manifest(R"("assets":{"bg":"img/A.PNG","ph":"b.jpeg","w":"c.WebP"})"),
       {kCss, {"img/A.PNG", "x"}, {"b.jpeg", "x"}, {"c.WebP", "x"}},
       "",
       [](const LoadedTheme& t) {
         // The extension is matched without regard to case, but the path keeps the spelling of the
         // manifest, which matters on a case-sensitive file system.
         EXPECT_EQ(t.assets.at("bg"), (ThemeAsset{t.dir / "img" / "A.PNG", "image/png"}));
         EXPECT_EQ(t.assets.at("ph").mime, "image/jpeg");
         EXPECT_EQ(t.assets.at("w").mime, "image/webp");
       }},
      {"asset a video",
       manifest(R"("assets":{"bg":"a.mp4"})"),
       {kCss, {"a.mp4", "x"}},
       "unsupported asset format for bg: a.mp4"},
      {"asset without extension",
       manifest(R"("assets":{"bg":"png"})"),
       {kCss, {"png", "x"}},
       "unsupported asset format for bg: png"},
      {"asset missing", manifest(R"("assets":{"bg":"a.png"})"), {kCss}, "asset bg unreadable: " + kNotFound},
      {"asset a folder",
       manifest(R"("assets":{"bg":"d.png"})"),
       {kCss, {"d.png/x", ""}},
       "asset bg must be a non-empty file up to 1400000 bytes (base64 of anything larger exceeds Chromium's 2 MB "
       "data-URL cap)"},
      {"asset empty",
       manifest(R"("assets":{"bg":"a.png"})"),
       {kCss, {"a.png", ""}},
       "asset bg must be a non-empty file up to 1400000 bytes (base64 of anything larger exceeds Chromium's 2 MB "
       "data-URL cap)"},
      {"asset at the limit", manifest(R"("assets":{"bg":"a.png"})"), {kCss, sized("a.png", 1'400'000)}, ""},
      {"asset past the limit",
       manifest(R"("assets":{"bg":"a.png"})"),
       {kCss, sized("a.png", 1'400'001)},
       "asset bg must be a non-empty file up to 1400000 bytes (base64 of anything larger exceeds Chromium's 2 MB "
       "data-URL cap)"},
      {"combined budget met",
       manifest(R"("assets":{"a":"a.png","b":"b.png"},"motionAssets":{"intro-video":"v.webm"})"),
       {kCss, sized("a.png", 1'400'000), sized("b.png", 1'400'000), sized("v.webm", 22'365'824)},
       "",
       [](const LoadedTheme& t) { EXPECT_EQ(t.motion_assets.at("intro-video").mime, "video/webm"); }},
      {"combined budget passed",
       manifest(R"("assets":{"a":"a.png","b":"b.png"},"motionAssets":{"intro-video":"v.mp4"})"),
       {kCss, sized("a.png", 1'400'000), sized("b.png", 1'400'000), sized("v.mp4", 22'365'825)},
       "combined theme assets exceed the size budget"},
      // Motion assets.
      {"motion key", manifest(R"("motionAssets":{"Intro":"v.mp4"})"), {kCss}, "invalid motion asset key: Intro"},
      {"motion key unsupported",
       manifest(R"("motionAssets":{"outro":"v.mp4"})"),
       {kCss},
       "unsupported motion asset key: outro"},
      {"motion key collides",
       manifest(R"("assets":{"intro-video":"a.png"},"motionAssets":{"intro-video":"v.mp4"})"),
       {kCss, {"a.png", "x"}},
       "motion asset intro-video collides with a static asset of the same name"},
      {"motion not a string",
       manifest(R"("motionAssets":{"intro-video":1})"),
       {kCss},
       "motion asset intro-video path must be a string"},
      {"motion outside",
       manifest(R"("motionAssets":{"intro-video":"C:\\v.mp4"})"),
       {kCss},
       "motion asset intro-video must stay inside the theme directory: C:\\v.mp4"},
      {"motion an image",
       manifest(R"("motionAssets":{"intro-video":"v.png"})"),
       {kCss},
       "unsupported motion asset format for intro-video: v.png"},
      {"motion missing",
       manifest(R"("motionAssets":{"intro-video":"v.mp4"})"),
       {kCss},
       "motion asset intro-video unreadable: " + kNotFound},
      {"motion at the limit",
       manifest(R"("motionAssets":{"intro-video":"v.mp4"})"),
       {kCss, sized("v.mp4", 25'165'824)},
       ""},
      {"motion past the limit",
       manifest(R"("motionAssets":{"intro-video":"v.mp4"})"),
       {kCss, sized("v.mp4", 25'165'825)},
       "motion asset intro-video must be a non-empty file up to 25165824 bytes"},
      // The native section.
      {"morvaTheme object",
       manifest(R"("morvaTheme":{})"),
       {kCss},
       "",
       [](const LoadedTheme& t) { EXPECT_EQ(t.native_theme, Json::object()); }},
      {"morvaTheme array",
       manifest(R"("morvaTheme":[])"),
       {kCss},
       "",
       [](const LoadedTheme& t) { EXPECT_FALSE(t.native_theme); }},
      {"morvaTheme refused later still loads", manifest(R"("morvaTheme":{"dark":1})"), {kCss}, ""},
      // Metadata.
      {"blank author object",
       manifest(R"("author":{"name":"  "})"),
       {kCss},
       "",
       [](const LoadedTheme& t) { EXPECT_EQ(t.meta.author, ""); }},
      {"blank author text",
       manifest(R"("author":"  ")"),
       {kCss},
       "",
       [](const LoadedTheme& t) { EXPECT_FALSE(t.meta.author); }},
      {"author object without name",
       manifest(R"("author":{"mail":"x"})"),
       {kCss},
       "",
       [](const LoadedTheme& t) { EXPECT_FALSE(t.meta.author); }},
      {"author text cut",
       manifest(R"("author":")" + std::string(81, 'w') + R"(")"),
       {kCss},
       "",
       [](const LoadedTheme& t) { EXPECT_EQ(t.meta.author, std::string(80, 'w')); }},
      {"appearance upper case",
       manifest(R"("appearance":"Dark")"),
       {kCss},
       "",
       [](const LoadedTheme& t) { EXPECT_FALSE(t.meta.appearance); }},
      {"appearance trimmed",
       manifest(R"("appearance":" dual ")"),
       {kCss},
       "",
       [](const LoadedTheme& t) { EXPECT_EQ(t.meta.appearance, "dual"); }},
      {"first 8 tags",
       manifest(R"("tags":["Upper","t1","t2",3,"t3","t4","has space","t5","t6","t7","t8","t9","t10"])"),
       {kCss},
       "",
       [](const LoadedTheme& t) {
         // Entries that are refused do not use up a place: "Upper", 3 and "has space" are passed
         // over, so the eight kept run to t8, and t9 and t10 fall off the end.
         EXPECT_EQ(t.meta.tags, (std::vector<std::string>{"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8"}));
       }},
      {"first 4 previews", manifest(R"("previews":["p0.png","p1.png","p2.png","p3.png","p4.png","p5.png"])"),
       eight_tags_previews, "",
       [](const LoadedTheme& t) {
         EXPECT_EQ(t.meta.previews, (std::vector<std::string>{"p0.png", "p1.png", "p2.png", "p3.png"}));
       }},
      {"previews skipped",
       manifest(R"("previews":["empty.png","big.png","a.gif","../out.png",7,"missing.png","max.png","./max.png"])"),
       {kCss, {"empty.png", ""}, sized("big.png", 2'097'153), {"a.gif", "x"}, sized("max.png", 2'097'152)},
       "",
       [](const LoadedTheme& t) { EXPECT_EQ(t.meta.previews, (std::vector<std::string>{"max.png"})); }},
      {"meta texts",
       manifest(R"("version":" 1.2 ","morvaVerified":")" + std::string(40, 'v') + R"(","license":"","tags":"t1")"),
       {kCss},
       "",
       [](const LoadedTheme& t) {
         // Texts are trimmed and cut (40 characters to 32), an empty licence counts as absent, and
         // tags given as a string instead of an array yield no tags, without an error.
         EXPECT_EQ(t.meta.version, "1.2");
         EXPECT_EQ(t.meta.morva_verified, std::string(32, 'v'));
         EXPECT_FALSE(t.meta.license);
         EXPECT_TRUE(t.meta.tags.empty());
       }},
  };
}

// Replaces "{dir}" with the folder's path.
std::string with_dir(std::string text, const fs::path& dir) {
  // Only the first "{dir}" is replaced, which is enough because no row has more than one. The 5 is
  // the length of that marker, and a text without it comes back unchanged.
  const size_t at = text.find("{dir}");
  if (at != std::string::npos) text.replace(at, 5, dir.string());
  return text;
}

// The failure trace carries the row's name. An ASSERT leaves the whole test, so a row that loads
// or fails against expectation hides the rows after it, while a failed EXPECT lets the table go
// on.
TEST(LoadThemeDir, Table) {
  for (const LoadRow& row : load_rows()) {
    SCOPED_TRACE(row.name);
    // A fresh folder for each row keeps the files of one row from satisfying another, such as a
    // chrome.html left over where it must be missing.
    ScratchDir scratch;
    const fs::path dir = scratch / "theme";
    // Needed for the row without manifest and files, where nothing else would create the folder.
    fs::create_directories(dir);
    if (!row.manifest.empty()) write_file(dir / "theme.json", row.manifest);
    for (const File& file : row.files) put(dir, file);
    const auto loaded = load_theme_dir(dir);
    if (row.error.empty()) {
      ASSERT_TRUE(loaded) << loaded.error().to_string();
      EXPECT_EQ(loaded->dir, dir);
      if (row.check) row.check(*loaded);
      continue;
    }
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, ThemeEngineError::Kind::Package);
    // The error text is not empty on this path, so taking its last character below is valid.
    const std::string expected = with_dir(row.error, dir);
    // Messages that end with a reader's own text are compared up to it.
    if (expected.back() == ' ')
      EXPECT_EQ(loaded.error().text.substr(0, expected.size()), expected);
    else
      EXPECT_EQ(loaded.error().text, expected);
  }
}

// The file is decoded as text before it is parsed, so a bad byte inside a JSON string is reported
// as an unreadable file and not as invalid JSON.
TEST(LoadThemeDir, NotUtf8ManifestIsUnreadable) {
  ScratchDir scratch;
  theme_folder(scratch.path(), "{\"schemaVersion\":2,\"id\":\"\xFF\"}", {kCss});
  const auto loaded = load_theme_dir(scratch.path());
  ASSERT_FALSE(loaded);
  // to_string() puts the kind, "theme package: ", in front of the text that the table compares
  // through error().text.
  EXPECT_EQ(loaded.error().to_string(), "theme package: theme.json unreadable: stream did not contain valid UTF-8");
}

// Joining works on the path's text alone, so the folder /themes/ocean need not exist. A row with
// `lands` must be accepted and end up there; one without must be refused.
TEST(ThemeRelativePath, SharedRows) {
  const fs::path dir = "/themes/ocean";
  for (const auto& row : testing::kThemePathRows) {
    SCOPED_TRACE(std::string(row.path));
    const auto joined = theme_relative_path(dir, row.path, "asset bg");
    if (row.lands) {
      ASSERT_TRUE(joined) << joined.error().text;
      // Takes the folder off again, so that the row can state its result relative to it and with
      // forward slashes.
      EXPECT_EQ(joined->lexically_relative(dir).generic_string(), *row.lands);
    } else {
      ASSERT_FALSE(joined);
      EXPECT_EQ(joined.error().text, "asset bg must stay inside the theme directory: " + std::string(row.path));
    }
  }
  // An empty path is accepted and means the folder itself; the label is used only in error
  // messages.
  EXPECT_EQ(theme_relative_path(dir, "", "css"), dir);
}

// Each asset path row in a real manifest: a refused one is named with its
// label, an accepted one is found where the row says.
TEST(LoadThemeDir, AssetPathsFollowTheSharedRows) {
  for (const auto& row : testing::kThemePathRows) {
    const std::string path(row.path);
    SCOPED_TRACE(path);
    ScratchDir scratch;
    const fs::path dir = scratch / "theme";
    // The path is set on a parsed document and written with dump(), so backslashes and quotes in a
    // row are escaped properly. Pasting it into the manifest text could break the JSON.
    Json doc = Json::parse(manifest());
    doc["assets"] = {{"bg", path}};
    theme_folder(dir, doc.dump(), {kCss});
    // The file is put only where the row says the path leads. Had the loader resolved it
    // elsewhere, the load would fail as unreadable. One byte is enough, but an empty asset would
    // be refused.
    if (row.lands) put(dir, {std::string(*row.lands), "x"});
    const auto loaded = load_theme_dir(dir);
    if (row.lands) {
      ASSERT_TRUE(loaded) << loaded.error().text;
      EXPECT_EQ(loaded->assets.at("bg").path, dir / fs::path(std::string(*row.lands)));
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().text, "asset bg must stay inside the theme directory: " + path);
    }
  }
}

TEST(EncodeAssetDataUrls, InKeyOrderEachFileAsItNowIs) {
  ScratchDir scratch;
  // The manifest names z before a, to show that the result follows key order. The video's length
  // is given explicitly because its first byte is zero, which would otherwise end the string at
  // once.
  const fs::path dir = theme_folder(
      scratch.path(), manifest(R"("assets":{"z":"z.webp","a":"a.png"},"motionAssets":{"intro-video":"v.mp4"})"),
      {kCss, {"z.webp", "zz"}, {"a.png", "abc"}, {"v.mp4", std::string("\x00\xff", 2)}});
  const auto theme = load_theme_dir(dir);
  ASSERT_TRUE(theme) << theme.error().text;
  // Changed after loading: the URL for a must hold "abcd" (YWJjZA==) and not the "abc" that was
  // there when the theme was loaded.
  write_file(dir / "a.png", "abcd");
  const auto urls = encode_asset_data_urls(*theme);
  ASSERT_TRUE(urls);
  // A list of pairs, so that the order in which the URLs are iterated is compared as well as their
  // content.
  const std::vector<std::pair<std::string, std::string>> expected{{"a", "data:image/png;base64,YWJjZA=="},
                                                                  {"z", "data:image/webp;base64,eno="}};
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>(urls->begin(), urls->end())), expected);
  EXPECT_EQ(encode_motion_asset_data_urls(*theme), (TextMap{{"intro-video", "data:video/mp4;base64,AP8="}}));
}

// A file that changed after loading is read no further than its limit and
// one byte: grown past it, the encoding fails as the loader would have.
TEST(EncodeAssetDataUrls, FilesChangedAfterLoading) {
  ScratchDir scratch;
  const fs::path dir =
      theme_folder(scratch.path(), manifest(R"("assets":{"bg":"a.png"},"motionAssets":{"intro-video":"v.mp4"})"),
                   {kCss, sized("a.png", 1'400'000), sized("v.mp4", 1000)});
  const auto theme = load_theme_dir(dir);
  ASSERT_TRUE(theme) << theme.error().text;
  // Exactly at the limit still encodes, so the failure after the next resize comes from the single
  // added byte.
  ASSERT_TRUE(encode_asset_data_urls(*theme));

  fs::resize_file(dir / "a.png", 1'400'001);
  EXPECT_EQ(encode_asset_data_urls(*theme).error().text,
            "asset bg must be a non-empty file up to 1400000 bytes (base64 of anything larger exceeds Chromium's 2 MB "
            "data-URL cap)");
  fs::resize_file(dir / "v.mp4", 25'165'825);
  EXPECT_EQ(encode_motion_asset_data_urls(*theme).error().text,
            "motion asset intro-video must be a non-empty file up to 25165824 bytes");
  // Back at its own limit, the video encodes again from the same theme object, so the earlier
  // failure left nothing behind. Together with a.png it is now over the combined budget, which the
  // loader would refuse but this call does not check.
  fs::resize_file(dir / "v.mp4", 25'165'824);
  EXPECT_TRUE(encode_motion_asset_data_urls(*theme));

  // A file that has gone since loading gives the same text as one missing at load time.
  fs::remove(dir / "a.png");
  EXPECT_EQ(encode_asset_data_urls(*theme).error().text, "asset bg unreadable: " + kNotFound);
}

TEST(FileDataUrl, ReadsNoFurtherThanTheLimit) {
  // An endless file is refused after its limit, not read to its end.
  const auto endless = file_data_url("/dev/zero", "image/png", 3);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().kind, DataUrlError::Kind::TooLarge);
  ScratchDir scratch;
  write_file(scratch / "p.png", "abc");
  // Three bytes with a limit of three pass: the limit itself is allowed. They fill one base64
  // group, hence no padding.
  EXPECT_EQ(file_data_url(scratch / "p.png", "image/png", 3), "data:image/png;base64,YWJj");
  EXPECT_EQ(file_data_url(scratch / "none.png", "image/png", 3).error().kind, DataUrlError::Kind::Unreadable);
}

// Folders that cannot be loaded are left out without an error: one has no stylesheet, one is
// empty, and one entry is not a folder at all.
TEST(ListThemeDir, ListsWhatLoadsSortedById) {
  ScratchDir scratch;
  const fs::path store = scratch / "store";
  // The folder name and the id sort at opposite ends, so the expected order shows which of them is
  // used. The hidden folder below is listed like the others.
  theme_folder(store / "zeta-folder", R"({"schemaVersion":2,"id":"alpha"})", {kCss});
  theme_folder(store / ".hidden", R"({"schemaVersion":2,"id":"beta","previews":["p.png"]})", {kCss, {"p.png", "x"}});
  theme_folder(store / "broken", R"({"schemaVersion":2,"id":"gamma"})", {});
  fs::create_directories(store / "empty");
  write_file(store / "plain-file", "x");
  theme_folder(scratch / "elsewhere", R"({"schemaVersion":2,"id":"delta","morvaTheme":{}})", {kCss});
  // The theme lies outside the store and is reachable only through this link, so finding "delta"
  // shows that linked folders are followed.
  fs::create_directory_symlink(scratch / "elsewhere", store / "linked");
  // Two folders share one id. Both are listed; the id is not treated as unique.
  theme_folder(store / "twin-1", R"({"schemaVersion":2,"id":"alpha-b"})", {kCss});
  theme_folder(store / "twin-2", R"({"schemaVersion":2,"id":"alpha-b"})", {kCss});

  const auto listed = list_theme_dir(store);
  std::vector<std::string> ids;
  for (const auto& summary : listed) ids.push_back(summary.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "alpha-b", "alpha-b", "beta", "delta"}));
  // The positions follow the order checked above: 0 is alpha, 3 is beta and 4 is delta.
  EXPECT_EQ(listed[0].dir, store / "zeta-folder");
  EXPECT_FALSE(listed[0].preview);
  // The summary's preview is a full path ready to open, while the metadata keeps the name as the
  // manifest gives it.
  EXPECT_EQ(listed[3].preview, store / ".hidden" / "p.png");
  EXPECT_EQ(listed[3].meta.previews, std::vector<std::string>{"p.png"});
  EXPECT_TRUE(listed[4].has_native_theme);
  EXPECT_FALSE(listed[0].has_native_theme);

  // A store that does not exist counts as an empty one.
  EXPECT_TRUE(list_theme_dir(scratch / "missing").empty());
}

TEST(ResolveThemeRef, PathFirstThenStoreId) {
  ScratchDir scratch;
  const fs::path store = scratch / "store";
  theme_folder(store / "ocean", manifest(), {kCss});
  theme_folder(scratch / "outside", manifest(), {kCss});
  fs::create_directories(store / "no-manifest");
  // A folder called theme.json: the name being there is not enough, the manifest has to be a file.
  fs::create_directories(store / "dir-manifest" / "theme.json");

  EXPECT_EQ(resolve_theme_ref(store, (scratch / "outside").string()), scratch / "outside");
  EXPECT_EQ(resolve_theme_ref(store, "ocean"), store / "ocean");
  // "../store/ocean" would reach a real theme if it were joined to the store, yet it is refused:
  // within the store only a plain id is looked up, with its case as written.
  for (const char* ref : {"missing", "no-manifest", "dir-manifest", "Ocean", "../store/ocean", ""}) {
    SCOPED_TRACE(ref);
    const auto resolved = resolve_theme_ref(store, ref);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().to_string(), std::string("theme package: unknown theme: ") + ref);
  }
  // A relative folder under the current one wins over the store.
  const fs::path before = fs::current_path();
  fs::current_path(scratch.path());
  theme_folder(scratch / "ocean", manifest(), {kCss});
  // The path comes back as it was given, relative, and so is valid only while the current folder
  // stays the same.
  EXPECT_EQ(resolve_theme_ref(store, "ocean"), fs::path("ocean"));
  fs::current_path(before);
}

// The schema version is never set here, so the 2 in the output is the default of ThemeConfig.
// Quotes are escaped, but non-ASCII text is written as it is.
TEST(SerializeThemeConfig, KeysInOrderMapsSorted) {
  ThemeConfig config;
  config.id = "ocean";
  config.name = "Ocean \"深\"";
  EXPECT_EQ(serialize_theme_config(config),
            R"({"schemaVersion":2,"id":"ocean","name":"Ocean \"深\"","description":"","colors":{},"strings":{}})");
  // Both maps are filled out of order. Sorting is by byte, which puts "B" before "z".
  config.colors = {{"b", "#fff"}, {"a", "rgb(1,2,3)"}};
  config.strings = {{"z", "1"}, {"B", "2"}};
  EXPECT_EQ(serialize_theme_config(config),
            R"j({"schemaVersion":2,"id":"ocean","name":"Ocean \"深\"","description":"",)j"
            R"j("colors":{"a":"rgb(1,2,3)","b":"#fff"},"strings":{"B":"2","z":"1"}})j");
}

// Fields that are not set appear as null instead of being left out, and an empty list is written
// as [], so the set of keys does not depend on the theme.
TEST(ThemeMetaJson, NullsWritten) {
  ThemeMeta meta;
  meta.appearance = "dark";
  meta.tags = {"t"};
  EXPECT_EQ(morva::json::compact(morva::json::to_json(meta)),
            R"({"version":null,"author":null,"morvaVerified":null,"appearance":"dark","tags":["t"],"license":null,)"
            R"("previews":[]})");
}

}  // namespace
}  // namespace morva_theme_engine
