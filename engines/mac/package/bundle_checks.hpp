#pragma once
// The checks of an unpacked package (a mounted disk image, an unpacked
// archive) before anything is copied: exactly one genuine bundle of the
// managed app at its top, and a bundle of bounded size. Neither changes the
// disk.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engines/common/zip_limits.hpp"
#include "engines/mac/package/package_error.hpp"

namespace morva_mac_engine {

// At most this many directory entries below a bundle, and this many bytes
// of files (8 GiB).
inline constexpr uint64_t kMaxBundleEntries = morva_engine::kMaxZipEntries;
inline constexpr uint64_t kMaxUnpackedBytes = morva_engine::kMaxZipUnpackedBytes;

// The bundle's CFBundleIdentifier (read_bundle_identifier on macOS).
using BundleIdentifierReader = std::function<std::optional<std::string>(std::string_view app)>;

// The one ".app" folder directly in `root` (root joined with its name, not
// resolved), which must lie in the resolved root and carry the managed
// app's identifier. A top-level ".app" that is a link is refused at once;
// other names and plain files named like an app are ignored.
Expected<std::filesystem::path, PackageError> verify_full_update_bundle(const std::filesystem::path& root,
                                                                        const BundleIdentifierReader& read_identifier);

// The bytes of the regular files below the bundle folder, which must be a
// folder and not a link, walked without following links: at most 200000
// entries and 8 GiB, and neither no entry nor no byte. `label` ("DMG 应用",
// "ZIP 应用") names the package in the texts.
Expected<uint64_t, PackageError> measure_app_tree(const std::filesystem::path& bundle, std::string_view label);

}  // namespace morva_mac_engine
