/*
 * Derives the fixed set of download addresses from one source's base address.
 */
#include "src/app/store/win_request.hpp"

namespace morva {

// Every trailing slash is dropped first, so "x//" gives "x/latest/win"; an empty base gives
// "/latest/win".
SourceEndpoints source_endpoints(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const std::string b(base);
  return SourceEndpoints{
      .manifest = b + "/latest/manifest",
      .checksums = b + "/latest/checksums",
      .win = b + "/latest/win",
      .win_x64 = b + "/latest/win-x64",
      .win_arm64 = b + "/latest/win-arm64",
      .win_unpacked = b + "/latest/win-unpacked",
      .mac_arm64 = b + "/latest/mac-arm64",
      .mac_intel = b + "/latest/mac-intel",
  };
}

}  // namespace morva
