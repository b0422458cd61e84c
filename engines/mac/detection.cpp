/*
 * Lists the possible bundle paths, keeps those for which the probe returns a version, and picks
 * the first. List order is the only preference, so it has to survive each step.
 */
#include "engines/mac/detection.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "engines/mac/sys.hpp"

namespace morva_mac_engine {

namespace {

// Used only to compare paths: "//Applications" becomes "/Applications", while a single trailing
// slash stays.
std::string collapse_slashes(std::string_view path) {
  std::string out;
  for (const char c : path)
    if (c != '/' || !out.ends_with('/')) out.push_back(c);
  return out;
}

}  // namespace

std::vector<std::string> install_candidates(const std::optional<std::string_view>& home) {
  std::vector<std::string> roots = {"/Applications"};
  if (home && !home->empty() && morva::text::is_valid_utf8(*home))
    roots.push_back(fmt::format("{}/Applications", *home));
  std::vector<std::string> candidates, seen;
  for (const auto& root : roots) {
    for (const std::string_view name : {"Morva.app", "Dorvane.app"}) {
      std::string path = fmt::format("{}/{}", root, name);
      std::string form = collapse_slashes(path);
      // With a home of "/", the second root is "//Applications". Its paths collapse to forms
      // already seen and are dropped. Kept candidates retain their original spelling.
      if (std::find(seen.begin(), seen.end(), form) != seen.end()) continue;
      seen.push_back(std::move(form));
      candidates.push_back(std::move(path));
    }
  }
  return candidates;
}

std::vector<DetectedInstall> find_morva_installs(const std::optional<std::string_view>& home,
                                                 const BundleVersionProbe& probe) {
  std::vector<DetectedInstall> found;
  // The path is moved only after the probe has read it.
  for (auto& path : install_candidates(home))
    if (const auto build = probe(path)) found.push_back({std::move(path), *build});
  return found;
}

// Build numbers are not compared: an older copy in "/Applications" wins over a newer one in the
// home folder. The warning makes that choice visible.
std::optional<DetectedInstall> select_install_candidate(const std::vector<DetectedInstall>& installs) {
  if (installs.empty()) return std::nullopt;
  if (installs.size() > 1) {
    std::vector<std::string> quoted;
    for (const auto& install : installs) quoted.push_back(morva::text::debug_quoted(install.path));
    LOG_WARN(kSysLogTarget, "multiple Morva-lineage installs detected, preferring canonical path candidates=[{}]",
             fmt::join(quoted, ", "));
  }
  return installs.front();
}

}  // namespace morva_mac_engine
