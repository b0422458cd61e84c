/*
 * Checks what generate_context() builds for the shell against literals written out here, so a
 * deliberate change to the configuration has to be made in these tests as well. Each AppConfig
 * test asks for its own context and depends on no other test. The last test leaves the context
 * aside and feeds text straight to the version parser.
 */
#include "src/app/window/app_config.hpp"

#include <gtest/gtest.h>

#include "src/app/self_update/minisign.hpp"

namespace morva {
namespace {

TEST(AppConfig, MainWindowIsCreatedHiddenFramelessTransparentAndFixed) {
  const AppConfig config = generate_context();
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig* main = config.find_window("main");
  // Assert, not expect: the lines below read through this pointer, and find_window returns null
  // for an unknown label, as the last check shows.
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(main->created_by_shell_at_start);
  EXPECT_FALSE(main->visible);
  EXPECT_FALSE(main->decorations);
  EXPECT_TRUE(main->transparent);
  EXPECT_FALSE(main->resizable);
  EXPECT_TRUE(main->centered);
  EXPECT_FALSE(main->shadow);
  EXPECT_FALSE(main->use_https_scheme);
  EXPECT_FALSE(main->zoom_hotkeys);
  EXPECT_EQ(main->width, 400);
  EXPECT_EQ(main->height, 640);
  EXPECT_EQ(main->title, "Morva App Manager");
  EXPECT_EQ(main->page, "index.html");
  EXPECT_EQ(config.find_window("other"), nullptr);
}

TEST(AppConfig, IdentityAndVersion) {
  const AppConfig config = generate_context();
  EXPECT_EQ(config.product_name, "Morva App Manager");
  EXPECT_EQ(config.package_name, "morva-app-manager");
  EXPECT_EQ(config.identifier, "qx.ilvo.morvaappmanager");
  EXPECT_EQ(config.version_text, "0.5.3");
  EXPECT_EQ(config.version, (SemanticVersion{0, 5, 3}));
}

TEST(AppConfig, PoliciesDifferOnlyInConnectSources) {
  const AppConfig config = generate_context();
  // The sizes fit together: the three extra sources searched for below take 62 characters with
  // their leading blanks, and 266 + 62 = 328.
  EXPECT_EQ(config.csp.size(), 266u);
  EXPECT_EQ(config.dev_csp.size(), 328u);
  EXPECT_EQ(config.csp.find("1420"), std::string::npos);
  const std::string extra = " http://127.0.0.1:1420 ws://127.0.0.1:1420 ws://localhost:1420";
  std::string dev = config.dev_csp;
  const size_t at = dev.find(extra);
  ASSERT_NE(at, std::string::npos);
  EXPECT_TRUE(dev.substr(0, at).ends_with("connect-src 'self' ipc: http://ipc.localhost"));
  // Cutting the extra sources out must leave exactly csp, so a change to one policy alone fails
  // here.
  dev.erase(at, extra.size());
  EXPECT_EQ(dev, config.csp);
}

TEST(AppConfig, UpdaterEndpointsInOrderAndAUsableKey) {
  const AppConfig config = generate_context();
  ASSERT_EQ(config.updater.endpoints.size(), 2u);
  EXPECT_TRUE(config.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(config.updater.endpoints[0].ends_with("/manager/latest.json"));
  EXPECT_TRUE(config.updater.endpoints[1].starts_with("https://"));
  EXPECT_TRUE(
      config.updater.endpoints[1].ends_with("/pemberlo/morva-app-manager/releases/latest/download/latest.json"));
  EXPECT_EQ(config.updater.pubkey_base64.size(), 152u);
  // Length alone would let any text of 152 characters through, so the key must also decode.
  EXPECT_TRUE(minisign::decode_public_key_setting(config.updater.pubkey_base64));
}

TEST(AppConfig, OnlyTheGrantedOperationsOfMainAreAllowed) {
  const AppConfig config = generate_context();
  EXPECT_EQ(config.granted.size(), 10u);
  for (std::string_view op : kGrantedShellOperations) {
    EXPECT_TRUE(config.is_granted(op, "main")) << op;
    // A grant belongs to a window label as well as an operation: the same name is refused for
    // another window.
    EXPECT_FALSE(config.is_granted(op, "other")) << op;
  }
  for (std::string_view op :
       {"window:hide", "window:show", "window:set_size", "window:set_position", "event:emit", "updater:check"})
    EXPECT_FALSE(config.is_granted(op, "main")) << op;
}

TEST(SemanticVersion, ParsesOnlyThreeDecimalParts) {
  EXPECT_EQ(parse_semantic_version("0.5.3"), (SemanticVersion{0, 5, 3}));
  EXPECT_EQ(parse_semantic_version("10.20.30"), (SemanticVersion{10, 20, 30}));
  // Among the refused texts are a leading zero, a sign, an empty part and a trailing blank;
  // nothing is trimmed or filled in.
  for (std::string_view bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1..3", "-1.2.3", "1.2.3 "})
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
}

}  // namespace
}  // namespace morva
