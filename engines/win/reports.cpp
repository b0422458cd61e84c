#include "engines/win/reports.hpp"

namespace morva_win_engine {

namespace json = morva::json;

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

json::Json to_json(const MsixSideloadReport& report) { return json::to_json(report); }

json::Json to_json(const MsixRemoveReport& report) { return json::to_json(report); }

json::Json to_json(const MsixHealthReport& report) { return json::to_json(report); }

json::Json to_json(const PortableInstallReport& report) { return json::to_json(report); }

json::Json to_json(const PortableUninstallReport& report) { return json::to_json(report); }

json::Json to_json(const CapabilityCheck& check) { return json::to_json(check); }

json::Json to_json(const WindowsCapabilityReport& report) { return json::to_json(report); }

json::Json to_json(const AuthenticodeReport& report) { return json::to_json(report); }

json::Json to_json(const MsixIdentityReport& report) { return json::to_json(report); }

}  // namespace morva_win_engine
