/*
 * Lists older releases for one architecture, lets the user pick and inspect a package file, and
 * installs either kind on Windows. The install checks its arguments, claims the operation named by
 * the token, builds a request from the settings and hands it to historical_install_task, which
 * resolves the package, attaches it to the operation and runs the installer. Hooks report back
 * into one InstallReporters. Its two atomics outlive the task call, so after a failure the command
 * can tell whether the self-update policy was touched and may be put back.
 */
#include "src/commands/historical.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "src/app/mac/mac_gate.hpp"
#include "src/app/mac/mac_package.hpp"
#include "src/app/ops/operation.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/win/arch_guard.hpp"
#include "src/app/win/historical_install.hpp"
#include "src/app/win/install_root.hpp"
#include "src/app/win/release_catalog.hpp"
#include "src/app/win/request.hpp"
#include "src/app/win/stage.hpp"
#include "src/app/win/staging.hpp"
#include "src/app/window/app_handle.hpp"
#include "src/commands/dialogs.hpp"
#include "src/commands/state.hpp"
#include "src/commands/win.hpp"
#include "src/core/log_targets.hpp"
#include "src/core/url_guard.hpp"

namespace morva {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNeedsConfirm = "拒绝执行：Windows 历史版本安装必须带显式 confirm";
constexpr std::string_view kLocalChanged = "本地 MSIX 在确认后发生变化，请重新选择并确认";
constexpr std::string_view kPickerTitle = "选择从 GitHub Release 下载的 Morva 安装包";

// install_effect: what the install did so far.
enum : uint8_t { kNothingChanged = 0, kMutationStarted = 1, kRolledBack = 2, kOutcomeUnknown = 3 };

Expected<PackageArchitecture, AppError> package_arch(std::string_view text) {
  if (auto arch = parse_arch(text)) return *arch;
  return std::unexpected(AppError::internal(fmt::format("不支持的安装包架构：{}（仅支持 arm64 / x64）", text)));
}

Expected<void, AppError> ensure_runnable(const ManagerState& state, const X64EmulationQuery& x64_emulation,
                                         PackageArchitecture arch) {
  return ensure_arch_runnable(state.host_platform, state.host_arch, arch, x64_emulation);
}

// Builds the record that is attached to the operation; it does not drive the install. The
// selection is filled by position, so the order here has to follow the declaration of
// HistoricalSelection.
HistoricalRequest build_historical_request(const ResolvedPackage& package, const std::optional<std::string>& local_path,
                                           bool block_updates, const HistoricalWinExpectation& expected,
                                           const std::optional<std::string>& install_root) {
  HistoricalSelection selection{package.release_tag,
                                package.version,
                                package.asset_name,
                                package.architecture,
                                package.format,
                                package.package_version,
                                {},
                                {}};
  if (local_path) {
    // The record holds text, so bytes that are not UTF-8 are replaced here. The install opens
    // choice.local_path instead, which keeps the original bytes.
    selection.local_path = text::lossy_utf8(*local_path);
    const std::string name = fs::path(*local_path).filename().string();
    // A name that is empty, as for a path ending in a separator, or not valid UTF-8 is left unset
    // rather than altered.
    if (!name.empty() && text::is_valid_utf8(name)) selection.local_file_name = name;
  }
  return HistoricalRequest{std::move(selection), block_updates, expected, install_root};
}

// Puts the earlier policy back after a failed install and returns the error to report. If the
// restore works, the install error comes back as it was. If it fails too, both texts are joined in
// a new internal error, so the kind of the first one is lost and has to be examined before this
// call.
AppError apply_block_updates_policy(InstallRoute& route, bool disabled, AppError error) {
  auto restored = route.apply_morva_self_update_policy(disabled);
  if (restored) return error;
  return AppError::internal(
      fmt::format("{}；同时恢复安装前的 Morva 自更新策略失败：{}", error.to_string(), restored.error().to_string()));
}

// The reporters of one install, bound to the operation of `token`.
struct InstallReporters {
  OperationLock& lock;
  std::string token;
  shell::Window* window = nullptr;
  std::atomic<uint8_t> install_effect{kNothingChanged};
  std::atomic<bool> policy_applied{false};

  void progress(std::string_view label, uint64_t downloaded, uint64_t total) {
    report_download_progress(window, lock, token, kDownloadProgressEvent, downloaded, total, label);
  }
  void phase(OperationPhase phase) {
    if (auto moved = lock.set_operation_phase(token, phase); !moved)
      LOG_WARN(kCommandsLogTarget, "failed to report Windows historical install phase: {}", moved.error().to_string());
  }
  // Folds the reported evidence into install_effect, then records it on the operation. The
  // exchanges allow 0 to 1, 1 to 2 and 2 back to 1, so started, rolled back, started ends at
  // kMutationStarted. kOutcomeUnknown is final, since no exchange expects 3. A rollback reported
  // before any start leaves the value at 0.
  void evidence(OperationEvidence evidence) {
    switch (evidence) {
      case OperationEvidence::MutationStarted: {
        uint8_t expected = kNothingChanged;
        install_effect.compare_exchange_strong(expected, kMutationStarted);
        // A failed exchange writes the value it found into expected. That is how a second attempt
        // after a rollback is noticed, while 1 or 3 is left alone.
        if (expected == kRolledBack) install_effect.compare_exchange_strong(expected, kMutationStarted);
        break;
      }
      case OperationEvidence::MutationRolledBack: {
        uint8_t expected = kMutationStarted;
        install_effect.compare_exchange_strong(expected, kRolledBack);
        break;
      }
      case OperationEvidence::OutcomeAmbiguous: install_effect.store(kOutcomeUnknown); break;
    }
    if (auto marked = mark_operation_evidence(lock, token, evidence); !marked)
      LOG_ERROR(kCommandsLogTarget, "failed to record Windows historical install evidence: {}",
                marked.error().to_string());
  }
};

struct InstallChoice {
  std::string release_tag;
  std::string asset_name;
  std::optional<std::string> local_path;
  PackageArchitecture architecture;
  bool block_updates;
  HistoricalWinExpectation expected;
  std::optional<std::string> install_root;
  std::optional<SelfUpdatePolicyTransition> policy;
};

// Returns early when the package cannot be resolved, verified or attached. The installer has not
// run by then, so both atomics still have their initial values and the caller leaves the policy
// alone.
Expected<WinPerformResult, AppError> historical_install_task(ManagerState& state, const CodeHost& code_host,
                                                             InstallProbe& probe, InstallRoute& route,
                                                             Downloads& downloads, const WindowsUpdateRequest& request,
                                                             const InstallChoice& choice, InstallReporters& reporters) {
  ResolvedPackage package;
  if (!choice.local_path) {
    const ReleaseFetcher fetch = windows_release_fetcher(request.proxy);
    package = TRY(select_release_asset(choice.release_tag, choice.asset_name, PackagePlatform::Windows,
                                       choice.architecture, code_host, fetch));
    TRY(verify_release_checksum(package, fetch));
  } else {
    package = TRY(inspect_local_msix(*choice.local_path, choice.architecture));
    // The file was chosen earlier and may have been replaced since. It is inspected again, and
    // another tag or asset name ends the install as a stale expectation.
    if (package.release_tag != choice.release_tag || package.asset_name != choice.asset_name)
      return std::unexpected(AppError::stale_expectation(std::string(kLocalChanged)));
  }
  HistoricalRequest attached =
      build_historical_request(package, choice.local_path, choice.block_updates, choice.expected, choice.install_root);
  TRY_MAP(state.operation_lock.attach_historical_request(reporters.token, std::move(attached)),
          operation_lock_error_to_app_error);

  // The hooks capture by reference and are valid only while install_historical_package runs;
  // nothing may keep them past the return below.
  HistoricalInstallHooks hooks;
  hooks.progress = [&](std::string_view label, uint64_t downloaded, uint64_t total) {
    reporters.progress(label, downloaded, total);
  };
  hooks.report_phase = [&](OperationPhase phase) { reporters.phase(phase); };
  hooks.report_evidence = [&](OperationEvidence evidence) { reporters.evidence(evidence); };
  hooks.policy = choice.policy;
  hooks.policy_hook = [&]() -> Expected<void, AppError> {
    // Raised before the call, because a call that fails may have changed the policy in part. Set
    // afterwards, the flag would stay false and the old policy would not be restored.
    reporters.policy_applied.store(true);
    return route.apply_morva_self_update_policy(choice.block_updates);
  };
  std::optional<fs::path> local;
  if (choice.local_path) local = fs::path(*choice.local_path);
  return install_historical_package(route, probe, downloads, package, local, request, choice.expected, hooks);
}

}  // namespace

RequiredArg<HistoricalWinExpectation> historical_expectation_arg() {
  return object_arg<HistoricalWinExpectation>("expected", "HistoricalWinExpectation", read_historical_win_expectation);
}

// The architecture is parsed and checked against the host before the platform test, so unknown
// text gets the architecture error on every host. Nothing is fetched until those checks and the
// proxy settings have passed.
Expected<HistoricalCatalog, AppError> historical_release_catalog(ManagerState& state, const CodeHost& code_host,
                                                                 const X64EmulationQuery& x64_emulation,
                                                                 std::string architecture) {
  const PackageArchitecture arch = TRY(package_arch(architecture));
  TRY(ensure_runnable(state, x64_emulation, arch));
  // The macOS side of the catalog is not part of this build.
  if (state.host_platform != HostPlatform::Windows) return std::unexpected(AppError::unsupported_platform());
  const morva_win_engine::NetworkProxy proxy = TRY(windows_update_proxy(load_settings().settings));
  return fetch_historical_releases(PackagePlatform::Windows, arch, code_host, windows_release_fetcher(proxy));
}

namespace {

// A disk image or archive the user picks, unpacked and checked in a staging
// folder of its own (removed afterwards) and described as a release.
Expected<std::optional<HistoricalPackage>, AppError> pick_local_package_macos(AppHandle& app,
                                                                              PackageArchitecture arch) {
  if (!app.dialogs) return std::unexpected(AppError::internal("no dialog is available"));
  shell::PathDialog dialog;
  dialog.kind = shell::PathDialog::Kind::File;
  dialog.title = std::string(kPickerTitle);
  dialog.start_folder = default_package_dir();
  dialog.filters = {{"Morva DMG / ZIP", {"*.dmg", "*.zip"}}};
  const shell::PathAnswer chosen = wait_for_pick(*app.dialogs, std::move(dialog));
  // A dialog that failed and one closed without a choice both answer with an empty optional, which
  // is a success without a package.
  if (!chosen || !*chosen) return std::optional<HistoricalPackage>();
  const fs::path picked(**chosen);
  const auto format = local_package_format(**chosen);
  // An unsupported format is refused before a staging folder is created.
  if (!format) return std::unexpected(unsupported_local_package());
  const fs::path staging = TRY(create_staging_dir("inspect"));
  const InspectedMacPackage inspected = TRY(inspect_package_in_staging(picked, *format, arch, staging));
  const ResolvedPackage package =
      TRY(describe_local_package(picked, inspected.short_version, inspected.architecture, inspected.format, {}));
  return std::optional<HistoricalPackage>(picked_package_response(picked, package));
}

}  // namespace

Expected<std::optional<HistoricalPackage>, AppError> historical_pick_local_package(
    AppHandle& app, ManagerState& state, const X64EmulationQuery& x64_emulation, std::string architecture) {
  const PackageArchitecture arch = TRY(package_arch(architecture));
  TRY(ensure_runnable(state, x64_emulation, arch));
  // Needs both the macOS build and a macOS host. A state that says macOS in another build falls to
  // the next line and is refused.
  if (kMacosBuild && state.host_platform == HostPlatform::Macos) return pick_local_package_macos(app, arch);
  if (state.host_platform != HostPlatform::Windows) return std::unexpected(AppError::unsupported_platform());
  if (!app.dialogs) return std::unexpected(AppError::internal("no dialog is available"));
  shell::PathDialog dialog;
  dialog.kind = shell::PathDialog::Kind::File;
  dialog.title = std::string(kPickerTitle);
  dialog.start_folder = default_package_dir();
  dialog.filters = {{"Morva MSIX", {"*.msix"}}};
  const shell::PathAnswer chosen = wait_for_pick(*app.dialogs, std::move(dialog));
  if (!chosen || !*chosen) return std::optional<HistoricalPackage>();
  const fs::path picked(**chosen);
  // win_install_historical_release inspects the path again and compares the tag and asset name, so
  // the caller has to hand those two back as returned here.
  const ResolvedPackage package = TRY(inspect_local_msix(picked, arch));
  return std::optional<HistoricalPackage>(picked_package_response(picked, package));
}

// Refuses a wrong host, a missing confirmation or an unusable architecture before it claims the
// operation, so none of these touches the lock. After the claim, errors from the root or proxy
// checks return directly; only errors of historical_install_task go through
// record_operation_failure and the policy restore below.
Expected<WinPerformResult, AppError> win_install_historical_release(
    AppHandle& app, ManagerState& state, const CodeHost& code_host, const X64EmulationQuery& x64_emulation,
    InstallProbe& probe, InstallRoute& route, Downloads& downloads, bool confirm, std::string token,
    std::string release_tag, std::string asset_name, std::optional<std::string> local_path, std::string architecture,
    bool block_updates, std::optional<std::string> install_root, HistoricalWinExpectation expected) {
  if (state.host_platform != HostPlatform::Windows) return std::unexpected(AppError::unsupported_platform());
  if (!confirm) return std::unexpected(AppError::internal(std::string(kNeedsConfirm)));
  const PackageArchitecture arch = TRY(package_arch(architecture));
  TRY(ensure_runnable(state, x64_emulation, arch));
  TerminalOperationGuard guard = TRY(claim_destructive_operation(state.operation_lock, token));
  set_guard_phase(guard, OperationPhase::Preparing);
  const WindowsDownloadScope scope(downloads);

  WindowsUpdateRequest request = windows_request_from_settings(state);
  std::optional<std::string> validated_root;
  if (install_root) {
    // Request, attached record and result all use the validated text instead of the caller's.
    // Without a root the request keeps what the settings gave it.
    validated_root = TRY(validate_install_root(*install_root, probe));
    request.install_root = *validated_root;
    request.install_root_chosen = true;
  }
  const AppSettings settings = current_settings();
  request.install_mode = windows_install_mode(settings);
  // A local file needs no download, so its proxy stays at the default and a proxy setting that
  // gives an error does not stop the install.
  request.proxy = local_path ? morva_win_engine::NetworkProxy{} : TRY(windows_update_proxy(settings));
  // Read before the install can change the policy; a restore goes back to this value.
  const bool previous_disabled = settings.disable_morva_self_updates;
  // The copy this install may leave running is started with the switch asked for.
  request.disable_self_updates = block_updates;

  InstallChoice choice{std::move(release_tag), std::move(asset_name), std::move(local_path), arch,
                       block_updates,          std::move(expected),   validated_root,        std::nullopt};
  // Going from false to true gives {false, true}. With equal values no transition is set, and the
  // restore below is skipped.
  if (previous_disabled != block_updates) choice.policy = SelfUpdatePolicyTransition{previous_disabled, block_updates};
  InstallReporters reporters{state.operation_lock, token, app.main_window};

  auto result = historical_install_task(state, code_host, probe, route, downloads, request, choice, reporters);
  if (result) {
    // The install is done: what follows may add warnings, never undo it. A
    // local file never touches the download cache.
    settle_install_result(guard, *result, validated_root, ChosenRootKept::AfterPortableRoute, !choice.local_path);
    return result;
  }

  AppError error = std::move(result.error());
  record_operation_failure(guard, error);
  if (error.kind == AppError::Kind::StaleExpectation) state.operation_lock.discard_paused_operation();
  const uint8_t effect = reporters.install_effect.load();
  // Restores only when the installation is known to be as before. Suppose the switch went from
  // false to true: after started and rolled back the effect is 2, and the policy returns to false.
  // After started alone it is 1, or 3 if the outcome is unclear; the new copy may be in place, so
  // the requested policy stays.
  if (choice.policy && reporters.policy_applied.load() && (effect == kNothingChanged || effect == kRolledBack))
    error = apply_block_updates_policy(route, previous_disabled, std::move(error));
  return std::unexpected(std::move(error));
}

}  // namespace morva
