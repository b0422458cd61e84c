// AppxManifest.xml: the package identity, its dependencies and its entry
// executable.
#include "base/json.hpp"
#include "engines/win/msix/msix.hpp"
#include "tests/fuzz/fuzz_target.hpp"

// Feeds the same bytes to three separate manifest readers; only an identity that parses goes on to
// be serialised, validated against its own version and architecture, and turned into a moniker.
MORVA_FUZZ_TARGET(appx_manifest) {
  (void)morva_win_engine::manifest_entry_executable(data);
  const auto dependencies = morva_win_engine::parse_package_dependencies(data);
  if (dependencies)
    for (const auto& dependency : *dependencies) FUZZ_CHECK(!dependency.name.empty());

  const auto identity = morva_win_engine::parse_msix_identity(data);
  if (!identity) return;
  (void)morva::json::compact(morva::json::to_json(*identity));
  (void)morva_win_engine::validate_msix_identity(*identity, identity->version, identity->processor_architecture);
  const auto moniker = morva_win_engine::expected_package_moniker(*identity);
  // For the name `A.B` the moniker has to begin with `A.B_`.
  if (moniker) FUZZ_CHECK(moniker->starts_with(identity->name + "_"));
}
