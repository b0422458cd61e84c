/*
 * Proves a package the user picked, step by step, and hands it to the install route, giving up at
 * the first check that fails. The install on the machine is compared with the confirmed one twice:
 * before the file is obtained and again just before the route runs. In between, the file comes
 * either from a private copy of a local file or from the download cache. Both sources end in the
 * same size and digest checks, so the signature and manifest steps treat them alike. A separate
 * read-only path describes a local file as such a package.
 */
#include "src/app/win/historical_install.hpp"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"
#include "engines/win/fetch/authenticode.hpp"
#include "engines/win/fetch/capability.hpp"
#include "engines/win/fetch/download.hpp"
#include "engines/win/fetch/update_plan.hpp"
#include "engines/win/msix/app_version.hpp"
#include "engines/win/msix/msix.hpp"
#include "platform/fs.hpp"
#include "src/app/win/failures.hpp"
#include "src/app/win/stage.hpp"
#include "src/app/win/staging.hpp"
#include "src/app/win/status.hpp"

namespace morva {

namespace fs = std::filesystem;

namespace {

// Given when the first look finds an external install; kBecameExternal covers the same state when
// only the second look, after the package was obtained and checked, finds it.
constexpr std::string_view kNotManaged = "当前 Windows Morva 尚未由管理器托管，请先“开始管理”再更换版本";
constexpr std::string_view kBecameExternal = "当前 Windows Morva 在确认后变为外部安装，请重新检查并先开始管理";
constexpr std::string_view kVerifiedNote =
    "MSIX Authenticode signature and package identity were verified before installation.";

// The flag is read only at the moment of the call, so a cancel takes effect between steps. The
// install calls this before and after the file is obtained.
Expected<void, AppError> check_cancel(const Downloads& downloads) {
  if (downloads.windows_cancel_flag_raised()) return std::unexpected(failure::download_cancelled());
  return {};
}

void report(const PhaseReporter& reporter, OperationPhase phase) {
  if (reporter) reporter(phase);
}

// A working folder removed with everything in it when the install ends.
struct WorkingFolder {
  fs::path path;
  // Errors are dropped because a destructor has no way to return them. The path stays empty when
  // no folder was created, and then nothing is removed. Pass this by reference: a copy going out
  // of scope would delete the folder under the original.
  ~WorkingFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

Expected<uint64_t, std::error_code> file_length(const fs::path& path) {
  std::error_code ec;
  // On failure file_size returns the largest value of its type, so the error has to be tested
  // before the size is used.
  const uint64_t size = fs::file_size(path, ec);
  if (ec) return std::unexpected(ec);
  return size;
}

// The local file as a private copy whose size and digest are the ones
// the user confirmed.
Expected<fs::path, AppError> copy_local_package(const fs::path& local, const ResolvedPackage& package,
                                                WorkingFolder& folder) {
  auto given = file_length(local);
  if (!given) return std::unexpected(failure::local_msix_unreadable(given.error()));
  // Words the error with the confirmed size first and the one found now second; a package
  // confirmed at 100 bytes and now 120 reads "100 → 120". It serves both the given file and its
  // copy.
  auto stale_size = [&](uint64_t now) {
    return AppError::stale_expectation(
        fmt::format("本地 MSIX 在确认后发生变化（大小 {} → {}），请重新选择", package.size, now));
  };
  // The cheap size test comes before the staging folder is made, so a file already changed costs
  // no copy.
  if (*given != package.size) return std::unexpected(stale_size(*given));
  folder.path = TRY(create_staging_dir("local"));
  const fs::path copy = folder.path / "package.msix";
  std::error_code ec;
  // copy_file would follow a link, so links are refused first. That test leaves ec clear, which is
  // how the two failures are told apart: with ec set the system's error is reported, with ec clear
  // the file is called not plain.
  if (platform::is_link_or_reparse(local) || !fs::copy_file(local, copy, ec) || ec)
    return std::unexpected(ec ? failure::local_msix_unreadable(ec) : failure::local_msix_not_plain_file());
  // The source may change between the first measurement and the end of the copy, so size and
  // digest are taken from the copy. From here on only the copy is used, and later changes to the
  // user's file have no effect.
  auto copied = file_length(copy);
  if (!copied) return std::unexpected(failure::local_msix_unreadable(copied.error()));
  if (*copied != package.size) return std::unexpected(stale_size(*copied));
  TRY(verify_installer_sha256(copy, package.sha256));
  return copy;
}

// Returns the cache path of the asset, filled by an earlier call or by a download now. The file
// stays in the cache afterwards, so a repeated install of the same release can skip the download.
Expected<fs::path, AppError> obtain_release_package(const ResolvedPackage& package, const WindowsUpdateRequest& request,
                                                    morva_win_engine::Downloader& downloader,
                                                    const HistoricalProgressSink& progress) {
  const fs::path cache = TRY(downloads_dir(package.download_url, package.asset_name));
  const std::string label = url_source_label(package.download_url);
  auto emit = [&](uint64_t downloaded) {
    if (progress) progress(label, downloaded, package.size);
  };
  std::error_code ec;
  bool reused = false;
  // is_regular_file follows links, hence the separate link test before it. Without that test a
  // link to a matching file elsewhere would count as the cached package.
  if (!platform::is_link_or_reparse(cache) && fs::is_regular_file(cache, ec)) {
    auto size = file_length(cache);
    // The operands run in order, so the digest is computed only for a file whose size already
    // matches. A failed check here is no error; it just leads to a fresh download.
    reused = size && *size == package.size && verify_installer_sha256(cache, package.sha256).has_value();
  }
  if (reused) {
    // Nothing is transferred for a reused file, so one report with the full size brings the
    // progress to its end.
    emit(package.size);
  } else {
    // Clears a stale file before the download; for a link, remove deletes the link and not its
    // target. The error is ignored, since a missing file is the usual case.
    fs::remove(cache, ec);
    const morva_win_engine::ProgressSink on_bytes = [&](uint64_t bytes) { emit(bytes); };
    auto downloaded =
        downloader.download(package.download_url, cache, kMaxHistoricalPackageBytes, on_bytes, request.proxy);
    if (!downloaded) return std::unexpected(downloaded.error());
  }
  // Runs for reused and downloaded files alike. A download that fails here is left in the cache,
  // where the next call finds it does not match and replaces it.
  auto size = file_length(cache);
  if (!size) return std::unexpected(failure::downloaded_msix_unreadable(size.error()));
  if (*size != package.size) return std::unexpected(failure::historical_size_mismatch(*size, package.size));
  TRY(verify_installer_sha256(cache, package.sha256));
  return cache;
}

std::string_view arch_text(PackageArchitecture architecture) { return to_string(architecture); }

}  // namespace

Expected<HistoricalWinExpectation, std::string> read_historical_win_expectation(const json::Json& value) {
  return json::from_json_or_array<HistoricalWinExpectation>(value);
}

Expected<void, AppError> check_historical_expectation(
    const HistoricalWinExpectation& expected, const std::optional<morva_win_engine::InstalledWindowsMorva>& detected) {
  // An absent expected value never equals a detected one, so a partly filled expectation fails
  // against a found install. With nothing found, even one value present, say only a version, is
  // enough to refuse.
  const bool holds = detected
                         ? expected.current_path == detected->path && expected.current_version == detected->version &&
                               expected.current_source == detected->source
                         : !expected.current_path && !expected.current_version && !expected.current_source;
  if (holds) return {};
  auto shown = [](const std::optional<std::string>& value) {
    return text::debug_optional(value ? std::optional<std::string_view>(*value) : std::nullopt);
  };
  std::optional<std::string> path, version, source;
  if (detected) {
    path = detected->path;
    version = detected->version;
    source = detected->source;
  }
  return std::unexpected(AppError::stale_expectation(
      fmt::format("Windows Morva 在确认后发生变化（确认时 {} {} {}，现在 {} {} {}），请重新检查后再试",
                  shown(expected.current_path), shown(expected.current_version), shown(expected.current_source),
                  shown(path), shown(version), shown(source))));
}

Expected<void, AppError> check_package_app_version(const std::optional<std::string>& read, std::string_view selected) {
  if (!read) return std::unexpected(failure::no_app_version());
  // The comparison is of plain text, not of version numbers: "1.2" and "1.2.0" do not match.
  if (*read != selected) return std::unexpected(failure::app_version_mismatch(*read, selected));
  return {};
}

std::string_view route_label(bool portable) { return portable ? "portable-fallback" : "msix-sideload"; }

Expected<ResolvedPackage, AppError> inspect_local_msix(const fs::path& path, PackageArchitecture architecture) {
  using namespace morva_win_engine;
  // The case of the extension does not matter, so ".MSIX" passes too. This only catches a wrong
  // pick early; the proof is in the signature and manifest checks below.
  if (!text::iequals_ascii(path.extension().string(), ".msix"))
    return std::unexpected(AppError::internal("请选择从 GitHub Release 下载的 MSIX 文件"));
  const std::string file = path.string();
  const AuthenticodeSignature signature = TRY(verify_authenticode(file));
  if (!signature.trusted || !signature.publisher_is_tavren)
    return std::unexpected(failure::local_signature_refused(signature.status, signature.subject));
  const MsixManifestInfo manifest = TRY(read_msix_manifest(file));
  // The manifest's own version is passed as the expected one, as a local file comes with no
  // release to name another. The version therefore matches itself, and the architecture is what
  // the caller's choice decides.
  TRY(validate_msix_identity(manifest, manifest.version, arch_text(architecture)));
  const std::optional<std::string> app_version = read_app_version(file);
  if (!app_version) return std::unexpected(failure::no_app_version());
  return describe_local_package(path, *app_version, architecture, PackageFormat::Msix, manifest.version);
}

std::string default_package_dir() {
  const char* home = std::getenv("HOME");
  // USERPROFILE is read only when HOME is unset, not when HOME lacks a "Downloads" folder; that
  // case goes on to the current folder.
  if (!home) home = std::getenv("USERPROFILE");
  std::error_code ec;
  if (home) {
    const fs::path downloads = fs::path(home) / "Downloads";
    if (fs::is_directory(downloads, ec)) return downloads.string();
  }
  const fs::path current = fs::current_path(ec);
  return ec ? std::string(".") : current.string();
}

Expected<WinPerformResult, AppError> install_historical_package(InstallRoute& route, InstallProbe& probe,
                                                                Downloads& downloads, const ResolvedPackage& package,
                                                                const std::optional<fs::path>& local_path,
                                                                const WindowsUpdateRequest& request,
                                                                const HistoricalWinExpectation& expected,
                                                                const HistoricalInstallHooks& hooks) {
  using namespace morva_win_engine;
  const WindowsDownloadScope scope(downloads);
  report(hooks.report_phase, OperationPhase::Preparing);
  const WinStatusResponse before = install_status(probe, request);
  // Tested before the expectation, so an external install gets the advice to start managing it
  // even when the expectation would also fail.
  if (before.status == install_class::kExternal)
    return std::unexpected(AppError::stale_expectation(std::string(kNotManaged)));
  TRY(check_historical_expectation(expected, before.installed));
  TRY(check_cancel(downloads));
  report(hooks.report_phase, OperationPhase::Downloading);
  if (package.format != PackageFormat::Msix)
    return std::unexpected(AppError::internal("Windows 历史安装仅支持 GitHub Release 的 MSIX"));
  // Zero is refused as well as sizes above the limit, before any file is touched. The same limit
  // is given to the downloader.
  if (package.size == 0 || package.size > kMaxHistoricalPackageBytes)
    return std::unexpected(failure::historical_size_out_of_range(package.size));
  TRY(check_cancel(downloads));

  // Lives at function scope so that the local copy lasts until the route has returned; a narrower
  // scope would delete the package before its install. For a release the path stays empty and the
  // cached file is kept.
  WorkingFolder working;
  const fs::path file =
      local_path ? TRY(copy_local_package(*local_path, package, working))
                 : TRY(obtain_release_package(package, request, downloads.windows_downloader(), hooks.progress));
  TRY(check_cancel(downloads));

  const std::string file_text = file.string();
  const AuthenticodeSignature signature = TRY(verify_authenticode(file_text));
  if (!signature.trusted || !signature.publisher_is_tavren)
    return std::unexpected(failure::historical_signature_refused(signature.status, signature.subject));
  const MsixManifestInfo manifest = TRY(read_msix_manifest(file_text));
  // The identity check below needs a version to compare the manifest with, so a package without
  // one is refused before the optional is read.
  if (!package.package_version) return std::unexpected(failure::release_msix_without_package_version());
  TRY(validate_msix_identity(manifest, *package.package_version, arch_text(package.architecture)));
  TRY(check_package_app_version(read_app_version(file_text), package.version));
  const std::string moniker = TRY(expected_package_moniker(manifest));

  SelectedWindowsPackage selected;
  selected.version = package.version;
  selected.package_version = *package.package_version;
  selected.package_moniker = moniker;
  selected.architecture = std::string(arch_text(package.architecture));
  selected.content_length = package.size;
  selected.package_identity = "Tavren.Morva";
  const WindowsCapabilityReport capabilities = probe_windows_capabilities();
  const WinUpdatePlan plan =
      build_windows_plan(selected, package.sha256, package.download_url, std::nullopt, capabilities, true);
  const auto detected = detect_install_with_records(probe, request.install_root, current_provenance().managed);
  // Any one of three is enough: the request asks for portable, the copy found is portable, or the
  // plan chose the fallback. A request with mode "portable" is thus labelled "portable-fallback"
  // even where the plan would sideload.
  const bool portable = request.install_mode == "portable" || (detected && detected->source == "portable") ||
                        plan.route == WinPlannedRoute::PortableFallback;

  WinStageResult stage;
  stage.up_to_date = false;
  stage.route = std::string(route_label(portable));
  stage.latest_version = package.version;
  stage.package_moniker = moniker;
  stage.download_size = package.size;
  stage.staged_path = text::lossy_utf8(file_text);
  stage.sha256 = package.sha256;
  // The verified flags here and below can be plain constants because each failed check above has
  // already returned. Moving a check below this point would make them untrue.
  stage.hash_verified = true;
  stage.authenticode = signature;
  stage.identity = MsixIdentityReport{manifest.name, manifest.publisher, manifest.version,
                                      manifest.processor_architecture, manifest.resource_id};
  stage.identity_verified = true;
  stage.install_ready = true;
  stage.portable_fallback_ready = true;
  stage.notes = plan.warnings;
  stage.notes.push_back(
      local_path ? fmt::format("Verified local Tavren-signed MSIX {} entirely on this PC; no GitHub or Sparkle request "
                               "is required for offline installation.",
                               package.asset_name)
                 : fmt::format("Verified GitHub Release {} asset {}; Sparkle is not used for historical installation.",
                               package.release_tag, package.asset_name));
  stage.notes.emplace_back(kVerifiedNote);
  report(hooks.report_phase, OperationPhase::Verifying);

  // Obtaining and checking the package can take long, and the install may change meanwhile, so
  // status and expectation are checked again right before the handover.
  const WinStatusResponse now = install_status(probe, request);
  if (now.status == install_class::kExternal)
    return std::unexpected(AppError::stale_expectation(std::string(kBecameExternal)));
  TRY(check_historical_expectation(expected, now.installed));
  InstallContext context(downloads);
  context.report_phase = hooks.report_phase;
  context.report_evidence = hooks.report_evidence;
  context.request = request;
  context.stage = std::move(stage);
  // Taken from the second look, so the route works from the install as it was just confirmed, not
  // from the one seen before the download.
  context.previous = now.installed;
  context.policy = hooks.policy;
  context.hook = hooks.policy_hook;
  return route.install_msix_with_portable_fallback(probe, context);
}

}  // namespace morva
