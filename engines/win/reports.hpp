/*
 * Carries results as plain values whose `fields` tuples tie members to JSON keys. A report starts
 * from defaults that claim no success, and the operation that fills it sets what it has
 * established; parse_script_report goes the other way and builds a report from a script's text.
 * The kind of field follows the member: nullable_field goes with the optional ones,
 * defaulted_field with one whose key may be missing, field with the rest. Nothing here checks that
 * members agree with each other, so flags, message and notes must be kept consistent by the code
 * that sets them.
 */
#pragma once
// The reports of the engine's install, removal, health and capability
// operations, and of the package checks, with their JSON forms: every key is
// always written, an absent value as null, in the order of the members.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "engines/win/msix/installed.hpp"

namespace morva_win_engine {

// Until it is filled in, this reads as a failed sideload that recommends nothing: success and
// fallback_recommended are independent flags, and setting one leaves the other as it was.
struct MsixSideloadReport {
  bool success = false;
  std::string message;
  // Absent is distinct from an InstalledWindowsMorva with empty texts: it is written as null, not
  // as an object.
  std::optional<InstalledWindowsMorva> installed;
  bool fallback_recommended = false;
  std::optional<std::string> raw_error;

  // Compares the wording of message and raw_error too, so two failures with the same flags but
  // different texts are unequal.
  bool operator==(const MsixSideloadReport&) const = default;
  static constexpr std::string_view record_name = "MsixSideloadReport";
  // The tuple's order is part of the format, since an array answer is matched by position. A new
  // member belongs at the end; put in the middle, it would shift the meaning of the values after
  // it.
  static constexpr auto fields =
      std::tuple{morva::json::field("success", &MsixSideloadReport::success),
                 morva::json::field("message", &MsixSideloadReport::message),
                 morva::json::nullable_field("installed", &MsixSideloadReport::installed),
                 morva::json::field("fallbackRecommended", &MsixSideloadReport::fallback_recommended),
                 morva::json::nullable_field("rawError", &MsixSideloadReport::raw_error)};
};

// notes is the one defaulted field here. The array [true, "done", null] therefore reads as
// success, message "done", no raw error and an empty notes list.
struct MsixRemoveReport {
  bool success = false;
  std::string message;
  std::optional<std::string> raw_error;
  std::vector<std::string> notes;

  bool operator==(const MsixRemoveReport&) const = default;
  static constexpr std::string_view record_name = "MsixRemoveReport";
  // A script's answer without notes has none.
  static constexpr auto fields = std::tuple{morva::json::field("success", &MsixRemoveReport::success),
                                            morva::json::field("message", &MsixRemoveReport::message),
                                            morva::json::nullable_field("rawError", &MsixRemoveReport::raw_error),
                                            morva::json::defaulted_field("notes", &MsixRemoveReport::notes)};
};

// No member is optional, so status, failure_kind and reason are empty texts, not null, when there
// is nothing to say. The flags are stored separately and healthy is not computed from them: code
// that changes one of the partial results has to settle healthy itself.
struct MsixHealthReport {
  bool healthy = false;
  bool verified = false;
  bool package_registered = false;
  std::string status;
  bool status_ok = false;
  bool aumid_resolved = false;
  // Empty both when nothing is missing and when the list was never filled; the list alone does not
  // tell the two apart.
  std::vector<std::string> missing_dependencies;
  bool activation_ok = false;
  std::string failure_kind;
  std::string reason;

  bool operator==(const MsixHealthReport&) const = default;
  static constexpr auto fields =
      std::tuple{morva::json::field("healthy", &MsixHealthReport::healthy),
                 morva::json::field("verified", &MsixHealthReport::verified),
                 morva::json::field("packageRegistered", &MsixHealthReport::package_registered),
                 morva::json::field("status", &MsixHealthReport::status),
                 morva::json::field("statusOk", &MsixHealthReport::status_ok),
                 morva::json::field("aumidResolved", &MsixHealthReport::aumid_resolved),
                 morva::json::field("missingDependencies", &MsixHealthReport::missing_dependencies),
                 morva::json::field("activationOk", &MsixHealthReport::activation_ok),
                 morva::json::field("failureKind", &MsixHealthReport::failure_kind),
                 morva::json::field("reason", &MsixHealthReport::reason)};
};

// The three flags for shortcut, uninstall entry and relaunch are separate from success, so an
// install can be reported as successful with one of them still false.
struct PortableInstallReport {
  bool success = false;
  std::string install_root;
  // Optional, unlike install_root and version: a report without an executable says null, where
  // those two would say "".
  std::optional<std::string> executable_path;
  std::string version;
  // Null when no backup path is reported, so a reader must test for it before using it as a place
  // to restore from.
  std::optional<std::string> backup_path;
  bool shortcut_created = false;
  bool uninstall_entry_created = false;
  bool relaunched = false;
  std::string message;
  std::vector<std::string> notes;

  bool operator==(const PortableInstallReport&) const = default;
  static constexpr auto fields =
      std::tuple{morva::json::field("success", &PortableInstallReport::success),
                 morva::json::field("installRoot", &PortableInstallReport::install_root),
                 morva::json::nullable_field("executablePath", &PortableInstallReport::executable_path),
                 morva::json::field("version", &PortableInstallReport::version),
                 morva::json::nullable_field("backupPath", &PortableInstallReport::backup_path),
                 morva::json::field("shortcutCreated", &PortableInstallReport::shortcut_created),
                 morva::json::field("uninstallEntryCreated", &PortableInstallReport::uninstall_entry_created),
                 morva::json::field("relaunched", &PortableInstallReport::relaunched),
                 morva::json::field("message", &PortableInstallReport::message),
                 morva::json::field("notes", &PortableInstallReport::notes)};
};

// Both texts begin with "Portable metadata cleanup completed" and part only after it, so a check
// for that prefix matches either; compare the whole text to tell them apart.
inline constexpr std::string_view kPortableCleanupCompleted = "Portable metadata cleanup completed.";
inline constexpr std::string_view kPortableCleanupCompletedWithWarnings =
    "Portable metadata cleanup completed with warnings.";

// success and partial are independent, which lets a removal count as done while some of its
// cleanup failed. partial is not derived from notes: code that adds a note about a failed cleanup
// must set the flag as well.
struct PortableUninstallReport {
  bool success = false;
  // True when one of the notes says a cleanup failed.
  bool partial = false;
  std::string install_root;
  // This and the three flags below start false, so a step that was skipped and a step that failed
  // look the same here; notes is the place for the difference.
  bool removed_files = false;
  bool removed_shortcut = false;
  bool removed_uninstall_entry = false;
  bool purged_user_data = false;
  std::string message;
  std::vector<std::string> notes;

  bool operator==(const PortableUninstallReport&) const = default;
  static constexpr auto fields =
      std::tuple{morva::json::field("success", &PortableUninstallReport::success),
                 morva::json::field("partial", &PortableUninstallReport::partial),
                 morva::json::field("installRoot", &PortableUninstallReport::install_root),
                 morva::json::field("removedFiles", &PortableUninstallReport::removed_files),
                 morva::json::field("removedShortcut", &PortableUninstallReport::removed_shortcut),
                 morva::json::field("removedUninstallEntry", &PortableUninstallReport::removed_uninstall_entry),
                 morva::json::field("purgedUserData", &PortableUninstallReport::purged_user_data),
                 morva::json::field("message", &PortableUninstallReport::message),
                 morva::json::field("notes", &PortableUninstallReport::notes)};
};

// A new enumerator needs its own case in to_string, which otherwise falls through to "unknown".
enum class CapabilityState { Available, Unavailable, Unknown };
// "available", "unavailable", "unknown".
std::string_view to_string(CapabilityState state);

// Starts as Unknown with an empty detail, so a check that never ran claims neither presence nor
// absence.
struct CapabilityCheck {
  CapabilityState state = CapabilityState::Unknown;
  std::string detail;

  bool operator==(const CapabilityCheck&) const = default;
  static constexpr auto fields = std::tuple{morva::json::field("state", &CapabilityCheck::state),
                                            morva::json::field("detail", &CapabilityCheck::detail)};
};

// to_string tests for MsixPreferred alone and answers "portable-fallback" for everything else; a
// third enumerator would silently get that text until the function is extended.
enum class CapabilityRecommendation { MsixPreferred, PortableFallback };
// "msix-preferred", "portable-fallback".
std::string_view to_string(CapabilityRecommendation recommendation);

// Six independent checks and one conclusion. The conclusion is stored, not computed: changing a
// check afterwards does not update recommendation.
struct WindowsCapabilityReport {
  CapabilityCheck add_appx_package;
  CapabilityCheck appx_service;
  CapabilityCheck sideload_policy;
  CapabilityCheck app_installer;
  CapabilityCheck msix_deployment;
  CapabilityCheck metered_network;
  // The default matches checks that are all still Unknown: MSIX is recommended only once code says
  // so explicitly.
  CapabilityRecommendation recommendation = CapabilityRecommendation::PortableFallback;
  std::vector<std::string> notes;

  bool operator==(const WindowsCapabilityReport&) const = default;
  static constexpr auto fields =
      std::tuple{morva::json::field("addAppxPackage", &WindowsCapabilityReport::add_appx_package),
                 morva::json::field("appxService", &WindowsCapabilityReport::appx_service),
                 morva::json::field("sideloadPolicy", &WindowsCapabilityReport::sideload_policy),
                 morva::json::field("appInstaller", &WindowsCapabilityReport::app_installer),
                 morva::json::field("msixDeployment", &WindowsCapabilityReport::msix_deployment),
                 morva::json::field("meteredNetwork", &WindowsCapabilityReport::metered_network),
                 morva::json::field("recommendation", &WindowsCapabilityReport::recommendation),
                 morva::json::field("notes", &WindowsCapabilityReport::notes)};
};

// trusted and publisher_is_tavren answer separate questions, and one can be true without the
// other. Both start false, so an unfilled report vouches for nothing; code that needs both has to
// test both.
struct AuthenticodeReport {
  bool trusted = false;
  bool publisher_is_tavren = false;
  std::string status;
  std::string status_message;
  std::string subject;
  std::string issuer;
  std::string thumbprint;

  bool operator==(const AuthenticodeReport&) const = default;
  static constexpr auto fields =
      std::tuple{morva::json::field("trusted", &AuthenticodeReport::trusted),
                 morva::json::field("publisherIsTavren", &AuthenticodeReport::publisher_is_tavren),
                 morva::json::field("status", &AuthenticodeReport::status),
                 morva::json::field("statusMessage", &AuthenticodeReport::status_message),
                 morva::json::field("subject", &AuthenticodeReport::subject),
                 morva::json::field("issuer", &AuthenticodeReport::issuer),
                 morva::json::field("thumbprint", &AuthenticodeReport::thumbprint)};
};

// The four plain members are written as "" when unset. Only resource_id can be null, which keeps
// an identity without a resource id distinct from one whose id is empty.
struct MsixIdentityReport {
  std::string name;
  std::string publisher;
  std::string version;
  std::string processor_architecture;
  std::optional<std::string> resource_id;

  bool operator==(const MsixIdentityReport&) const = default;
  static constexpr auto fields =
      std::tuple{morva::json::field("name", &MsixIdentityReport::name),
                 morva::json::field("publisher", &MsixIdentityReport::publisher),
                 morva::json::field("version", &MsixIdentityReport::version),
                 morva::json::field("processorArchitecture", &MsixIdentityReport::processor_architecture),
                 morva::json::nullable_field("resourceId", &MsixIdentityReport::resource_id)};
};

// A script's answer: one JSON document, an object or an array of the
// leading members in their order (the others missing); unknown keys are
// ignored.
template <class Report>
morva::Expected<Report, std::string> parse_script_report(std::string_view text) {
  // The text has to be JSON as a whole; a parse failure returns the parser's own message
  // unchanged, so callers add the context.
  auto document = morva::json::parse(text);
  if (!document) return std::unexpected(document.error());
  // LeadingMembers permits an array shorter than the tuple. For CapabilityCheck, position 0 is
  // state and position 1 is detail, whatever the keys are called.
  return morva::json::from_json_or_array<Report>(*document, morva::json::ArrayLength::LeadingMembers);
}

}  // namespace morva_win_engine
