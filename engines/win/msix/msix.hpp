#pragma once
// The MSIX package's AppxManifest.xml: the package identity, its declared
// package dependencies and its entry executable; identity validation and
// the package moniker (the package's full name).
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "engines/win/error.hpp"

namespace morva_win_engine {

using morva::Expected;

inline constexpr std::string_view kMorvaIdentityName = "Tavren.Morva";
inline constexpr std::string_view kMorvaPublisherId = "m7r2kq0vx9h3t";
// The largest AppxManifest.xml read from a package (decompressed).
inline constexpr size_t kMaxAppxManifestBytes = 16 * 1024 * 1024;

struct MsixManifestInfo {
  std::string name;
  std::string publisher;
  std::string version;
  std::string processor_architecture;
  std::optional<std::string> resource_id;  // trimmed; absent when blank

  bool operator==(const MsixManifestInfo&) const = default;
  // resourceId only when present.
  static constexpr auto fields =
      std::tuple{morva::json::field("name", &MsixManifestInfo::name),
                 morva::json::field("publisher", &MsixManifestInfo::publisher),
                 morva::json::field("version", &MsixManifestInfo::version),
                 morva::json::field("processorArchitecture", &MsixManifestInfo::processor_architecture),
                 morva::json::omitted_field("resourceId", &MsixManifestInfo::resource_id)};
};

struct MsixPackageDependency {
  std::string name;  // trimmed, never empty
  std::optional<std::string> publisher;
  std::optional<std::string> min_version;
  std::optional<std::string> processor_architecture;

  bool operator==(const MsixPackageDependency&) const = default;
};

// From a package file (a zip archive with AppxManifest.xml at its root).
Expected<MsixManifestInfo, EngineError> read_msix_manifest(const std::string& path);
Expected<std::vector<MsixPackageDependency>, EngineError> read_msix_dependencies(const std::string& path);

// From the text of an AppxManifest.xml.
Expected<MsixManifestInfo, EngineError> parse_msix_identity(std::string_view xml);
Expected<std::vector<MsixPackageDependency>, EngineError> parse_package_dependencies(std::string_view xml);
// The first Application's Executable; nothing when there is none or the
// text is not XML.
std::optional<std::string> manifest_entry_executable(std::string_view xml);

// Whether the name starts with a framework prefix (Microsoft.VCLibs.,
// Microsoft.WindowsAppRuntime., Microsoft.UI.Xaml., Microsoft.NET.Native.),
// ASCII case ignored.
bool is_framework_dependency(std::string_view name);

// The package is the managed app, of exactly the expected version, and of
// an architecture the expected one accepts (when one is given).
Expected<void, EngineError> validate_msix_identity(const MsixManifestInfo& info, std::string_view expected_version,
                                                   std::optional<std::string_view> expected_arch);

// name_version_arch_resourceid_publisherid, after checking each part.
Expected<std::string, EngineError> expected_package_moniker(const MsixManifestInfo& info);

}  // namespace morva_win_engine
