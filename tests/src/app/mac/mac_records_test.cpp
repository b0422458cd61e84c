/*
 * Pins what the macOS records look like as JSON, how a resume expectation is read back, which
 * local files count as packages, and how engine errors are worded for the user. The golden texts
 * are compared as whole strings, so key order, key spelling and the choice between null and an
 * absent key are all part of what is checked. Errors take two steps, `to_app_error` and then
 * `to_frontend_error`, and the tests look at the result of the second.
 */
#include "src/app/mac/mac_records.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "src/app/mac/mac_package.hpp"

namespace morva {
namespace {

using json::Json;

// The values are given by position, so they depend on the order of the record's members. Version
// and architecture are neighbouring strings: swapping those members would still compile, and the
// golden text is what would show it.
const InstalledMacMorva kInstalled{"/Applications/Morva.app", 3575, "26.5", "arm64", 1750000000};

// An update from build 3575 to 3602 by delta. The saving fits the sizes: 512 of 4096 bytes is an
// eighth, which leaves 87.5 percent. It is written by hand here, so a change to either size needs
// a new percentage too.
MacUpdatePlan delta_plan() {
  return {false, 3575, 3602, "26.6", MacDeltaUpdate{3575}, "https://x/Morva-3602.delta", 512, "c2ln", 4096, {87.5}};
}

TEST(MacRecordsJson, GoldenForms) {
  // JSON has no text for NaN or infinity, so a saving with such a value must come out as null.
  // Each is used in one record below.
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const MacUpdatePlan full{true, 3602,         3602, "26.6", MacFullUpdate{}, "https://x/Morva.dmg",
                           4096, std::nullopt, 4096, {kInf}};
  // Four members are set and the rest keep their defaults, which the text below shows as null or
  // as empty lists. The same outcome goes into an uninstall result and an install status, so its
  // golden text is kept once and spliced into both.
  AncillaryOutcome outcome;
  outcome.primary_ok = true;
  outcome.app_state = "absent";
  outcome.provenance.state = "ok";
  outcome.cleanup.state = "not_applicable";
  const char* kOutcome =
      R"({"primaryOk":true,"appState":"absent","installClass":null,"path":null,"provenance":{"state":"ok","detail":null},)"
      R"("cleanup":{"state":"not_applicable","detail":null},"warnings":[],"recoveryActions":[]})";

  // Most absent values are written as null, but an install status leaves `ambiguousPaths` and
  // `outcome` out entirely. The strategy object spells `from_build` with an underscore while the
  // keys around it are camel case. A saving of zero is written `0.0`, since the value is a
  // floating-point number, and stays distinct from null.
  const struct {
    Json value;
    std::string golden;
  } cases[] = {
      {json::to_json(kInstalled),
       R"({"path":"/Applications/Morva.app","build":3575,"shortVersion":"26.5","arch":"arm64","installedAt":1750000000})"},
      {json::to_json(InstalledMacMorva{"/Applications/Dorvane.app", 1, "", "x86_64", std::nullopt}),
       R"({"path":"/Applications/Dorvane.app","build":1,"shortVersion":"","arch":"x86_64","installedAt":null})"},
      {json::to_json(delta_plan()),
       R"({"upToDate":false,"currentBuild":3575,"latestBuild":3602,"latestShortVersion":"26.6",)"
       R"("strategy":{"kind":"delta","from_build":3575},"downloadUrl":"https://x/Morva-3602.delta","downloadSize":512,)"
       R"("edSignature":"c2ln","fullSize":4096,"savingsPct":87.5})"},
      {json::to_json(full), R"({"upToDate":true,"currentBuild":3602,"latestBuild":3602,"latestShortVersion":"26.6",)"
                            R"("strategy":{"kind":"full"},"downloadUrl":"https://x/Morva.dmg","downloadSize":4096,)"
                            R"("edSignature":null,"fullSize":4096,"savingsPct":null})"},
      {json::to_json(MacPlanResponse{"https://updates.example/appcast.xml", kInstalled, 12, delta_plan(),
                                     "Fri, 26 Jun 2026 10:10:00 GMT", std::nullopt}),
       R"({"appcastUrl":"https://updates.example/appcast.xml","installed":{"path":"/Applications/Morva.app",)"
       R"("build":3575,"shortVersion":"26.5","arch":"arm64","installedAt":1750000000},"simulatedBuild":12,)"
       R"("plan":{"upToDate":false,"currentBuild":3575,"latestBuild":3602,"latestShortVersion":"26.6",)"
       R"("strategy":{"kind":"delta","from_build":3575},"downloadUrl":"https://x/Morva-3602.delta",)"
       R"("downloadSize":512,"edSignature":"c2ln","fullSize":4096,"savingsPct":87.5},)"
       R"("installedPubDate":"Fri, 26 Jun 2026 10:10:00 GMT","latestPubDate":null})"},
      {json::to_json(
           MacPlanResponse{"https://u/a.xml", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
       R"({"appcastUrl":"https://u/a.xml","installed":null,"simulatedBuild":null,"plan":null,)"
       R"("installedPubDate":null,"latestPubDate":null})"},
      {json::to_json(MacStageResult{false, "delta", 3602, "26.6", 512, 4096, {kNan}, "/tmp/stage/Morva.delta", true}),
       R"({"upToDate":false,"strategy":"delta","latestBuild":3602,"latestShortVersion":"26.6","downloadSize":512,)"
       R"("fullSize":4096,"savingsPct":null,"stagedPath":"/tmp/stage/Morva.delta","verified":true})"},
      {json::to_json(MacStageResult{true, "full", 3602, "26.6", 0, 4096, {0}, std::nullopt, false}),
       R"({"upToDate":true,"strategy":"full","latestBuild":3602,"latestShortVersion":"26.6","downloadSize":0,)"
       R"("fullSize":4096,"savingsPct":0.0,"stagedPath":null,"verified":false})"},
      {json::to_json(MacPerformResult{false, 3575, 3602, "full", "/Applications/Morva.app", true, false, true, false,
                                      "请手动启动 Morva", "已更新"}),
       R"({"upToDate":false,"fromBuild":3575,"toBuild":3602,"strategy":"full","installedPath":"/Applications/Morva.app",)"
       R"("verified":true,"relaunched":false,"relaunchFailed":true,"rolledBack":false,"warning":"请手动启动 Morva",)"
       R"("message":"已更新"})"},
      {json::to_json(MacUninstallResult{true, false, "已卸载", outcome}),
       std::string(R"({"removed":true,"keptMorvaHome":false,"message":"已卸载","outcome":)") + kOutcome + "}"},
      {json::to_json(MacInstallStatus{std::nullopt, "none", false, std::nullopt, std::nullopt}),
       R"({"installed":null,"status":"none","running":false})"},
      {json::to_json(MacInstallStatus{
           json::to_json(kInstalled), "external", true,
           std::vector<std::string>{"/Applications/Morva.app", "/Users/u/Applications/Morva.app"}, outcome}),
       std::string(R"({"installed":{"path":"/Applications/Morva.app","build":3575,"shortVersion":"26.5",)"
                   R"("arch":"arm64","installedAt":1750000000},"status":"external","running":true,)"
                   R"("ambiguousPaths":["/Applications/Morva.app","/Users/u/Applications/Morva.app"],"outcome":)") +
           kOutcome + "}"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::compact(c.value), c.golden);
  // Infinity and NaN are null in the value itself, not only in its text.
  EXPECT_TRUE(json::to_json(full)["savingsPct"].is_null());
}

TEST(MacPerformResumeExpectationReader, AcceptsTheObjectOrTheArrayFormAndRefusesTheRest) {
  const MacPerformResumeExpectation expected{3575, 3602, "/Applications/Morva.app", "26.5", "build 3602"};
  // The object form takes its keys in any order and skips unknown ones such as `extra`; the array
  // form goes by position and needs exactly five elements. For a number, 12.5 is refused as the
  // wrong type and -1 as the wrong value, and a number written as a string is not converted.
  const struct {
    const char* given;
    std::optional<const char*> refusal;  // none: `expected` is read
  } cases[] = {
      {R"({"fromBuild":3575,"toBuild":3602,"path":"/Applications/Morva.app","fromVersion":"26.5",)"
       R"("toVersion":"build 3602"})",
       std::nullopt},
      {R"({"toVersion":"build 3602","path":"/Applications/Morva.app","extra":[1,{"x":null}],"fromVersion":"26.5",)"
       R"("toBuild":3602,"fromBuild":3575})",
       std::nullopt},
      {R"([3575,3602,"/Applications/Morva.app","26.5","build 3602"])", std::nullopt},
      {R"({"fromBuild":3575,"toBuild":3602,"path":"/Applications/Morva.app","fromVersion":"26.5"})",
       "missing field `toVersion`"},
      {R"({"fromBuild":12.5,"toBuild":3602,"path":"p","fromVersion":"a","toVersion":"b"})",
       "invalid type: floating point `12.5`, expected u64"},
      {R"({"fromBuild":-1,"toBuild":3602,"path":"p","fromVersion":"a","toVersion":"b"})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"fromBuild":1,"toBuild":3602,"path":7,"fromVersion":"a","toVersion":"b"})",
       "invalid type: integer `7`, expected a string"},
      {R"([3575,3602,"/Applications/Morva.app","26.5"])",
       "invalid length 4, expected struct MacPerformResumeExpectation with 5 elements"},
      {R"([3575,3602,"/Applications/Morva.app","26.5","b","x"])",
       "invalid length 6, expected struct MacPerformResumeExpectation with 5 elements"},
      {R"(["3575",3602,"/Applications/Morva.app","26.5","b"])", "invalid type: string \"3575\", expected u64"},
      {R"("3575")", "invalid type: string \"3575\", expected struct MacPerformResumeExpectation"},
      {"null", "invalid type: null, expected struct MacPerformResumeExpectation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // The input goes through the library's own `Json::parse`, so the reader is tested by itself.
    // The last check of this test uses `json::parse` instead, which is the one that refuses
    // repeated keys.
    const auto read = mac_perform_resume_expectation_from_json(Json::parse(c.given));
    if (!c.refusal) {
      // An ASSERT is needed in both branches because the next line takes the value or the error
      // out of `read`, and each exists in one of the two outcomes only.
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, expected);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), *c.refusal);
    }
  }
  // A repeated key never reaches the reader: the payload's reader refuses it.
  const auto repeated = json::parse(R"({"expected":{"fromBuild":1,"fromBuild":2,"toBuild":3,"path":"p",)"
                                    R"("fromVersion":"a","toVersion":"b"}})");
  ASSERT_FALSE(repeated);
  // Only the start of the message is compared, which leaves open what the parser adds after the
  // field name.
  EXPECT_TRUE(repeated.error().starts_with("duplicate field `fromBuild`")) << repeated.error();
}

TEST(MacLocalPackage, FormatByExtensionAlone) {
  // What counts is the text after the last dot of the file name, in any case. A dot in a folder
  // name does not count, a name that is just `.dmg` has no extension, and one ending in a dot has
  // an empty one. The `\xFF` byte is not valid UTF-8 and must lead to no format, not to an error.
  const struct {
    const char* path;
    std::optional<PackageFormat> format;
  } cases[] = {
      {"/Users/u/Downloads/Morva-26.5-arm64.dmg", PackageFormat::Dmg},
      {"/Users/u/Downloads/package.DMG", PackageFormat::Dmg},
      {"Morva.Zip", PackageFormat::Zip},
      {"/Users/u/package.tar.gz", std::nullopt},
      {"/Users/u/package", std::nullopt},
      {"/Users/u/package.", std::nullopt},
      {"/Users/u/.dmg", std::nullopt},
      {"/Users/u/package.d\xFFg", std::nullopt},
      {"/Users/u/dmg.folder/package", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local_package_format(c.path), c.format) << c.path;
  EXPECT_EQ(to_frontend_error(unsupported_local_package()).message, "请选择从 GitHub Release 下载的 DMG 或 ZIP 文件");
}

TEST(MacLocalPackage, RefusalsBecomeTheManagersErrors) {
  using morva_mac_engine::PackageError;
  // A refusal by the package code gains the prefix `update engine error: ` on its way to the
  // frontend, with its own text kept whole behind it.
  const CommandError refused = to_frontend_error(to_app_error(PackageError::refused("ZIP 包含不安全路径：../evil")));
  EXPECT_EQ(refused.message, "update engine error: ZIP 包含不安全路径：../evil");
  const CommandError space =
      to_frontend_error(to_app_error(PackageError::free_space("读取磁盘剩余空间失败: No such file (os error 2)")));
  // A failed reading of free disk space takes another path: it becomes an internal error and its
  // message arrives without a prefix.
  EXPECT_EQ(space.code, "internal_error");
  EXPECT_EQ(space.message, "读取磁盘剩余空间失败: No such file (os error 2)");
  const CommandError signature = to_frontend_error(
      to_app_error(morva_mac_engine::MacUpdateError::signature("TeamIdentifier mismatch: got not set, expected X")));
  // Two prefixes add up here: the engine's error puts `signature verification error: ` before the
  // text, and the conversion puts `update engine error: ` before that.
  EXPECT_EQ(signature.message,
            "update engine error: signature verification error: TeamIdentifier mismatch: got not set, expected X");
}

TEST(SerializeMacStatus, LeavesAbsentOptionalKeysOut) {
  // Just the status is set. `installed` still appears as null and `running` as false, while the
  // two optional keys are missing from the text.
  MacInstallStatus bare;
  bare.status = "none";
  EXPECT_EQ(serialize_mac_status(bare), R"({"installed":null,"status":"none","running":false})");

  MacInstallStatus full;
  // `installed` holds ready-made JSON, not a typed record, so an object with nothing but a path is
  // passed on as it is and no missing fields are filled in.
  full.installed = json::Json{{"path", "/Applications/Morva.app"}};
  full.status = "managed";
  full.running = true;
  full.ambiguous_paths = std::vector<std::string>{"/a", "/b"};
  // The two arguments show up as `appState` and `installClass`. The helper marks provenance and
  // cleanup `ok` and leaves both lists empty.
  full.outcome = ancillary_outcome_ok("present", "managed");
  EXPECT_EQ(serialize_mac_status(full),
            R"({"installed":{"path":"/Applications/Morva.app"},"status":"managed","running":true,)"
            R"("ambiguousPaths":["/a","/b"],"outcome":{"primaryOk":true,"appState":"present",)"
            R"("installClass":"managed","path":null,"provenance":{"state":"ok","detail":null},)"
            R"("cleanup":{"state":"ok","detail":null},"warnings":[],"recoveryActions":[]}})");
}

}  // namespace
}  // namespace morva
