/*
 * Builds an update plan by tying three things from the release source together: the manifest, the
 * checksum list and the package address. The manifest is parsed first, because its architecture
 * picks the address and its moniker picks the checksum. A contradiction between them ends the call
 * before the machine is looked at. Only then are the installed copy and the machine's capabilities
 * read and joined with the selection into the response.
 */
#include "src/app/win/plan.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "engines/win/fetch/capability.hpp"
#include "engines/win/fetch/checksums.hpp"
#include "engines/win/fetch/manifest.hpp"
#include "engines/win/fetch/text_fetch.hpp"
#include "engines/win/fetch/update_plan.hpp"
#include "src/app/win/failures.hpp"
#include "src/app/win/request.hpp"
#include "src/app/win/status.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

namespace {

using morva_win_engine::SelectedWindowsPackage;

// Compared exactly, case included, and only when the manifest names an identity; a manifest
// without one goes on to the checksum lookup.
constexpr std::string_view kExpectedIdentity = "Tavren.Morva";
constexpr std::string_view kPortableModeNote =
    "User selected the portable Windows install mode; MSIX sideload will be skipped.";

// Hands the error back after logging it, so a caller can wrap it directly in its return.
AppError binding_mismatch(AppError error) {
  LOG_ERROR(kWinUpdateLogTarget, "Windows manifest checksums binding mismatch error={}",
            to_frontend_error(error).message);
  return error;
}

// The package address must not name another package than the manifest does.
Expected<void, AppError> check_package_url(std::string_view package_url, const SelectedWindowsPackage& selected) {
  const auto parsed = parse_uri(package_url, UriGrammar::Uri);
  if (!parsed) return std::unexpected(failure::package_url_invalid(parsed.error()));
  std::string_view path = parsed->path;
  std::string_view segment;
  // Takes the last non-empty part of the path, stepping over trailing slashes. For
  // "/files/Morva.msix//" the first two rounds find an empty part and shorten the path, and the
  // third yields "Morva.msix". For "/" nothing is left and the segment stays empty.
  while (!path.empty()) {
    const size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!last.empty()) {
      segment = last;
      break;
    }
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  }
  if (segment.empty()) return std::unexpected(failure::package_url_without_file_name());
  constexpr std::string_view kSuffix = ".msix";
  // The length test comes first because the unsigned subtraction would wrap around for a name
  // shorter than the suffix.
  if (segment.size() >= kSuffix.size() &&
      text::iequals_ascii(segment.substr(segment.size() - kSuffix.size()), kSuffix)) {
    const std::string_view stem = segment.substr(0, segment.size() - kSuffix.size());
    if (!text::iequals_ascii(stem, selected.package_moniker)) {
      return std::unexpected(binding_mismatch(failure::package_moniker_mismatch(selected.package_moniker, segment)));
    }
  } else {
    // A name such as "download" passes here; the moniker must still have its entry in the checksum
    // list, which plan_windows_update looks up afterwards.
    LOG_DEBUG(kWinUpdateLogTarget,
              "Windows package URL has no direct MSIX artifact name; relying on manifest/checksums binding "
              "package_file={}",
              segment);
  }
  return {};
}

}  // namespace

Expected<WinPlanResponse, AppError> plan_windows_update(const WindowsUpdateRequest& request, InstallProbe& probe) {
  LOG_INFO(kWinUpdateLogTarget, "Windows plan start install_mode={}", request.install_mode);
  const SourceEndpoints& endpoints = request.endpoints;
  const std::string manifest = TRY(morva_win_engine::fetch_windows_text(endpoints.manifest, request.proxy));
  const std::string checksums = TRY(morva_win_engine::fetch_windows_text(endpoints.checksums, request.proxy));
  const SelectedWindowsPackage selected = TRY(morva_win_engine::parse_windows_manifest(manifest));

  const std::string package_url = package_url_for_architecture(endpoints, selected.architecture);
  TRY(check_package_url(package_url, selected));
  if (selected.package_identity && *selected.package_identity != kExpectedIdentity) {
    return std::unexpected(
        binding_mismatch(failure::package_identity_mismatch(*selected.package_identity, kExpectedIdentity)));
  }
  auto digest = morva_win_engine::select_msix_checksum(checksums, selected.package_moniker);
  if (!digest) {
    LOG_ERROR(kWinUpdateLogTarget, "Windows manifest checksums binding mismatch error={}", digest.error().to_string());
    return std::unexpected(digest.error());
  }

  const auto store = current_provenance();
  auto installed = detect_install_with_records(probe, request.install_root, store.managed);
  auto capabilities = morva_win_engine::probe_windows_capabilities();
  auto plan = morva_win_engine::build_windows_plan(selected, *digest, package_url, installed, capabilities, true);
  // The portable mode only adds a note; plan.route stays as build_windows_plan set it.
  if (request.install_mode == "portable") {
    LOG_INFO(kWinUpdateLogTarget, "Windows user selected portable; skipping MSIX sideload");
    plan.warnings.emplace_back(kPortableModeNote);
  }
  LOG_INFO(kWinUpdateLogTarget, "Windows plan complete route={} capabilities={}", to_string(plan.route),
           to_string(capabilities.recommendation));
  // Only the WinReleaseInfo part of the selection is copied into the response. The moves come last
  // because the log line above still reads the plan and the capabilities.
  return WinPlanResponse{
      endpoints.manifest,   endpoints.checksums,     package_url,    static_cast<const WinReleaseInfo&>(selected),
      std::move(installed), std::move(capabilities), std::move(plan)};
}

}  // namespace morva
