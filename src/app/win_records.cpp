/*
 * Turns the records of the Windows install, update and uninstall commands and of the historical
 * catalog into JSON objects for the interface. A command result converts its nested records
 * through further to_json overloads, lists go through records or texts, and enums become fixed
 * strings through to_string. Absent optionals are written as null instead of being dropped, so a
 * reader finds the same keys whatever happened. The functions share no state and can be called in
 * any order.
 */
#include "src/app/win_records.hpp"

namespace morva {
namespace {

using morva::json::text_or_null;
using morva::json::texts;

// Tests whether a count is present, not its value: a present 0 is written as 0, and only an absent
// count becomes null. Both arms are spelled as Json because the conditional operator needs one
// common type.
json::Json count_or_null(const std::optional<uint64_t>& count) {
  return count ? json::Json(*count) : json::Json(nullptr);
}

// The to_json overload is picked by the element type, so a new list type only needs its own
// to_json declared.
template <class T>
json::Json records(const std::vector<T>& list) {
  // Starting from array() keeps an empty list an empty array, since the loop then adds nothing.
  json::Json out = json::Json::array();
  for (const T& item : list) out.push_back(to_json(item));
  return out;
}

}  // namespace

std::string_view to_string(WinInstallRoute route) {
  // There is no default case, so a compiler with switch warnings on can point out a newly added
  // route. The return after the switch covers values outside the enumerators.
  switch (route) {
    case WinInstallRoute::None: return "none";
    case WinInstallRoute::MsixSideload: return "msix-sideload";
    case WinInstallRoute::PortableFallback: return "portable-fallback";
    case WinInstallRoute::PortableFallbackAfterMsixFailure: return "portable-fallback-after-msix-failure";
    case WinInstallRoute::PortableFallbackAfterMsixUnhealthy: return "portable-fallback-after-msix-unhealthy";
    case WinInstallRoute::PortableFallbackMissingFramework: return "portable-fallback-missing-framework";
  }
  return "none";
}

// Only Windows is tested, so a platform added to the enum would be written as "macos" until this
// line changes.
std::string_view to_string(PackagePlatform platform) { return platform == PackagePlatform::Windows ? "windows" : "macos"; }

std::string_view to_string(PackageArchitecture architecture) {
  return architecture == PackageArchitecture::X64 ? "x64" : "arm64";
}

json::Json to_json(const WinReleaseInfo& release) {
  json::Json out = json::Json::object();
  // Plain string members are written as they stand, so an empty version appears as "" and not as
  // null; only the optional members can turn into null.
  out["version"] = release.version;
  out["packageVersion"] = release.package_version;
  out["releasedAt"] = text_or_null(release.released_at);
  out["packageMoniker"] = release.package_moniker;
  out["architecture"] = text_or_null(release.architecture);
  out["contentLength"] = count_or_null(release.content_length);
  out["etag"] = text_or_null(release.etag);
  out["storeProductId"] = text_or_null(release.store_product_id);
  out["packageIdentity"] = text_or_null(release.package_identity);
  return out;
}

json::Json to_json(const WinStageResult& stage) {
  json::Json out = json::Json::object();
  out["upToDate"] = stage.up_to_date;
  // The route is free text here, copied unchanged, unlike the enum that WinPerformResult converts
  // through to_string.
  out["route"] = stage.route;
  out["latestVersion"] = stage.latest_version;
  out["packageMoniker"] = stage.package_moniker;
  // This size is not optional, so an unset one is written as 0, whereas the plan of the engine
  // writes null for an unknown size.
  out["downloadSize"] = stage.download_size;
  out["stagedPath"] = text_or_null(stage.staged_path);
  out["sha256"] = stage.sha256;
  out["hashVerified"] = stage.hash_verified;
  out["authenticode"] = to_json_or_null(stage.authenticode);
  out["identity"] = to_json_or_null(stage.identity);
  out["identityVerified"] = stage.identity_verified;
  out["installReady"] = stage.install_ready;
  out["portableFallbackReady"] = stage.portable_fallback_ready;
  out["notes"] = texts(stage.notes);
  return out;
}

json::Json to_json(const WinPlanResponse& response) {
  json::Json out = json::Json::object();
  out["manifestUrl"] = response.manifest_url;
  out["checksumsUrl"] = response.checksums_url;
  out["packageUrl"] = response.package_url;
  out["release"] = to_json(response.release);
  out["installed"] = to_json_or_null(response.installed);
  out["capabilities"] = to_json(response.capabilities);
  // This overload lives in morva_win_engine and is found through the namespace of its argument
  // type.
  out["plan"] = to_json(response.plan);
  return out;
}

json::Json to_json(const WinAutoStageResult& result) {
  json::Json out = json::Json::object();
  out["enabled"] = result.enabled;
  out["allowMetered"] = result.allow_metered;
  out["attempted"] = result.attempted;
  out["skipped"] = result.skipped;
  out["reason"] = result.reason;
  // A run that stopped before staging leaves this optional empty; the key is still written, with
  // null.
  out["stage"] = to_json_or_null(result.stage);
  out["capabilities"] = to_json_or_null(result.capabilities);
  out["notes"] = texts(result.notes);
  return out;
}

json::Json to_json(const WinPerformResult& result) {
  json::Json out = json::Json::object();
  out["success"] = result.success;
  out["action"] = std::string(to_string(result.action));
  out["message"] = result.message;
  // The stage is a plain member, so it is always an object: a result that never filled it shows
  // the defaults, such as upToDate false and downloadSize 0, not null.
  out["stage"] = to_json(result.stage);
  out["sideload"] = to_json_or_null(result.sideload);
  out["portable"] = to_json_or_null(result.portable);
  out["msixHealth"] = to_json_or_null(result.msix_health);
  out["installed"] = to_json_or_null(result.installed);
  out["fallbackAvailable"] = result.fallback_available;
  out["fallbackAttempted"] = result.fallback_attempted;
  out["notes"] = texts(result.notes);
  out["outcome"] = to_json(result.outcome);
  return out;
}

json::Json to_json(const WinUninstallResult& result) {
  json::Json out = json::Json::object();
  out["success"] = result.success;
  out["action"] = result.action;
  out["message"] = result.message;
  out["installedBefore"] = to_json_or_null(result.installed_before);
  out["msix"] = to_json_or_null(result.msix);
  out["portable"] = to_json_or_null(result.portable);
  out["purgedUserData"] = result.purged_user_data;
  out["notes"] = texts(result.notes);
  out["outcome"] = to_json(result.outcome);
  return out;
}

json::Json to_json(const HistoricalAsset& asset) {
  json::Json out = json::Json::object();
  out["name"] = asset.name;
  out["size"] = asset.size;
  // Assets use ReleaseArch, a different type from the PackageArchitecture of the catalog, so
  // another to_string overload supplies this text.
  out["architecture"] = std::string(to_string(asset.architecture));
  out["format"] = std::string(to_string(asset.format));
  out["packageVersion"] = text_or_null(asset.package_version);
  return out;
}

json::Json to_json(const HistoricalRelease& release) {
  json::Json out = json::Json::object();
  out["tag"] = release.tag;
  out["version"] = release.version;
  out["publishedAt"] = text_or_null(release.published_at);
  out["assets"] = records(release.assets);
  return out;
}

json::Json to_json(const HistoricalCatalog& catalog) {
  json::Json out = json::Json::object();
  out["repository"] = catalog.repository;
  out["platform"] = std::string(to_string(catalog.platform));
  out["architecture"] = std::string(to_string(catalog.architecture));
  // Nesting comes from records calling back into to_json: each release is converted here, and its
  // own assets are converted inside that call.
  out["releases"] = records(catalog.releases);
  return out;
}

json::Json to_json(const WinStatusResponse& response) { return response.to_json(); }

// Gives the member conversion the same free-function form as the other records, which the perform
// and uninstall results rely on for their outcome key.
json::Json to_json(const AncillaryOutcome& outcome) { return outcome.to_json(); }

bool has_failed_ancillary_step(const AncillaryOutcome& outcome) {
  // The states are compared as exact text. With primary_ok true, provenance "failed" and any
  // cleanup state, the result is true; with primary_ok false it is false even if both are
  // "failed".
  return outcome.primary_ok && (outcome.provenance.state == "failed" || outcome.cleanup.state == "failed");
}

}  // namespace morva

namespace morva_win_engine {

morva::json::Json to_json(const WinUpdatePlan& plan) {
  using morva::json::Json;
  Json out = Json::object();
  out["upToDate"] = plan.up_to_date;
  // The helpers of namespace morva are not found by bare name in this namespace, so the choice
  // between value and null is written out.
  out["currentVersion"] = plan.current_version ? Json(*plan.current_version) : Json(nullptr);
  out["latestVersion"] = plan.latest_version;
  out["packageMoniker"] = plan.package_moniker;
  out["packageUrl"] = plan.package_url;
  out["downloadSize"] = plan.download_size ? Json(*plan.download_size) : Json(nullptr);
  out["sha256"] = plan.sha256;
  out["route"] = std::string(to_string(plan.route));
  out["portableFallbackReady"] = plan.portable_fallback_ready;
  out["warnings"] = plan.warnings;
  return out;
}

}  // namespace morva_win_engine
