#include "engines/win/reports.hpp"

namespace morva_win_engine {

namespace json = morva::json;

namespace {

using morva::json::text_or_null;
using morva::json::texts;

template <class T>
json::Json record_or_null(const std::optional<T>& value) {
  return value ? to_json(*value) : json::Json(nullptr);
}

}  // namespace

std::string_view to_string(CapabilityState state) {
  switch (state) {
    case CapabilityState::Available: return "available";
    case CapabilityState::Unavailable: return "unavailable";
    case CapabilityState::Unknown: return "unknown";
  }
  return "unknown";
}

std::string_view to_string(CapabilityRecommendation recommendation) {
  return recommendation == CapabilityRecommendation::MsixPreferred ? "msix-preferred" : "portable-fallback";
}

json::Json to_json(const InstalledWindowsMorva& installed) { return installed.to_json(); }

json::Json to_json(const MsixSideloadReport& report) {
  json::Json out = json::Json::object();
  out["success"] = report.success;
  out["message"] = report.message;
  out["installed"] = record_or_null(report.installed);
  out["fallbackRecommended"] = report.fallback_recommended;
  out["rawError"] = text_or_null(report.raw_error);
  return out;
}

json::Json to_json(const MsixRemoveReport& report) {
  json::Json out = json::Json::object();
  out["success"] = report.success;
  out["message"] = report.message;
  out["rawError"] = text_or_null(report.raw_error);
  out["notes"] = texts(report.notes);
  return out;
}

json::Json to_json(const MsixHealthReport& report) {
  json::Json out = json::Json::object();
  out["healthy"] = report.healthy;
  out["verified"] = report.verified;
  out["packageRegistered"] = report.package_registered;
  out["status"] = report.status;
  out["statusOk"] = report.status_ok;
  out["aumidResolved"] = report.aumid_resolved;
  out["missingDependencies"] = texts(report.missing_dependencies);
  out["activationOk"] = report.activation_ok;
  out["failureKind"] = report.failure_kind;
  out["reason"] = report.reason;
  return out;
}

json::Json to_json(const PortableInstallReport& report) {
  json::Json out = json::Json::object();
  out["success"] = report.success;
  out["installRoot"] = report.install_root;
  out["executablePath"] = text_or_null(report.executable_path);
  out["version"] = report.version;
  out["backupPath"] = text_or_null(report.backup_path);
  out["shortcutCreated"] = report.shortcut_created;
  out["uninstallEntryCreated"] = report.uninstall_entry_created;
  out["relaunched"] = report.relaunched;
  out["message"] = report.message;
  out["notes"] = texts(report.notes);
  return out;
}

json::Json to_json(const PortableUninstallReport& report) {
  json::Json out = json::Json::object();
  out["success"] = report.success;
  out["partial"] = report.partial;
  out["installRoot"] = report.install_root;
  out["removedFiles"] = report.removed_files;
  out["removedShortcut"] = report.removed_shortcut;
  out["removedUninstallEntry"] = report.removed_uninstall_entry;
  out["purgedUserData"] = report.purged_user_data;
  out["message"] = report.message;
  out["notes"] = texts(report.notes);
  return out;
}

json::Json to_json(const CapabilityCheck& check) {
  json::Json out = json::Json::object();
  out["state"] = std::string(to_string(check.state));
  out["detail"] = check.detail;
  return out;
}

json::Json to_json(const WindowsCapabilityReport& report) {
  json::Json out = json::Json::object();
  out["addAppxPackage"] = to_json(report.add_appx_package);
  out["appxService"] = to_json(report.appx_service);
  out["sideloadPolicy"] = to_json(report.sideload_policy);
  out["appInstaller"] = to_json(report.app_installer);
  out["msixDeployment"] = to_json(report.msix_deployment);
  out["meteredNetwork"] = to_json(report.metered_network);
  out["recommendation"] = std::string(to_string(report.recommendation));
  out["notes"] = texts(report.notes);
  return out;
}

json::Json to_json(const AuthenticodeReport& report) {
  json::Json out = json::Json::object();
  out["trusted"] = report.trusted;
  out["publisherIsTavren"] = report.publisher_is_tavren;
  out["status"] = report.status;
  out["statusMessage"] = report.status_message;
  out["subject"] = report.subject;
  out["issuer"] = report.issuer;
  out["thumbprint"] = report.thumbprint;
  return out;
}

json::Json to_json(const MsixIdentityReport& report) {
  json::Json out = json::Json::object();
  out["name"] = report.name;
  out["publisher"] = report.publisher;
  out["version"] = report.version;
  out["processorArchitecture"] = report.processor_architecture;
  out["resourceId"] = text_or_null(report.resource_id);
  return out;
}

}  // namespace morva_win_engine
