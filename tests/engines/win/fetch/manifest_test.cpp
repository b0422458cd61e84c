/*
 * Checks how a Windows package manifest, given as JSON text, is reduced to one package record for
 * a host architecture, and how that host's name is worked out. Most manifest tests start from a
 * small valid document, alter a copy, serialise it and pass it to the parser. Success and failure
 * are both flattened to one string, so a single comparison covers record, matched architecture and
 * error text. The host tests control two environment variables and check when these are consulted
 * and which spellings are recognised.
 */
#include "engines/win/fetch/manifest.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "tests/support/scratch.hpp"

namespace morva_win_engine {
namespace {

using morva::json::Json;

// Goes into the minimal document and into expected records alike. The worked example spells the
// same text out by hand, so the two must change together.
constexpr const char* kX64Moniker = "Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t";

// The smallest document that names a package.
Json minimal() {
  // It has no `architectures` member, so selection uses the values directly under `windows` and
  // reports no matched architecture.
  return Json::parse(R"({"schemaVersion":2,"sources":{"windows":{"version":"1.4.2.0","packageMoniker":")" +
                     std::string(kX64Moniker) + R"("}}})");
}

// The worked example with two architecture entries.
Json with_entries() {
  // The entry keys are spelt `ARM64` and `amd64` so that matching has to normalise them. The
  // `amd64` entry has its own length but no etag, version or date, which shows what is taken from
  // the level above and what is not.
  Json doc = Json::parse(R"({
    "schemaVersion": 2,
    "morvaVersion": "1.4.2",
    "publishedAt": "Mon, 01 Jun 2026 08:00:00 GMT",
    "sources": {"windows": {
      "version": "1.4.2.0",
      "packageMoniker": "Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t",
      "architecture": "x64",
      "contentLength": 400000000,
      "etag": "\"top-etag\"",
      "architectures": {
        "ARM64": {"version": "1.4.2.0", "packageMoniker": "Tavren.Morva_1.4.2.0_arm64__m7r2kq0vx9h3t", "downloadable": false},
        "amd64": {"packageMoniker": "Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t", "contentLength": 390000000}
      }
    }}
  })");
  return doc;
}

// Returns a reference into the caller's document, so an assignment through it edits that document
// in place.
Json& windows(Json& doc) { return doc["sources"]["windows"]; }

// The serialised record with the matched architecture after a bar, or the
// error's display text.
std::string select_text(const std::string& text, std::optional<std::string> arch) {
  const auto selected = parse_windows_manifest_for_arch(text, arch);
  if (!selected) return selected.error().to_string();
  // A dash stands for no matched architecture, meaning the record came from the top-level values
  // and not from an entry.
  return morva::json::compact(morva::json::to_json(*selected)) + " | " + selected->matched_architecture.value_or("-");
}
std::string select(const Json& doc, std::optional<std::string> arch) {
  // Going through text exercises the reader as well as the selection. Repeated members, trailing
  // text and syntax errors cannot be built this way, so those tests call `select_text` directly.
  return select_text(doc.dump(), std::move(arch));
}

// `version`, `package_version` and `moniker` are quoted here. The other arguments are inserted as
// raw JSON, so callers pass `null`, a bare number or a string with its own quotes. The comparison
// is textual, so the member order must match the serialiser's.
std::string record(const std::string& version, const std::string& package_version, const std::string& released,
                   const std::string& moniker, const std::string& arch, const std::string& length,
                   const std::string& etag, const std::string& store = "null", const std::string& identity = "null") {
  return R"({"version":")" + version + R"(","packageVersion":")" + package_version + R"(","releasedAt":)" + released +
         R"(,"packageMoniker":")" + moniker + R"(","architecture":)" + arch + R"(,"contentLength":)" + length +
         R"(,"etag":)" + etag + R"(,"storeProductId":)" + store + R"(,"packageIdentity":)" + identity + "}";
}

// Starts every expected error. A further `json: ` marks failures while reading the document;
// failures of the later checks lack it.
const std::string kFailed = "failed to parse manifest: ";

TEST(MirrorManifest, MinimalDocumentOnBothHosts) {
  const std::string expected = record("1.4.2.0", "1.4.2.0", "null", kX64Moniker, "null", "null", "null") + " | -";
  EXPECT_EQ(select(minimal(), "x64"), expected);
  // Without architecture entries even an arm64 host is given the top-level package, here an x64
  // one.
  EXPECT_EQ(select(minimal(), "arm64"), expected);
  EXPECT_EQ(select(minimal(), std::nullopt), expected);
  EXPECT_EQ(select(minimal(), "ia64"), expected);  // an unknown host name counts as x64

  // Without any one of its five members it fails.
  const std::vector<std::pair<std::function<void(Json&)>, std::string>> removals = {
      {[](Json& d) { d.erase("schemaVersion"); }, "json: missing field `schemaVersion`"},
      {[](Json& d) { d.erase("sources"); }, "json: missing field `sources`"},
      {[](Json& d) { d["sources"].erase("windows"); }, "json: missing field `windows`"},
      {[](Json& d) { windows(d).erase("version"); }, "missing Windows version"},
      {[](Json& d) { windows(d).erase("packageMoniker"); }, "missing Windows packageMoniker"},
  };
  // The last two errors carry no `json: ` prefix: a missing version or moniker does not stop the
  // reading and is reported afterwards.
  for (const auto& [remove, error] : removals) {
    Json doc = minimal();
    remove(doc);
    EXPECT_EQ(select(doc, "x64"), kFailed + error);
  }
}

TEST(MirrorManifest, WorkedExampleWithArchitectureEntries) {
  // Version 1.4.2 comes from `morvaVersion`, package version and date come from the top level, and
  // the length is the entry's 390000000. The etag is null because the top-level one is not lent to
  // an entry.
  EXPECT_EQ(select(with_entries(), "x64"), record("1.4.2", "1.4.2.0", "\"Mon, 01 Jun 2026 08:00:00 GMT\"", kX64Moniker,
                                                  "\"x64\"", "390000000", "null") +
                                               " | x64");
  // The same refusal covers an entry marked not downloadable and an arm64 entry that is absent
  // while others exist.
  const std::string arm_refused = kFailed + "Windows arm64 package is not available in the current mirror manifest";
  EXPECT_EQ(select(with_entries(), "arm64"), arm_refused);

  Json no_arm = with_entries();
  windows(no_arm)["architectures"].erase("ARM64");
  // The message names arm64 although the host was given as aarch64, so it uses the normalised
  // name.
  EXPECT_EQ(select(no_arm, "aarch64"), arm_refused);

  // The null value is only a marker for removing the member. A literal null for `architectures` is
  // an error, as `ReadingRules` shows.
  for (const Json& empty : {Json::object(), Json()}) {
    Json doc = with_entries();
    if (empty.is_null())
      windows(doc).erase("architectures");
    else
      windows(doc)["architectures"] = empty;
    // With no entries to match, the top-level length 400000000 and etag are reported.
    const std::string top = record("1.4.2", "1.4.2.0", "\"Mon, 01 Jun 2026 08:00:00 GMT\"", kX64Moniker, "\"x64\"",
                                   "400000000", R"("\"top-etag\"")") +
                            " | -";
    EXPECT_EQ(select(doc, "x64"), top);
    EXPECT_EQ(select(doc, "arm64"), top);
  }
}

TEST(MirrorManifest, ReadingRules) {
  struct Case {
    std::string name;
    std::function<void(Json&)> change;
    std::string arch;
    std::string expect;  // a prefix of the outcome
  };
  // Enough for cases where only success matters, since a record starts with its version and an
  // error with `kFailed`.
  const std::string ok = R"({"version":)";
  const Case cases[] = {
      {"schema 1", [](Json& d) { d["schemaVersion"] = 1; }, "x64", kFailed + "unsupported schemaVersion 1"},
      {"schema 0", [](Json& d) { d["schemaVersion"] = 0; }, "x64", kFailed + "unsupported schemaVersion 0"},
      {"schema 3", [](Json& d) { d["schemaVersion"] = 3; }, "x64", ok},
      {"schema 1000", [](Json& d) { d["schemaVersion"] = 1000; }, "x64", ok},
      {"schema -1", [](Json& d) { d["schemaVersion"] = -1; }, "x64", kFailed + "json: invalid value: integer `-1`"},
      {"schema 2.5", [](Json& d) { d["schemaVersion"] = 2.5; }, "x64", kFailed + "json: invalid type: floating point"},
      {"schema text", [](Json& d) { d["schemaVersion"] = "2"; }, "x64", kFailed + "json: invalid type: string \"2\""},
      {"schema null", [](Json& d) { d["schemaVersion"] = nullptr; }, "x64", kFailed + "json: invalid type: null"},
      {"unknown members",
       [](Json& d) {
         // Unknown members are ignored at three levels, whatever their type.
         d["sources"]["macos"] = Json{{"url", "https://x"}};
         windows(d)["downloadUrl"] = 5;
         d["extra"] = Json::array({1, 2});
       },
       "x64", ok},
      {"architectures null", [](Json& d) { windows(d)["architectures"] = nullptr; }, "x64",
       kFailed + "json: invalid type: null, expected a map"},
      {"entry not a record",
       [](Json& d) {
         windows(d)["architectures"] = Json{{"x64", 1}};
       },
       "x64", kFailed + "json: invalid type: integer `1`, expected struct WindowsArchitectureSource"},
      {"unmatched entry still read",
       [](Json& d) {
         // The x86 entry matches no host, yet its bad etag fails the whole document, because
         // entries are read before one is chosen.
         windows(d)["architectures"] = Json{{"x86", Json{{"etag", 1}}}};
       },
       "x64", kFailed + "json: invalid type: integer `1`, expected a string"},
      {"sources not a record", [](Json& d) { d["sources"] = "windows"; }, "x64",
       kFailed + "json: invalid type: string \"windows\", expected struct Sources"},
      {"windows not a record", [](Json& d) { windows(d) = Json::array(); }, "x64",
       kFailed + "json: invalid type: sequence, expected struct WindowsSource"},
      {"update manifest not a record", [](Json& d) { windows(d)["updateManifest"] = true; }, "x64",
       kFailed + "json: invalid type: boolean `true`, expected struct WindowsUpdateManifest"},
      {"downloadable not a boolean",
       [](Json& d) {
         windows(d)["architectures"] = Json{{"x64", Json{{"packageMoniker", "m"}, {"downloadable", "no"}}}};
       },
       "x64", kFailed + "json: invalid type: string \"no\", expected a boolean"},
      {"negative length", [](Json& d) { windows(d)["contentLength"] = -5; }, "x64",
       kFailed + "json: invalid value: integer `-5`"},
      {"x64 entries only on arm64",
       [](Json& d) {
         // A non-empty map without an arm64 entry refuses an arm64 host; it does not fall back to
         // the top-level package.
         windows(d)["architectures"] = Json{{"x64", Json{{"packageMoniker", "m"}}}};
       },
       "arm64", kFailed + "Windows arm64 package is not available in the current mirror manifest"},
      {"arm64 entries only on x64",
       [](Json& d) {
         // The reverse is not symmetrical: an x64 host without an entry does fall back to the top
         // level.
         windows(d)["architectures"] = Json{{"arm64", Json{{"packageMoniker", "m"}}}};
       },
       "x64", record("1.4.2.0", "1.4.2.0", "null", kX64Moniker, "null", "null", "null") + " | -"},
      {"keys that name nothing",
       [](Json& d) {
         windows(d)["architectures"] =
             Json{{"x86", Json{{"packageMoniker", "a"}}}, {"win-x64", Json{{"packageMoniker", "b"}}}};
       },
       "x64", record("1.4.2.0", "1.4.2.0", "null", kX64Moniker, "null", "null", "null") + " | -"},
      {"first matching key decides",
       [](Json& d) {
         // Both keys mean x64. Although `x64` is written first, `amd64` sorts before it and
         // decides, and its refusal stands without trying the other entry.
         windows(d)["architectures"] = Json{{"x64", Json{{"packageMoniker", "b"}}},
                                            {"amd64", Json{{"packageMoniker", "a"}, {"downloadable", false}}}};
       },
       "x64", kFailed + "Windows x64 package is not available in the current mirror manifest"},
      {"capitals and white space",
       [](Json& d) {
         // The key is trimmed and lower-cased before matching, and a null `downloadable` does not
         // refuse the package.
         windows(d)["architectures"] = Json{{" X86_64\t", Json{{"packageMoniker", "cap"}, {"downloadable", nullptr}}}};
       },
       "x64", record("1.4.2.0", "1.4.2.0", "null", "cap", "\"x64\"", "null", "null") + " | x64"},
      {"entry needs its own moniker",
       [](Json& d) {
         // The top-level moniker is present but not borrowed, as it would name a different package
         // from the matched entry.
         windows(d)["architectures"] = Json{{"x64", Json{{"version", "9.0.0.0"}}}};
       },
       "x64", kFailed + "missing Windows packageMoniker"},
      {"entry fields and fallbacks",
       [](Json& d) {
         // The date and app version fall back to these values, but etag and length stay null for
         // the entry. Its `architecture` text is kept as written, while the matched name after the
         // bar is normalised.
         windows(d)["lastModified"] = "top-date";
         windows(d)["etag"] = "top-etag";
         windows(d)["contentLength"] = 7;
         windows(d)["appVersion"] = "1.4.2-top";
         windows(d)["architectures"] =
             Json{{"arm64", Json{{"packageMoniker", "arm"}, {"architecture", "ARM64-as-written"}}}};
       },
       "arm64",
       record("1.4.2-top", "1.4.2.0", "\"top-date\"", "arm", "\"ARM64-as-written\"", "null", "null") + " | arm64"},
      {"entry's own values",
       [](Json& d) {
         // Loses to the entry's `appVersion`, so the version is 2.0 and not m.
         d["morvaVersion"] = "m";
         windows(d)["architectures"] = Json{{"x64", Json{{"packageMoniker", "e"},
                                                         {"version", "2.0.0.0"},
                                                         {"appVersion", "2.0"},
                                                         {"lastModified", "entry-date"},
                                                         {"etag", "e-tag"},
                                                         {"contentLength", 11}}}};
       },
       "x64", record("2.0", "2.0.0.0", "\"entry-date\"", "e", "\"x64\"", "11", "\"e-tag\"") + " | x64"},
      {"morva version then package version", [](Json& d) { d["morvaVersion"] = "1.4.2"; }, "x64",
       record("1.4.2", "1.4.2.0", "null", kX64Moniker, "null", "null", "null") + " | -"},
      {"empty texts count as present",
       [](Json& d) {
         // An empty `appVersion` still wins over `morvaVersion`, giving an empty version.
         windows(d)["appVersion"] = "";
         d["morvaVersion"] = "1.4.2";
       },
       "x64", record("", "1.4.2.0", "null", kX64Moniker, "null", "null", "null") + " | -"},
      {"store identity",
       [](Json& d) {
         // Used as the store id here because `updateManifest` has no `storeProductId`.
         windows(d)["productId"] = "9TOP";
         windows(d)["updateManifest"] = Json{{"packageIdentity", "Tavren.Morva"}};
       },
       "x64",
       record("1.4.2.0", "1.4.2.0", "null", kX64Moniker, "null", "null", "null", "\"9TOP\"", "\"Tavren.Morva\"") +
           " | -"},
      {"store product id wins over product id",
       [](Json& d) {
         windows(d)["productId"] = "9TOP";
         windows(d)["updateManifest"] = Json{{"storeProductId", "9STORE"}, {"packageIdentity", nullptr}};
       },
       "x64", record("1.4.2.0", "1.4.2.0", "null", kX64Moniker, "null", "null", "null", "\"9STORE\"") + " | -"},
      {"null update manifest",
       [](Json& d) {
         windows(d)["productId"] = "9TOP";
         // Null is accepted here, unlike for `architectures`, and `productId` still applies.
         windows(d)["updateManifest"] = nullptr;
       },
       "x64", record("1.4.2.0", "1.4.2.0", "null", kX64Moniker, "null", "null", "null", "\"9TOP\"") + " | -"},
      {"null optional members are absent",
       [](Json& d) {
         d["morvaVersion"] = nullptr;
         windows(d)["etag"] = nullptr;
       },
       "x64", record("1.4.2.0", "1.4.2.0", "null", kX64Moniker, "null", "null", "null") + " | -"},
  };
  for (const auto& c : cases) {
    // A fresh document per case keeps one case's change from reaching the next.
    Json doc = minimal();
    c.change(doc);
    const std::string outcome = select(doc, c.arch);
    EXPECT_TRUE(outcome.starts_with(c.expect)) << c.name << "\n  got:  " << outcome << "\n  want: " << c.expect;
  }
}

TEST(MirrorManifest, TextLevelRules) {
  const std::string doc = minimal().dump();
  const std::string ok = R"({"version":"1.4.2.0")";
  EXPECT_TRUE(select_text(doc + " \r\n\t", "x64").starts_with(ok));
  EXPECT_TRUE(select_text(doc + " x", "x64").starts_with(kFailed + "json: "));
  EXPECT_TRUE(select_text(doc + "{}", "x64").starts_with(kFailed + "json: "));
  // A leading UTF-8 byte order mark is refused, not skipped.
  EXPECT_TRUE(select_text("\xEF\xBB\xBF" + doc, "x64").starts_with(kFailed + "json: "));
  // Compared in full, so a type error carries no position, unlike the syntax error below.
  EXPECT_EQ(select_text("[]", "x64"), kFailed + "json: invalid type: sequence, expected struct MirrorManifest");

  // Syntax errors carry their position.
  const std::string broken = select_text("{\"schemaVersion\": 2,\n \"sources\": x}", "x64");
  EXPECT_TRUE(broken.starts_with(kFailed + "json: ")) << broken;
  // Columns count from 1. On the second line the space is column 1, the quoted name fills 2 to 10,
  // the colon is 11, a space is 12 and the stray x is 13.
  EXPECT_TRUE(broken.ends_with(" at line 2 column 13")) << broken;

  // A member given twice is an error, except keys of `architectures`, where
  // the later entry replaces the earlier, and members nobody reads.
  const std::string twice = R"({"schemaVersion":2,"schemaVersion":2,"sources":{"windows":{}}})";
  // The empty `windows` would also lack a version, but the duplicate is found during reading and
  // so is reported first.
  EXPECT_EQ(select_text(twice, "x64"), kFailed + "json: duplicate field `schemaVersion`");
  const std::string moniker_twice =
      R"({"schemaVersion":2,"sources":{"windows":{"version":"1","packageMoniker":"a","packageMoniker":"b"}}})";
  EXPECT_EQ(select_text(moniker_twice, "x64"), kFailed + "json: duplicate field `packageMoniker`");
  const std::string entry_twice =
      R"({"schemaVersion":2,"sources":{"windows":{"version":"1","packageMoniker":"a","architectures":{"x64":{"etag":"1","etag":"2"}}}}})";
  EXPECT_EQ(select_text(entry_twice, "x64"), kFailed + "json: duplicate field `etag`");
  const std::string key_twice =
      R"({"schemaVersion":2,"sources":{"windows":{"version":"1","packageMoniker":"top","architectures":{)"
      R"("x64":{"packageMoniker":"first","downloadable":false},"x64":{"packageMoniker":"second"}}}},)"
      R"("notes":{"a":1,"a":2},"notes":[]})";
  // The first entry's `downloadable` false would have refused the package, so success shows the
  // later entry replaces it whole, with nothing merged.
  EXPECT_TRUE(select_text(key_twice, "x64").find(R"("packageMoniker":"second")") != std::string::npos)
      << select_text(key_twice, "x64");
}

TEST(MirrorManifest, ParseFailuresAreLogged) {
  // Must exist before the parse calls whose messages it is to catch.
  morva::testing::LogCapture log;
  select_text("{", "x64");
  EXPECT_TRUE(log.contains("parse Windows manifest failed error="));
  Json old = minimal();
  // The first document fails in reading, this one in a later check; both kinds are logged.
  old["schemaVersion"] = 1;
  select(old, "x64");
  EXPECT_TRUE(
      log.contains("parse Windows manifest failed error=failed to parse manifest: unsupported schemaVersion 1"));
}

TEST(HostArchitecture, NativeMachineFirstThenTheEnvironment) {
  morva::testing::EnvOverride env;
  // Clears the values of the machine running the tests, which would otherwise decide the cases
  // that ask the environment.
  env.unset("PROCESSOR_ARCHITEW6432").unset("PROCESSOR_ARCHITECTURE");
  EXPECT_EQ(host_architecture_for(0x8664), "x64");
  EXPECT_EQ(host_architecture_for(0xAA64), "arm64");
  EXPECT_EQ(host_architecture_for(std::nullopt), "x64");
  EXPECT_EQ(host_architecture_for(0x014C), "x64");  // x86: asks the environment, which says nothing

  env.set("PROCESSOR_ARCHITECTURE", "ARM64");
  EXPECT_EQ(host_architecture_for(std::nullopt), "arm64");
  EXPECT_EQ(host_architecture_for(0x8664), "x64");  // the machine's answer wins
  // A set PROCESSOR_ARCHITEW6432 is used even when it names nothing known.
  env.set("PROCESSOR_ARCHITEW6432", "x86");
  // PROCESSOR_ARCHITECTURE still says ARM64, so x64 shows that the unknown value leads to the
  // default and not to the second variable.
  EXPECT_EQ(host_architecture_for(std::nullopt), "x64");
  env.set("PROCESSOR_ARCHITEW6432", " aarch64 ");
  EXPECT_EQ(host_architecture_for(std::nullopt), "arm64");
}

TEST(HostArchitecture, NormalisedNames) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Surrounding white space is dropped, including the ideographic space U+3000, and case is
  // ignored. The whole name must then match, so `win-x64` gives nothing. Choosing x64 for unknown
  // names is left to the callers.
  const Case cases[] = {{"x64", "x64"},        {" AMD64 ", "x64"},       {"X86_64", "x64"},
                        {"arm64", "arm64"},    {"AArch64", "arm64"},     {"\u3000arm64\n", "arm64"},
                        {"x86", std::nullopt}, {"arm", std::nullopt},    {"ia64", std::nullopt},
                        {"", std::nullopt},    {"win-x64", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(normalize_architecture(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace morva_win_engine
