// The release source's mirror manifest, for each architecture.
#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "engines/win/fetch/manifest.hpp"
#include "tests/fuzz/fuzz_target.hpp"

MORVA_FUZZ_TARGET(manifest) {
  // The empty optional asks for no particular architecture, and "ia64" is a name that a match may
  // never report.
  for (std::optional<std::string_view> arch :
       {std::optional<std::string_view>(), std::optional<std::string_view>("x64"),
        std::optional<std::string_view>("arm64"), std::optional<std::string_view>("ia64")}) {
    const auto package = morva_win_engine::parse_windows_manifest_for_arch(data, arch);
    if (!package) continue;
    FUZZ_CHECK(!morva::json::compact(morva::json::to_json(*package)).empty());
    // Holds for every request: even when "ia64" was asked for, a reported match must be "x64" or
    // "arm64".
    if (package->matched_architecture)
      FUZZ_CHECK(*package->matched_architecture == "x64" || *package->matched_architecture == "arm64");
  }
}
