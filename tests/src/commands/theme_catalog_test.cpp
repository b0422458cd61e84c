// The online catalog's commands through the real dispatcher, against two
// loopback mirrors and the real curl: the catalog with its fallback, an
// online install listed afterwards, and a preview answered from the cache
// with no child process started.
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "engines/common/process.hpp"
#include "engines/common/sha256.hpp"
#include "src/commands/theme.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/skin_mirrors.hpp"
#include "tests/support/theme_packages.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::catalog_document;
using testing::catalog_entry;
using testing::IsolatedHome;
using testing::LoopbackResource;

// The stand-in services with a theme store that reads `mirrors`.
ManagerServices catalog_services(const SkinMirrors& mirrors) {
  ManagerServices services = testing::standin_services();
  services.theme_store =
      std::make_unique<ThemeStoreService>(system_theme_folders(), morva_theme_engine::ImportLimits{}, mirrors);
  services.theme = std::make_unique<ThemeService>(*services.theme_store);
  return services;
}

// Member order carries the setup: the mirrors need the scratch home's root, the application states
// need the mirrors, and destruction runs the other way round. Moving a member up or down changes
// what its initializer may use.
class CatalogCommands : public ::testing::Test {
 protected:
  // `mirrors` is already constructed when `states` is initialized, since it is declared earlier.
  // With `refusing_first` the services get the mirror list in which entry 0 refuses connections;
  // otherwise both loopback mirrors answer.
  explicit CatalogCommands(bool refusing_first = false)
      : states(catalog_services(refusing_first ? mirrors.with_refusing(0) : mirrors.mirrors())) {
    // Attached in the body, because `harness` is declared after `states` and does not exist yet in
    // the initializer list.
    states.attach(harness);
  }

  CommandAnswer call(const std::string& name, Json payload = Json::object()) {
    return harness.call(name, std::move(payload));
  }
  static CommandAnswer resolved(std::string json) { return {CommandAnswer::Kind::Resolve, std::move(json)}; }

  IsolatedHome home;
  testing::SkinMirrorServers mirrors{home.root() / "mirrors"};
  testing::ApplicationStates states;
  testing::CommandHarness harness;
};

// The reply is compared as whole JSON text, so key order, nulls and empty defaults all count, not
// just the values.
TEST_F(CatalogCommands, TheCatalogReplyListsEveryKeyOfEachEntryInOrder) {
  // Upper-case hex on purpose: the same text is expected back, so a change of case in the reply
  // would fail.
  const std::string digest(64, 'A');
  // The document names ocean before bare, while the reply below has bare first, so document order
  // is not kept. The bare entry leaves out every member but three, and "ignored" must not reach
  // the reply.
  mirrors.serve(0, "index.json",
                LoopbackResource::bytes(
                    catalog_document({catalog_entry("ocean", digest, "skins/ocean.morvaskin",
                                                    {{"description", "Deep"},
                                                     {"author", "Tavi"},
                                                     {"appearance", "dark"},
                                                     {"license", "MIT"},
                                                     {"tags", {"blue"}},
                                                     {"morvaVerified", "26.1"},
                                                     {"bytes", 2048},
                                                     {"category", "cool"},
                                                     {"ignored", 1}}),
                                      Json{{"id", "bare"}, {"pack", "bare.morvaskin"}, {"sha256", digest}}})));
  // Doubled braces are fmt's escape for literal ones, and {0} puts the digest into both records.
  // For bare, absent texts become "", absent tags [], absent bytes 0, while appearance, license,
  // morvaVerified and category become null.
  EXPECT_EQ(call("morva_theme_catalog"),
            resolved(fmt::format(
                R"([{{"id":"bare","name":"","description":"","version":"","author":"","appearance":null,)"
                R"("license":null,"tags":[],"morvaVerified":null,"bytes":0,"sha256":"{0}","pack":"bare.morvaskin",)"
                R"("preview":"","category":null}},{{"id":"ocean","name":"ocean skin","description":"Deep",)"
                R"("version":"1.0","author":"Tavi","appearance":"dark","license":"MIT","tags":["blue"],)"
                R"("morvaVerified":"26.1","bytes":2048,"sha256":"{0}","pack":"skins/ocean.morvaskin",)"
                R"("preview":"previews/ocean.webp","category":"cool"}}])",
                digest)));
  // The mirrors are tried in order: with a good answer from mirror 0, mirror 1 gets no request at
  // all.
  EXPECT_EQ(mirrors.hits(1, "index.json"), 0u);

  // Mirror 1 answering 404 leaves the second's catalog; both failing is one
  // engine error.
  mirrors.serve(0, "index.json", LoopbackResource::not_found());
  mirrors.serve(1, "index.json", LoopbackResource::bytes(catalog_document({catalog_entry("second", digest)})));
  EXPECT_EQ(testing::answer_value(call("morva_theme_catalog"))[0]["id"], "second");
  mirrors.serve(1, "index.json", LoopbackResource::not_found());
  const CommandAnswer failed = call("morva_theme_catalog");
  EXPECT_EQ(failed.kind, CommandAnswer::Kind::Reject);
  EXPECT_EQ(testing::answer_value(failed)["code"], "artifact");
  // Only the start is compared, since what follows the exit code is left open. 22 is curl's exit
  // code for an HTTP error status when told to fail on one. The engine prefix appears twice: once
  // for the summary, once for the download failure it carries.
  EXPECT_TRUE(testing::answer_value(failed)["message"].get<std::string>().starts_with(
      "update engine error: 所有皮肤目录源均不可用: update engine error: 下载失败 (exit code: 22): "));
}

// Covers the way from the catalog's digest to an installed theme, then the preview cache, in one
// scratch home.
TEST_F(CatalogCommands, AnOnlineInstallIsVerifiedThenListedAndItsPreviewCached) {
  const fs::path path = testing::write_theme_package(home.root() / "ocean.morvaskin", "ocean", {{"version", "1.0"}});
  // Read back as bytes so that the digest in the catalog and the body served come from the same
  // content.
  const std::string package = testing::read_file(path);
  mirrors.serve_both("index.json", LoopbackResource::bytes(
                                       catalog_document({catalog_entry("ocean", morva_engine::sha256_hex(package))})));
  // One extra byte breaks the digest of mirror 0's copy. The install can then succeed only by
  // rejecting that download and going on to mirror 1.
  mirrors.serve(0, "pack.morvaskin", LoopbackResource::bytes(package + "x"));
  mirrors.serve(1, "pack.morvaskin", LoopbackResource::bytes(package));

  const Json installed = testing::answer_value(call("morva_theme_install_online", {{"skinId", "ocean"}}));
  EXPECT_EQ(installed["id"], "ocean");
  EXPECT_EQ(installed["meta"]["version"], "1.0");
  const Json list = testing::answer_value(call("morva_theme_list"));
  // Stops the test here on a wrong size, since indexing an empty list below would be undefined.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "ocean");
  EXPECT_EQ(list[0]["origin"], "store");

  const std::string image = testing::webp_image();
  mirrors.serve_both("previews/ocean.webp", LoopbackResource::bytes(image));
  // Sent twice unchanged, so that the second call asks for the same preview at the same version.
  const Json payload = {{"preview", "previews/ocean.webp"}, {"version", "1.0"}};
  const CommandAnswer fetched = call("morva_theme_catalog_preview", payload);
  EXPECT_EQ(fetched, resolved("\"data:image/webp;base64," + text::base64_encode(image) + "\""));
  // Counted after the first fetch. An equal count after the second call shows that it started no
  // curl, and the single hit on mirror 0 shows that no second request went out.
  const uint64_t children = morva_engine::children_started();
  EXPECT_EQ(call("morva_theme_catalog_preview", payload), fetched);
  EXPECT_EQ(morva_engine::children_started(), children);
  EXPECT_EQ(mirrors.hits(0, "previews/ocean.webp"), 1u);
}

class CatalogCommandsFirstRefusing : public CatalogCommands {
 protected:
  // TEST_F constructs its fixture without arguments, so the refusing variant needs a class of its
  // own to pass true.
  CatalogCommandsFirstRefusing() : CatalogCommands(true) {}
};

// Here the fallback follows a failed connection rather than an HTTP error status, so no response
// from mirror 0 is involved.
TEST_F(CatalogCommandsFirstRefusing, TheSecondMirrorServesWhenTheFirstRefusesConnections) {
  mirrors.serve(1, "index.json",
                LoopbackResource::bytes(catalog_document({catalog_entry("ocean", std::string(64, 'a'))})));
  const Json catalog = testing::answer_value(call("morva_theme_catalog"));
  ASSERT_EQ(catalog.size(), 1u);
  EXPECT_EQ(catalog[0]["id"], "ocean");
  // Which mirror answered stays inside the back end: the reply may name its base in neither
  // spelling.
  EXPECT_FALSE(catalog[0].contains("source_base"));
  EXPECT_FALSE(catalog[0].contains("sourceBase"));
}

}  // namespace
}  // namespace morva
