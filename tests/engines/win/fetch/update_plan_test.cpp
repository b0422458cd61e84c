/*
 * Checks how an update plan is put together from a selected package, an optional installed version
 * and a capability report. The helpers build those inputs with fixed filler values, so a test
 * names only what it is about. The first tests settle when an installation counts as up to date;
 * the last covers the copied fields, the route and the warnings.
 */
#include "engines/win/fetch/update_plan.hpp"

#include <gtest/gtest.h>

namespace morva_win_engine {
namespace {

// The default package_version matches no installed version used here, so the rule about equal MSIX
// versions stays out of play unless a case sets its own.
SelectedWindowsPackage package(std::string version, std::string package_version = "9.9.9.9") {
  SelectedWindowsPackage p;
  p.version = std::move(version);
  p.package_version = std::move(package_version);
  p.package_moniker = "Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t";
  p.content_length = 123456789;
  return p;
}

InstalledWindowsMorva installed(std::string version) {
  InstalledWindowsMorva i;
  i.path = "C:\\Program Files\\WindowsApps\\Tavren.Morva";
  i.version = std::move(version);
  i.source = kSourceMsix;
  return i;
}

WindowsCapabilityReport capabilities(CapabilityRecommendation recommendation, std::vector<std::string> notes) {
  WindowsCapabilityReport report;
  report.recommendation = recommendation;
  report.notes = std::move(notes);
  return report;
}

const WindowsCapabilityReport kMsix = capabilities(CapabilityRecommendation::MsixPreferred, {"note"});

TEST(UpdatePlan, UpToDateRules) {
  struct Case {
    std::string installed, selected, package_version;
    bool up_to_date;
  };
  const Case cases[] = {
      {"1.4.2.0", "1.4.2", "9.9.9.9", true},  // a missing fourth part is 0
      {"1.4.2", "1.4.2.0", "9.9.9.9", true},
      {"1.10.0", "1.9.5", "9.9.9.9", true},  // numbers, not texts
      {"1.9.5", "1.10.0", "9.9.9.9", false},
      {"2.0.0.1", "2.0.0", "9.9.9.9", true},
      {"1.4.1", "1.4.2", "9.9.9.9", false},
      // A text that is no version: byte order.
      {"2.0.0-beta", "1.9.0", "9.9.9.9", true},
      {"1.0.0-beta", "1.9.0", "9.9.9.9", false},
      {"1.9", "1.9.0-rc", "9.9.9.9", false},  // a prefix is smaller
      // Older than the app's version, but the MSIX version itself.
      {"1.4.1.0-B", "1.4.2", "1.4.1.0-b", true},
      {"1.4.1.0", "1.4.2", "1.4.1.0 ", false},
  };
  for (const auto& c : cases) {
    const auto plan =
        build_windows_plan(package(c.selected, c.package_version), "ab", "u", installed(c.installed), kMsix, true);
    EXPECT_EQ(plan.up_to_date, c.up_to_date) << c.installed << " vs " << c.selected;
    EXPECT_EQ(plan.current_version, c.installed);
  }
}

TEST(UpdatePlan, NothingInstalled) {
  // Even a very low version is an update when nothing is installed.
  const auto plan = build_windows_plan(package("0.0.1"), "AB", "u", std::nullopt, kMsix, true);
  EXPECT_FALSE(plan.up_to_date);
  EXPECT_EQ(plan.current_version, std::nullopt);
}

TEST(UpdatePlan, CopiesTheRestAndFollowsTheRecommendation) {
  // The mixed case in the query must survive, while the second argument is put into lower case:
  // ABCDEF0123 becomes abcdef0123.
  const std::string url = "https://mirror.example/latest/win-x64?Token=AbC";
  const auto msix = build_windows_plan(package("1.4.2"), "ABCDEF0123", url, installed("1.4.1"), kMsix, false);
  // Portable fallback is not ready here, yet the only warning is the report's own note: the extra
  // warning belongs to the fallback route.
  const WinUpdatePlan expected{false, "1.4.1",   "1.4.2",      "Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t",
                               url,   123456789, "abcdef0123", WinPlannedRoute::MsixSideload,
                               false, {"note"}};
  EXPECT_EQ(msix, expected);

  const auto fallback = capabilities(CapabilityRecommendation::PortableFallback, {"a", "b"});
  SelectedWindowsPackage no_length = package("1.4.2");
  // An unknown length stays unknown in the plan and is not turned into 0.
  no_length.content_length.reset();
  const auto not_ready = build_windows_plan(no_length, "x", url, std::nullopt, fallback, false);
  EXPECT_EQ(not_ready.route, WinPlannedRoute::PortableFallback);
  EXPECT_EQ(not_ready.download_size, std::nullopt);
  // The report's notes keep their order and the plan's own warning is added after them.
  EXPECT_EQ(not_ready.warnings,
            (std::vector<std::string>{"a", "b", "Portable fallback execution is unavailable in this context."}));
  const auto ready = build_windows_plan(no_length, "x", url, std::nullopt, fallback, true);
  EXPECT_EQ(ready.warnings, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ready.portable_fallback_ready);
  EXPECT_EQ(to_string(WinPlannedRoute::PortableFallback), "portable-fallback");
  EXPECT_EQ(to_string(WinPlannedRoute::MsixSideload), "msix-sideload");
}

}  // namespace
}  // namespace morva_win_engine
