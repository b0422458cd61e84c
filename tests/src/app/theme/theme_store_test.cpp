/*
 * Checks how the theme store chooses its folder and what an import leaves on disk and in the log.
 * The folder cases hand the service a stub lookup for local data, so they depend on nothing but
 * the setting. The import cases run a default-built service inside an IsolatedHome, whose store
 * lies at local-data/themes below the home's data folder, and feed it packages made on the spot.
 */
#include "src/app/theme/theme_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "tests/support/scratch.hpp"
#include "tests/support/theme_packages.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using testing::files_below;
using testing::IsolatedHome;
using testing::write_theme_package;

TEST(ThemeStoreDir, TheSettingTrimmedElseTheLocalDataFolder) {
  // The two services differ only in whether the lookup finds a local data folder, so each setting
  // is tried with and without a fallback.
  const ThemeStoreService local(ThemeFolders{[] { return std::optional<fs::path>("/local/data"); }});
  const ThemeStoreService nowhere(ThemeFolders{[] { return std::optional<fs::path>(); }});
  // A setting that trims to nothing counts as unset; the ideographic space U+3000 is trimmed as
  // well as blanks and tabs. A setting with text wins in both services and a relative one stays
  // relative.
  const struct {
    std::optional<std::string> setting;
    std::optional<std::string> store;  // none: no local data folder either
    std::optional<std::string> without_local;
  } cases[] = {
      {std::nullopt, "/local/data/themes", std::nullopt},     {"", "/local/data/themes", std::nullopt},
      {" \t\u3000", "/local/data/themes", std::nullopt},      {"  D:\\skins  ", "D:\\skins", "D:\\skins"},
      {"relative/skins", "relative/skins", "relative/skins"},
  };
  for (const auto& c : cases) {
    AppSettings settings = AppSettings::make_default();
    settings.morva_theme_store_dir = c.setting;
    const auto found = local.theme_store_dir(settings);
    ASSERT_TRUE(found) << c.setting.value_or("(none)");
    EXPECT_EQ(found->string(), *c.store);
    const auto other = nowhere.theme_store_dir(settings);
    if (c.without_local) {
      ASSERT_TRUE(other);
      EXPECT_EQ(other->string(), *c.without_local);
    } else {
      ASSERT_FALSE(other);
      EXPECT_EQ(other.error().kind, AppError::Kind::Internal);
      EXPECT_EQ(other.error().message, "无法定位主题存储目录");
    }
  }
}

TEST(ThemeStoreImport, ConcurrentImportsOfOneIdLeaveOneWholeTheme) {
  IsolatedHome home;
  ThemeStoreService service;
  const fs::path store = home.data_dir() / "local-data" / "themes";
  const fs::path a = write_theme_package(home.root() / "a.morvaskin", "ocean-dark", {{"version", "a"}},
                                         {{"a1.css", "a"}, {"a2.css", "a"}});
  const fs::path b =
      write_theme_package(home.root() / "b.morvaskin", "ocean-dark", {{"version", "b"}}, {{"b1.css", "b"}});
  // The two packages share theme.css and theme.json but differ in their other names, so a mix such
  // as a1.css beside b1.css matches neither list.
  const std::vector<std::string> a_files{"a1.css", "a2.css", "theme.css", "theme.json"};
  const std::vector<std::string> b_files{"b1.css", "theme.css", "theme.json"};
  std::vector<std::thread> importers;
  std::atomic<int> failures = 0;
  // Odd threads import package a and even ones b, five times each: 20 imports compete for the one
  // id, and none may fail.
  for (int i = 0; i < 4; ++i)
    importers.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round)
        if (!service.import_theme_from_path(i % 2 ? a : b)) ++failures;
    });
  // The threads must be done before the store is read, or a folder could be seen halfway through
  // an import.
  for (std::thread& t : importers) t.join();
  EXPECT_EQ(failures, 0);
  const auto files = files_below(store / "ocean-dark");
  EXPECT_TRUE(files == a_files || files == b_files) << ::testing::PrintToString(files);
  // A working folder left behind by an import would show up here as a second entry.
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(store)) entries.push_back(e.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"ocean-dark"});
}

TEST(ThemeStoreImport, TheImportIsLoggedWithItsVersion) {
  IsolatedHome home;
  testing::LogCapture log;
  ThemeStoreService service;
  // The quotes inside the version must come out escaped in the log line; the package without a
  // version is logged as None.
  const fs::path with = write_theme_package(home.root() / "with.morvaskin", "with-version", {{"version", "1.0 \"b\""}});
  const fs::path without = write_theme_package(home.root() / "without.morvaskin", "no-version");
  ASSERT_TRUE(service.import_theme_from_path(with));
  ASSERT_TRUE(service.import_theme_from_path(without));
  EXPECT_TRUE(log.contains("imported morvaskin id=with-version version=Some(\"1.0 \\\"b\\\"\") from=" + with.string()));
  EXPECT_TRUE(log.contains("imported morvaskin id=no-version version=None from=" + without.string()));
}

}  // namespace
}  // namespace morva
