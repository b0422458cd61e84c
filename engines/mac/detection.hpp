#pragma once
// Where the managed app may be installed on macOS, in search order, and the
// copy to prefer when there are several.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morva_mac_engine {

// A bundle that counts as an install: its path and CFBundleVersion.
struct DetectedInstall {
  std::string path;
  uint64_t build = 0;

  bool operator==(const DetectedInstall&) const = default;
};

// The bundle paths to probe: "/Applications", then "{home}/Applications",
// each with "Morva.app" and then "Dorvane.app". A home that is absent, not
// valid Unicode or empty adds nothing; a path that repeats an earlier one
// (runs of "/" read as one) is probed once, so a home of "/" adds nothing
// either.
std::vector<std::string> install_candidates(const std::optional<std::string_view>& home);

// The candidates that the probe (read_bundle_version on macOS) recognises,
// in search order.
using BundleVersionProbe = std::function<std::optional<uint64_t>(std::string_view app)>;
std::vector<DetectedInstall> find_morva_installs(const std::optional<std::string_view>& home,
                                                 const BundleVersionProbe& probe);

// The first install; with two or more, logs "multiple Morva-lineage
// installs detected, preferring canonical path candidates=[…]" first.
std::optional<DetectedInstall> select_install_candidate(const std::vector<DetectedInstall>& installs);

}  // namespace morva_mac_engine
