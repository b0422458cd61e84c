#pragma once
// The reports of the engine's install, removal, health and capability
// operations, and of the package checks, with their JSON forms: every key is
// always written, an absent value as null, in the order of the members.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "engines/win/installed.hpp"

namespace morva_win_engine {

struct MsixSideloadReport {
  bool success = false;
  std::string message;
  std::optional<InstalledWindowsMorva> installed;
  bool fallback_recommended = false;
  std::optional<std::string> raw_error;

  bool operator==(const MsixSideloadReport&) const = default;
};

struct MsixRemoveReport {
  bool success = false;
  std::string message;
  std::optional<std::string> raw_error;
  std::vector<std::string> notes;

  bool operator==(const MsixRemoveReport&) const = default;
};

struct MsixHealthReport {
  bool healthy = false;
  bool verified = false;
  bool package_registered = false;
  std::string status;
  bool status_ok = false;
  bool aumid_resolved = false;
  std::vector<std::string> missing_dependencies;
  bool activation_ok = false;
  std::string failure_kind;
  std::string reason;

  bool operator==(const MsixHealthReport&) const = default;
};

struct PortableInstallReport {
  bool success = false;
  std::string install_root;
  std::optional<std::string> executable_path;
  std::string version;
  std::optional<std::string> backup_path;
  bool shortcut_created = false;
  bool uninstall_entry_created = false;
  bool relaunched = false;
  std::string message;
  std::vector<std::string> notes;

  bool operator==(const PortableInstallReport&) const = default;
};

inline constexpr std::string_view kPortableCleanupCompleted = "Portable metadata cleanup completed.";
inline constexpr std::string_view kPortableCleanupCompletedWithWarnings =
    "Portable metadata cleanup completed with warnings.";

struct PortableUninstallReport {
  bool success = false;
  // True when one of the notes says a cleanup failed.
  bool partial = false;
  std::string install_root;
  bool removed_files = false;
  bool removed_shortcut = false;
  bool removed_uninstall_entry = false;
  bool purged_user_data = false;
  std::string message;
  std::vector<std::string> notes;

  bool operator==(const PortableUninstallReport&) const = default;
};

enum class CapabilityState { Available, Unavailable, Unknown };
// "available", "unavailable", "unknown".
std::string_view to_string(CapabilityState state);

struct CapabilityCheck {
  CapabilityState state = CapabilityState::Unknown;
  std::string detail;

  bool operator==(const CapabilityCheck&) const = default;
};

enum class CapabilityRecommendation { MsixPreferred, PortableFallback };
// "msix-preferred", "portable-fallback".
std::string_view to_string(CapabilityRecommendation recommendation);

struct WindowsCapabilityReport {
  CapabilityCheck add_appx_package;
  CapabilityCheck appx_service;
  CapabilityCheck sideload_policy;
  CapabilityCheck app_installer;
  CapabilityCheck msix_deployment;
  CapabilityCheck metered_network;
  CapabilityRecommendation recommendation = CapabilityRecommendation::PortableFallback;
  std::vector<std::string> notes;

  bool operator==(const WindowsCapabilityReport&) const = default;
};

struct AuthenticodeReport {
  bool trusted = false;
  bool publisher_is_tavren = false;
  std::string status;
  std::string status_message;
  std::string subject;
  std::string issuer;
  std::string thumbprint;

  bool operator==(const AuthenticodeReport&) const = default;
};

struct MsixIdentityReport {
  std::string name;
  std::string publisher;
  std::string version;
  std::string processor_architecture;
  std::optional<std::string> resource_id;

  bool operator==(const MsixIdentityReport&) const = default;
};

morva::json::Json to_json(const InstalledWindowsMorva& installed);
morva::json::Json to_json(const MsixSideloadReport& report);
morva::json::Json to_json(const MsixRemoveReport& report);
morva::json::Json to_json(const MsixHealthReport& report);
morva::json::Json to_json(const PortableInstallReport& report);
morva::json::Json to_json(const PortableUninstallReport& report);
morva::json::Json to_json(const CapabilityCheck& check);
morva::json::Json to_json(const WindowsCapabilityReport& report);
morva::json::Json to_json(const AuthenticodeReport& report);
morva::json::Json to_json(const MsixIdentityReport& report);

}  // namespace morva_win_engine
