/*
 * Takes an update from its plan to a verified package file, and also reports and discards
 * downloads. stage_windows_update opens a download scope, plans, and returns early when nothing
 * newer exists; otherwise stage_planned fills the cache file and checks it, the first failed check
 * ending the work with its own error. A matching cached copy saves the download but still goes
 * through the checks after it. The cancel flag is read after planning and again once the file is
 * there. discard_windows_download consults the scope count, the lock's state and the lock file,
 * and refuses while work is running.
 */
#include "src/app/win/stage.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "engines/win/fetch/authenticode.hpp"
#include "engines/win/fetch/download.hpp"
#include "engines/win/msix/msix.hpp"
#include "platform/fs.hpp"
#include "src/app/win/failures.hpp"
#include "src/app/win/plan.hpp"
#include "src/app/win/staging.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCurrentNote = "Installed Windows Morva is already current.";
constexpr std::string_view kStagedNote =
    "MSIX is staged and verified; install execution will sideload first and fall back transparently to the portable "
    "path if sideloading fails.";

// A cache entry that is a link is never read or written through.
void drop_if_link(const fs::path& path) {
  if (platform::is_link_or_reparse(path)) {
    std::error_code ec;
    fs::remove(path, ec);
  }
}

// Steps after the plan: everything that can fail here is logged once.
Expected<WinStageResult, AppError> stage_planned(const WinPlanResponse& planned, const WindowsUpdateRequest& request,
                                                 Downloads& downloads, const std::string& route,
                                                 const StageProgressSink& progress) {
  using namespace morva_win_engine;
  const WinUpdatePlan& plan = planned.plan;
  const WinReleaseInfo& release = planned.release;
  // The file name begins with a hash of the package URL, so the same moniker from two sources gets
  // two cache files.
  const fs::path cache = TRY(downloads_dir(plan.package_url, release.package_moniker + ".msix"));
  // An announced length over the limit fails before any download. A missing length passes here and
  // is caught by the download's own cap and the size check below.
  if (release.content_length && *release.content_length > kMaxStagedPackageBytes) {
    return std::unexpected(failure::msix_content_too_long(*release.content_length, kMaxStagedPackageBytes));
  }
  // 0 stands for an unknown length: it turns off the exact size comparison and is the total in the
  // download's progress reports.
  const uint64_t expected_size = release.content_length.value_or(0);
  const std::string& expected_digest = plan.sha256;
  const std::string label = url_source_label(plan.package_url);

  // Must come before the existence test below, which follows links: a link left in place would be
  // hashed through to its target.
  drop_if_link(cache);
  drop_if_link(morva_win_engine::detail::partial_path_for(cache));
  bool reuse = false;
  std::error_code ec;
  if (platform::exists(cache, platform::Links::Follow)) {
    // A cached copy counts only if its SHA-256 equals the planned one. One that cannot be read is
    // treated like a mismatch: removed and downloaded again.
    auto cached = sha256_file(cache);
    reuse = cached && text::iequals_ascii(*cached, expected_digest);
    if (!reuse) fs::remove(cache, ec);
  }
  if (!reuse) {
    const ProgressSink on_bytes = [&](uint64_t bytes) { progress(OperationProgress{bytes, expected_size, label}); };
    auto downloaded = downloads.windows_downloader().download(plan.package_url, cache, kMaxStagedPackageBytes, on_bytes,
                                                              request.proxy);
    if (!downloaded) return std::unexpected(downloaded.error());
  }
  // Also reached with a reused copy. The cache file is left in place, so a later stage can still
  // pick it up by its digest.
  if (downloads.windows_cancel_flag_raised()) return std::unexpected(failure::download_cancelled());

  // file_size clears `ec` when it succeeds, so an error left by the removal above is not mistaken
  // for one here.
  const uint64_t size = fs::file_size(cache, ec);
  if (ec) return std::unexpected(failure::staged_metadata_unreadable(ec));
  if (expected_size != 0 && size != expected_size) {
    return std::unexpected(failure::msix_size_mismatch(size, expected_size));
  }
  // Matters when no length was announced, since a known length was already held to the limit and
  // matched exactly.
  if (size > kMaxStagedPackageBytes) {
    return std::unexpected(failure::msix_too_large(size, kMaxStagedPackageBytes));
  }
  // The closing report, and the only one for a reused copy. With an unknown length the real size
  // serves as the total, so 500 bytes are reported as 500 of 500 and not 500 of 0.
  progress(OperationProgress{size, expected_size != 0 ? expected_size : size, label});

  const std::string digest = TRY(sha256_file(cache));
  if (!text::iequals_ascii(digest, expected_digest)) {
    return std::unexpected(failure::msix_sha256_mismatch(digest, expected_digest));
  }
  const AuthenticodeSignature signature = TRY(verify_authenticode(cache.string()));
  // Trust alone is not enough: a trusted signature from another publisher is refused too.
  if (!signature.trusted || !signature.publisher_is_tavren) {
    return std::unexpected(failure::msix_signature_refused(signature.status, signature.subject));
  }
  const MsixManifestInfo manifest = TRY(read_msix_manifest(cache.string()));
  std::optional<std::string_view> arch;
  if (release.architecture) arch = *release.architecture;
  TRY(validate_msix_identity(manifest, release.package_version, arch));
  if (release.package_identity && manifest.name != *release.package_identity) {
    return std::unexpected(failure::msix_identity_mismatch(manifest.name, *release.package_identity));
  }

  // The verified flags below are plain constants, true only because each failed check has returned
  // by now. A check moved below this point would make them wrong.
  WinStageResult result;
  result.up_to_date = false;
  result.route = route;
  result.latest_version = plan.latest_version;
  result.package_moniker = plan.package_moniker;
  result.download_size = size;
  result.staged_path = text::lossy_utf8(cache.string());
  result.sha256 = digest;
  result.hash_verified = true;
  result.authenticode = signature;
  result.identity = MsixIdentityReport{manifest.name, manifest.publisher, manifest.version,
                                       manifest.processor_architecture, manifest.resource_id};
  result.identity_verified = true;
  result.install_ready = true;
  result.portable_fallback_ready = plan.portable_fallback_ready;
  result.notes = plan.warnings;
  result.notes.emplace_back(kStagedNote);
  LOG_INFO(kWinUpdateLogTarget, "Windows stage complete route={} verified=true portable_fallback_ready={}", route,
           plan.portable_fallback_ready);
  return result;
}

}  // namespace

Expected<WinStageResult, AppError> stage_windows_update(const WindowsUpdateRequest& request, InstallProbe& probe,
                                                        Downloads& downloads, const StageProgressSink& progress) {
  LOG_INFO(kWinUpdateLogTarget, "Windows stage start install_mode={}", request.install_mode);
  // Opened before planning and held until return, so a discard is refused for the whole stage.
  const WindowsDownloadScope scope(downloads);
  const WinPlanResponse planned = TRY(plan_windows_update(request, probe));
  if (downloads.windows_cancel_flag_raised()) return std::unexpected(failure::download_cancelled());
  const morva_win_engine::WinUpdatePlan& plan = planned.plan;
  const std::string route(to_string(plan.route));
  // Nothing was fetched or checked, so the staged path, the size and the verified flags keep their
  // defaults, and the plan's warnings are not passed on.
  if (plan.up_to_date) {
    LOG_INFO(kWinUpdateLogTarget, "Windows stage complete route={} verified=false portable_fallback_ready={}", route,
             plan.portable_fallback_ready);
    WinStageResult result;
    result.up_to_date = true;
    result.route = route;
    result.latest_version = plan.latest_version;
    result.package_moniker = plan.package_moniker;
    result.sha256 = plan.sha256;
    result.portable_fallback_ready = plan.portable_fallback_ready;
    result.notes = {std::string(kCurrentNote)};
    return result;
  }
  auto staged = stage_planned(planned, request, downloads, route, progress);
  if (!staged)
    LOG_ERROR(kWinUpdateLogTarget, "Windows stage failed error={}", to_frontend_error(staged.error()).message);
  return staged;
}

std::string url_source_label(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find("://"));
  return std::string(rest.substr(0, rest.find('/')));
}

void report_download_progress(shell::Window* window, OperationLock& lock, std::string_view token,
                              std::string_view event, uint64_t downloaded, uint64_t total, std::string_view source) {
  (void)lock.update_operation_progress(token, OperationProgress{downloaded, total, std::string(source)});
  // With a total of 0 this is never true, so an unknown length leaves the phase as it was.
  if (downloaded < total) (void)lock.set_operation_phase(token, OperationPhase::Downloading);
  // The progress is already stored in the lock, so it is kept even without a window.
  if (window == nullptr) return;
  const DownloadProgress payload{downloaded, total, std::string(source), std::string(token)};
  (void)window->emit(event, json::compact(json::to_json(payload)));
}

Expected<void, AppError> discard_windows_download(OperationLock& lock, Downloads& downloads) {
  {
    // Under the lock's state: no operation starts while the cache goes.
    auto hold = lock.hold();
    if (hold.unusable()) return std::unexpected(AppError::operation_busy("operation mutex poisoned"));
    if (const ActiveOperation* active = hold.active(); active && !active->is_unclaimed_lease())
      return std::unexpected(AppError::operation_busy(busy_operation_message(active->phase, active->kind)));
    // Staging itself takes no operation lock, so this count catches a stage that the lock's state
    // does not show.
    if (downloads.windows_download_scopes() != 0)
      return std::unexpected(AppError::operation_busy(busy_operation_message(OperationPhase::Downloading, {})));
    if (hold.probe_lock_file_held_elsewhere())
      return std::unexpected(operation_lock_error_to_app_error(OplockError::held_by_other_process()));
    // Cleared only after every refusal, so a refused discard does not wipe a cancel meant for a
    // running download.
    downloads.clear_windows_cancel_flag();
    if (auto discarded = discard_download_cache(); !discarded)
      return std::unexpected(failure::discard_cache_failed(discarded.error()));
  }
  LOG_INFO(kWinUpdateLogTarget, "Windows discard download cache");
  // Reached only once the cache is gone: a failed removal returns above and leaves the paused
  // operation alone.
  lock.discard_paused_operation();
  return {};
}

}  // namespace morva
