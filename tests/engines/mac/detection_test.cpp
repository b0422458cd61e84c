/*
 * Checks how installed copies are found and which one is chosen. A home folder is turned into an
 * ordered list of candidate paths, a probe is asked for the build number at each, and the copies
 * that answered keep the list's order. The selection then takes the first of them and logs a
 * warning when there are several. The probe here reads a map, so no bundle has to exist.
 */
#include "engines/mac/detection.hpp"

#include <map>

#include <gtest/gtest.h>

#include "tests/support/scratch.hpp"

namespace morva_mac_engine {
namespace {

using Paths = std::vector<std::string>;

TEST(InstallDetection, CandidatesFromHome) {
  // Order carries meaning: the system folder comes before the home folder, and Morva.app before
  // Dorvane.app within each. A home that is not valid UTF-8 is treated like an unset one.
  const struct {
    std::optional<std::string_view> home;
    Paths candidates;
  } cases[] = {
      {"/Users/u",
       {"/Applications/Morva.app", "/Applications/Dorvane.app", "/Users/u/Applications/Morva.app",
        "/Users/u/Applications/Dorvane.app"}},
      // The value is used as it stands.
      {"/Users/u/",
       {"/Applications/Morva.app", "/Applications/Dorvane.app", "/Users/u//Applications/Morva.app",
        "/Users/u//Applications/Dorvane.app"}},
      {std::nullopt, {"/Applications/Morva.app", "/Applications/Dorvane.app"}},
      // An empty home and "/" name /Applications again: it is searched once.
      {"", {"/Applications/Morva.app", "/Applications/Dorvane.app"}},
      {"/", {"/Applications/Morva.app", "/Applications/Dorvane.app"}},
      {"//", {"/Applications/Morva.app", "/Applications/Dorvane.app"}},
      {"/Users/\xFFu", {"/Applications/Morva.app", "/Applications/Dorvane.app"}},
  };
  for (const auto& c : cases) EXPECT_EQ(install_candidates(c.home), c.candidates) << c.home.value_or("(unset)");
}

TEST(InstallDetection, InstallsInSearchOrderAndThePreferredOne) {
  std::map<std::string, uint64_t> bundles = {{"/Users/u/Applications/Morva.app", 3602},
                                             {"/Applications/Dorvane.app", 3575}};
  std::vector<std::string> probed;
  // The map is captured by reference, so replacing its content later changes what the same probe
  // answers.
  const BundleVersionProbe probe = [&](std::string_view app) -> std::optional<uint64_t> {
    probed.emplace_back(app);
    const auto it = bundles.find(std::string(app));
    return it == bundles.end() ? std::nullopt : std::optional(it->second);
  };
  const auto found = find_morva_installs("/Users/u", probe);
  // Sorted by place, not by build: 3575 comes before 3602 because /Applications is searched first.
  EXPECT_EQ(found, (std::vector<DetectedInstall>{{"/Applications/Dorvane.app", 3575},
                                                 {"/Users/u/Applications/Morva.app", 3602}}));
  // All four candidates are asked, although the second one already answered. The count has to be
  // read before the next search, which appends to the same list.
  EXPECT_EQ(probed.size(), 4u);

  // The capture must exist before the selection, since the warning is written during that call.
  morva::testing::LogCapture log;
  // The older build wins because of its place; build numbers play no part in the choice.
  EXPECT_EQ(select_install_candidate(found), (DetectedInstall{"/Applications/Dorvane.app", 3575}));
  EXPECT_TRUE(
      log.contains("multiple Morva-lineage installs detected, preferring canonical path "
                   "candidates=[\"/Applications/Dorvane.app\", \"/Users/u/Applications/Morva.app\"]"));

  // The one copy under /Applications, with an empty home: found once, so it
  // is no ambiguity.
  bundles = {{"/Applications/Morva.app", 3575}};
  // A new capture, started after the first warning, so that only the second selection can put text
  // into it.
  morva::testing::LogCapture quiet;
  const auto single = find_morva_installs("", probe);
  EXPECT_EQ(single, (std::vector<DetectedInstall>{{"/Applications/Morva.app", 3575}}));
  EXPECT_EQ(select_install_candidate(single), single.front());
  EXPECT_FALSE(quiet.contains("multiple Morva-lineage installs"));
  EXPECT_EQ(select_install_candidate({}), std::nullopt);
}

}  // namespace
}  // namespace morva_mac_engine
