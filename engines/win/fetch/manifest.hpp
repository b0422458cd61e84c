#pragma once
// The release source's mirror manifest ("latest/manifest"): the Windows
// package it names for this host's processor architecture, with every field
// resolved through its fallbacks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "engines/win/error.hpp"

namespace morva_win_engine {

using morva::Expected;

// The release the manifest names, as a plan shows it: members in the order
// of their JSON keys, every key written, null for absent values.
struct WinReleaseInfo {
  std::string version;  // the managed app's own version
  std::string package_version;
  std::optional<std::string> released_at;
  std::string package_moniker;
  std::optional<std::string> architecture;
  std::optional<uint64_t> content_length;
  std::optional<std::string> etag;
  std::optional<std::string> store_product_id;
  std::optional<std::string> package_identity;

  bool operator==(const WinReleaseInfo&) const = default;
  static constexpr auto fields =
      std::tuple{morva::json::field("version", &WinReleaseInfo::version),
                 morva::json::field("packageVersion", &WinReleaseInfo::package_version),
                 morva::json::nullable_field("releasedAt", &WinReleaseInfo::released_at),
                 morva::json::field("packageMoniker", &WinReleaseInfo::package_moniker),
                 morva::json::nullable_field("architecture", &WinReleaseInfo::architecture),
                 morva::json::nullable_field("contentLength", &WinReleaseInfo::content_length),
                 morva::json::nullable_field("etag", &WinReleaseInfo::etag),
                 morva::json::nullable_field("storeProductId", &WinReleaseInfo::store_product_id),
                 morva::json::nullable_field("packageIdentity", &WinReleaseInfo::package_identity)};
};

// The package chosen for this host: its release, written as the release is.
struct SelectedWindowsPackage : WinReleaseInfo {
  // "x64" or "arm64" when an architecture entry was chosen; never written.
  std::optional<std::string> matched_architecture;

  bool operator==(const SelectedWindowsPackage&) const = default;
};

// "x64" for x64, amd64, x86_64; "arm64" for arm64, aarch64 (surrounding
// white space and ASCII case ignored); nothing for anything else.
std::optional<std::string> normalize_architecture(std::string_view text);

// The host's processor architecture, "x64" or "arm64": the native machine
// when the system tells it (an emulated x64 process on arm64 says arm64),
// otherwise PROCESSOR_ARCHITEW6432, else PROCESSOR_ARCHITECTURE.
std::string host_architecture();
// The same rule with the native machine type given (0x8664 for x64, 0xAA64
// for arm64; none when the system did not say).
std::string host_architecture_for(std::optional<uint16_t> native_machine);

// Reads the manifest for the host's architecture.
Expected<SelectedWindowsPackage, EngineError> parse_windows_manifest(std::string_view text);

// Reads the manifest for `architecture` ("x64" when absent or unknown).
Expected<SelectedWindowsPackage, EngineError> parse_windows_manifest_for_arch(
    std::string_view text, std::optional<std::string_view> architecture);

}  // namespace morva_win_engine
