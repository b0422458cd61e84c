// What the interface's skins view reads of the back end, through the real
// dispatcher: every member of the theme records it reads
// (frontend/src/api/records/themes.ts) with the type it reads it as, for an
// installed theme with and without its optional parts, a catalog skin with
// and without its optional members, the theme status and a store move.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "engines/common/sha256.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/record_members.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/skin_mirrors.hpp"
#include "tests/support/theme_packages.hpp"

namespace morva {
namespace {

using json::Json;
using testing::expect_members;
using testing::IsolatedHome;
using testing::LoopbackResource;
using Type = testing::Member;
using Member = testing::RecordMember;

// The tables pair a member's name with the type the view reads it as; `expect_members` checks a
// reply against them. A member the view starts to read needs a row here. The preview may be null
// because a theme can come without an image.
const std::vector<Member> kEntry = {{"id", Type::Text},
                                    {"name", Type::Text},
                                    {"description", Type::Text},
                                    {"dir", Type::Text},
                                    {"hasNativeTheme", Type::Boolean},
                                    {"colors", Type::Object},
                                    {"preview", Type::TextOrNull},
                                    {"meta", Type::Object},
                                    {"origin", Type::Text}};
// The single texts may be null, but tags and previews are arrays even for a theme that names none,
// so the view can loop over them without a null check.
const std::vector<Member> kMeta = {
    {"version", Type::TextOrNull},    {"author", Type::TextOrNull}, {"morvaVerified", Type::TextOrNull},
    {"appearance", Type::TextOrNull}, {"tags", Type::Array},        {"license", Type::TextOrNull},
    {"previews", Type::Array}};
// Unlike an installed theme's meta, a catalog skin's version and author are plain texts: when
// absent they must arrive as empty text, not null. Appearance, license, morvaVerified and category
// are the nullable ones.
const std::vector<Member> kSkin = {{"id", Type::Text},
                                   {"name", Type::Text},
                                   {"version", Type::Text},
                                   {"description", Type::Text},
                                   {"author", Type::Text},
                                   {"appearance", Type::TextOrNull},
                                   {"license", Type::TextOrNull},
                                   {"tags", Type::Array},
                                   {"morvaVerified", Type::TextOrNull},
                                   {"bytes", Type::Number},
                                   {"sha256", Type::Text},
                                   {"pack", Type::Text},
                                   {"preview", Type::Text},
                                   {"category", Type::TextOrNull}};
// Checked both on a fresh home and after a store move, so the types have to hold in both states;
// the nullable rows leave room for no theme, no daemon and no folder.
const std::vector<Member> kStatus = {
    {"supported", Type::Boolean},   {"activeTheme", Type::TextOrNull}, {"daemon", Type::ObjectOrNull},
    {"cdpReady", Type::Boolean},    {"morvaRunning", Type::Boolean},   {"nativeBackupPresent", Type::Boolean},
    {"storeDir", Type::TextOrNull}, {"tryOnStash", Type::Boolean},     {"recoveryRequired", Type::Boolean}};
// Both lists stay arrays when empty, as skipped is in the move below.
const std::vector<Member> kMove = {
    {"from", Type::Text}, {"to", Type::Text}, {"moved", Type::Array}, {"skipped", Type::Array}};

ManagerServices catalog_services(const morva_theme_engine::SkinMirrors& mirrors) {
  ManagerServices services = testing::standin_services();
  services.theme_store =
      std::make_unique<ThemeStoreService>(system_theme_folders(), morva_theme_engine::ImportLimits{}, mirrors);
  // Comes after the store's replacement, since it is constructed from that very store.
  services.theme = std::make_unique<ThemeService>(*services.theme_store);
  return services;
}

// The members build on each other from top to bottom: home, the mirrors in its folder, the states
// over services that read those mirrors, then the harness the states are attached to.
class ThemeContract : public ::testing::Test {
 protected:
  ThemeContract() { states.attach(harness); }

  // Expects success and returns the parsed reply. It uses EXPECT because ASSERT cannot return from
  // a function with a value; after a rejection the test therefore runs on with the error's JSON,
  // and the logged command and text tell where it began.
  Json call(const std::string& command, Json args = Json::object()) {
    const CommandAnswer answer = harness.call(command, std::move(args));
    EXPECT_EQ(answer.kind, CommandAnswer::Kind::Resolve) << command << ": " << answer.json;
    return testing::answer_value(answer);
  }
  // Packs a theme as <id>.morvaskin in the scratch root and imports it by path. The reply is
  // dropped, as `call` already reports a rejection. `extra` adds manifest members, `more` adds
  // files to the archive.
  void import(const std::string& id, const Json& extra = Json::object(), std::vector<testing::ZipItem> more = {}) {
    const auto package = testing::write_theme_package(home.root() / (id + ".morvaskin"), id, extra, std::move(more));
    call("morva_theme_import_path", {{"path", package.string()}});
  }

  IsolatedHome home;
  testing::SkinMirrorServers mirrors{home.root() / "mirrors"};
  testing::ApplicationStates states{catalog_services(mirrors.mirrors())};
  testing::CommandHarness harness;
};

// Imports one theme with the least a package needs and one with the optional parts filled in, then
// holds both to the same tables. In the JSON literals two plain strings in braces make an array,
// as for tags, while a list of pairs makes an object, as for colors. The preview is the eight-byte
// PNG signature followed by 32 zero bytes, so it starts as a real PNG does.
TEST_F(ThemeContract, AnInstalledThemeCarriesWhatTheViewReadsWithAndWithoutItsOptionalParts) {
  import("bare");
  import("full",
         Json{{"name", "Full"},
              {"description", "Every part"},
              {"version", "1.2.0"},
              {"author", "kai"},
              {"tags",
               { "warm",
                 "calm" }},
              {"license", "MIT"},
              {"colors",
               { {"bg", "#101010"},
                 { "accent",
                   "rgb(10, 20, 30)" } }},
              { "previews",
                { "preview.png" } }},
         {{ "preview.png",
            std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\0') }});
  const Json list = call("morva_theme_list");
  // Must stop on a wrong count, as list[1] is read further down.
  ASSERT_EQ(list.size(), 2u);
  for (const Json& entry : list) {
    // Goes into the failure labels, so a wrong member can be told apart between bare and full.
    const std::string id = entry.value("id", "");
    expect_members(entry, kEntry, "ThemeEntry " + id);
    expect_members(entry["meta"], kMeta, "ThemeMeta " + id);
    EXPECT_EQ(entry["origin"], "store");
    // Walks whatever colors there are; a theme without any passes with no check made.
    for (const auto& [key, value] : entry["colors"].items()) EXPECT_TRUE(value.is_string()) << key;
    for (const Json& tag : entry["meta"]["tags"]) EXPECT_TRUE(tag.is_string()) << tag;
  }
  // bare comes before full in the list, so index 1 is the theme with tags, and they keep the
  // manifest's order.
  EXPECT_EQ(list[1]["meta"]["tags"], Json({"warm", "calm"}));
  // The preview command answers a data URL or none.
  const Json none = call("morva_theme_preview", {{"themeRef", "bare"}});
  EXPECT_TRUE(none.is_null()) << none;
  const Json shown = call("morva_theme_preview", {{"themeRef", "full"}});
  // The null test has to stand first: reading a null as a string would throw instead of failing
  // the expectation.
  EXPECT_TRUE(shown.is_null() || shown.get<std::string>().starts_with("data:image/")) << shown;
}

// Three entries: one with the helper's own members alone, one with the optional members given, and
// one whose category is a different word. All must have the same member types.
TEST_F(ThemeContract, ACatalogSkinCarriesWhatTheStoreReadsWithAndWithoutItsOptionalMembers) {
  // No package is fetched in this test, so the digest only has to be well formed.
  const std::string digest = morva_engine::sha256_hex("x");
  mirrors.serve_both("index.json",
                     LoopbackResource::bytes(testing::catalog_document(
                         {testing::catalog_entry("plain", digest),
                          testing::catalog_entry("rich", digest, "skins/rich.morvaskin",
                                                 Json{{"version", "2.0.0"},
                                                      {"author", "ana"},
                                                      {"appearance", "dark"},
                                                      {"license", "CC-BY"},
                                                      {"tags", {"blue"}},
                                                      {"morvaVerified", "26.715.3"},
                                                      {"bytes", 2048},
                                                      {"category", "anime"}}),
                          testing::catalog_entry("odd", digest, "odd.morvaskin", Json{{"category", "cars"}})})));
  const Json skins = call("morva_theme_catalog");
  // Also shows that the entry with category "cars" is kept in the catalog rather than dropped.
  ASSERT_EQ(skins.size(), 3u);
  for (const Json& skin : skins) expect_members(skin, kSkin, "CatalogSkin " + skin.value("id", ""));
}

TEST_F(ThemeContract, TheStatusAndAStoreMoveCarryWhatTheViewReads) {
  // Asked before anything is imported, so the types must hold for an empty home.
  expect_members(call("morva_theme_status"), kStatus, "ThemeStatus");
  import("moss");
  const std::string target = (home.root() / "Skins").string();
  // The scripted answer has to be in place before the command runs, since the command itself opens
  // the picker.
  states.app.dialogs.script_pick(target);
  const Json moved = call("morva_theme_pick_store_dir");
  expect_members(moved, kMove, "StoreMoveResult");
  // The theme imported above is named by its id in the moved list.
  EXPECT_EQ(moved["moved"], Json({"moss"}));
  EXPECT_EQ(moved["to"], target);
  // A cancelled picker answers none.
  states.app.dialogs.script_pick(std::nullopt);
  EXPECT_TRUE(call("morva_theme_pick_store_dir").is_null());
  // By now the store folder comes from the saved setting instead of the default, and the record
  // must keep its types.
  expect_members(call("morva_theme_status"), kStatus, "ThemeStatus after the move");
}

}  // namespace
}  // namespace morva
