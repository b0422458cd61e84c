#pragma once
// One detected Windows copy of the managed app: the MSIX registration or a
// portable copy in the install root. Finding it is the job of the system
// layer; this header is the record and its JSON form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/expected.hpp"
#include "base/json.hpp"

namespace morva_win_engine {

using morva::Expected;

inline constexpr const char* kSourceMsix = "msix";
inline constexpr const char* kSourcePortable = "portable";

// Members in the order of their JSON keys.
struct InstalledWindowsMorva {
  // The install folder: the package's install location for MSIX, the install
  // root as the caller gave it for a portable copy.
  std::string path;
  std::string version;  // dotted a.b.c.d
  // The processor architecture from a portable copy's package identity.
  std::optional<std::string> arch;
  std::string source;  // "msix" or "portable"
  std::optional<std::string> package_family_name;
  // Last-modified time in whole seconds since the Unix epoch.
  std::optional<uint64_t> installed_at;

  bool operator==(const InstalledWindowsMorva&) const = default;

  // Required: path, version, source (the first missing one is named);
  // optional values may be missing or null; unknown keys are skipped.
  static Expected<InstalledWindowsMorva, std::string> from_json(const morva::json::Json& value);

  static constexpr std::string_view record_name = "InstalledWindowsMorva";
  static constexpr auto fields =
      std::tuple{morva::json::field("path", &InstalledWindowsMorva::path),
                 morva::json::field("version", &InstalledWindowsMorva::version),
                 morva::json::nullable_field("arch", &InstalledWindowsMorva::arch),
                 morva::json::field("source", &InstalledWindowsMorva::source),
                 morva::json::nullable_field("packageFamilyName", &InstalledWindowsMorva::package_family_name),
                 morva::json::nullable_field("installedAt", &InstalledWindowsMorva::installed_at)};
};

}  // namespace morva_win_engine
