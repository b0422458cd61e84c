#include "src/app/win/msix_install.hpp"

#include <fmt/format.h>

#include "base/crash_point.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "engines/win/msix/dependencies.hpp"
#include "engines/win/msix/msix_ops.hpp"
#include "engines/win/sys.hpp"
#include "engines/win/windows_process.hpp"
#include "src/app/win/failures.hpp"
#include "src/app/win/msix_policy_tx.hpp"
#include "src/app/win/status.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

namespace fs = std::filesystem;
using morva_win_engine::EngineError;
using morva_win_engine::InstalledWindowsMorva;
using morva_win_engine::kSourceMsix;
using morva_win_engine::kSourcePortable;

namespace {

constexpr uint64_t kCloseGraceSecs = 30;
constexpr uint64_t kUnhealthyCloseGraceSecs = 20;

void log_route_change() {
  LOG_WARN(kWinUpdateLogTarget,
           "Windows route changed to portable fallback from_route=msix-sideload to_route=portable-fallback");
}

bool same_folder(const std::string& a, const std::string& b) {
  return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

Expected<void, EngineError> close_folder(WinInstallHost& host, const std::string& folder, uint64_t grace) {
  return morva_win_engine::close_install_processes(grace, folder, *host.wait_clock);
}

void append(std::vector<std::string>& to, const std::vector<std::string>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// The result of a healthy sideload.
WinPerformResult msix_success(InstallContext& c) {
  WinInstallHost& host = *c.host;
  morva_win_engine::MsixSideloadReport& sideload = *c.sideload;
  const std::optional<InstalledWindowsMorva> detected =
      install_status_or_probe(*host.probe, sideload.installed, c.request);
  std::vector<std::string> notes = c.stage.notes;
  AncillaryOutcome outcome;
  if (detected) {
    outcome = record_provenance_for_install(c.previous, *detected, record_source::kManagerInstalledMsix);
  } else {
    outcome.primary_ok = true;
    outcome.app_state = "unknown";
    outcome.provenance = ancillary_step_failed("安装完成但未检测到可记录的安装，托管状态未知");
    outcome.cleanup = ancillary_step_not_applicable();
    outcome.warnings.push_back("MSIX sideload reported success but no install was detected afterward.");
    push_recovery_action(outcome, "record_provenance");
  }
  append(notes, outcome.warnings);
  if (!detected) outcome.warnings.push_back("请重新检查状态；若 Morva 已可用，用「开始管理」写入托管记录，勿盲目重装");
  append(outcome.warnings, c.policy_warnings);
  append(notes, c.policy_warnings);

  std::string message = sideload.message;
  if (has_failed_ancillary_step(outcome) || outcome.provenance.state == "failed")
    message += "（已安装，但托管记录未写入 — 请「开始管理」重试，勿重复安装）";

  WinPerformResult result;
  result.success = true;
  result.action = WinInstallRoute::MsixSideload;
  result.message = std::move(message);
  result.fallback_available = c.stage.portable_fallback_ready;
  result.stage = std::move(c.stage);
  result.sideload = std::move(c.sideload);
  result.msix_health = std::move(c.health);
  result.installed = detected;
  result.fallback_attempted = false;
  result.notes = std::move(notes);
  result.outcome = std::move(outcome);
  log_perform_success(WinInstallRoute::MsixSideload, detected);
  return result;
}

}  // namespace

Expected<void, AppError> close_existing_portable(WinInstallHost& host, const WindowsUpdateRequest& request,
                                                 const std::optional<InstalledWindowsMorva>& previous) {
  LOG_INFO(kWinUpdateLogTarget, "Windows portable fallback close existing source=portable-fallback");
  const auto existing = host.probe->find_installed_msix(request.install_root);
  if (existing && existing->source == kSourceMsix) TRY(close_folder(host, existing->path, kCloseGraceSecs));
  if (previous && previous->source == kSourcePortable) TRY(close_folder(host, previous->path, kCloseGraceSecs));
  return {};
}

namespace {

// The steps of the install flow, in their order. Each ends the flow with
// its result where its route ends.

// Reads the stage and the request; leaves the result when the copy is
// already current.
Expected<void, AppError> already_current(InstallContext& c) {
  if (!c.stage.up_to_date) return {};
  const WinStatusResponse status = install_status(*c.host->probe, c.request);
  WinPerformResult result;
  result.success = true;
  result.action = WinInstallRoute::None;
  result.message = "Windows Morva is already current.";
  result.installed = status.installed;
  result.fallback_available = c.stage.portable_fallback_ready;
  result.notes = c.stage.notes;
  result.stage = std::move(c.stage);
  result.outcome = ancillary_outcome_ok(
      "present", status.status == install_class::kManaged ? install_class::kManaged : install_class::kExternal);
  c.finish(std::move(result));
  return {};
}

// Reads the request's root and `previous`; leaves `was_running`: whether
// any copy runs.
Expected<void, AppError> find_running(InstallContext& c) {
  InstallProbe& probe = *c.host->probe;
  std::vector<std::string> candidates;
  if (const auto found = probe.find_installed_msix(c.request.install_root)) candidates.push_back(found->path);
  if (c.previous && std::none_of(candidates.begin(), candidates.end(), [&](const std::string& candidate) {
        return same_folder(candidate, c.previous->path);
      }))
    candidates.push_back(c.previous->path);
  for (const std::string& candidate : candidates) {
    if (TRY(probe.is_install_running(candidate))) {
      c.was_running = true;
      break;
    }
  }
  return {};
}

// From here nothing is interrupted; a cancel asked for before still counts.
// Reads the stage's route and the request's mode; leaves the result of the
// planned portable route, or of the portable build the user chose: the plan
// keeps its route in that mode and only warns that MSIX is skipped.
Expected<void, AppError> planned_portable(InstallContext& c) {
  if (c.stage.route != "portable-fallback" && c.request.install_mode != "portable") return {};
  log_route_change();
  TRY(close_existing_portable(*c.host, c.request, c.previous));
  c.finish(TRY(install_portable_windows(c)));
  return {};
}

// Reads the stage; leaves `staged`.
Expected<void, AppError> staged_package(InstallContext& c) {
  if (!c.stage.staged_path) return std::unexpected(failure::staged_msix_missing());
  c.staged = *c.stage.staged_path;
  return {};
}

// Reads `staged`; leaves the result of the portable build, which carries
// its own runtime, when the package needs frameworks the machine lacks (and
// a note saying so in the stage).
Expected<void, AppError> missing_frameworks(InstallContext& c) {
  const auto precheck = morva_win_engine::precheck_msix_dependencies(c.staged, *c.host->clock);
  if (!precheck.probed || precheck.satisfied || precheck.missing.empty()) return {};
  log_route_change();
  TRY(close_existing_portable(*c.host, c.request, c.previous));
  c.stage.notes.push_back(fmt::format(
      "Skipped MSIX sideload before attempting it: {}. Routed to the portable build, which carries its own runtime "
      "and does not need these framework packages.",
      precheck.message));
  WinPerformResult result = TRY(install_portable_windows(c));
  result.action = WinInstallRoute::PortableFallbackMissingFramework;
  c.finish(std::move(result));
  return {};
}

// Reads `staged`, the stage's moniker, `previous`, the policy and the hook;
// leaves `sideload`, and in `slot` the policy transaction journalled right
// before the deployment.
Expected<void, AppError> deploy(InstallContext& c) {
  WinInstallHost& host = *c.host;
  MsixPolicyHookContext hook_context;
  hook_context.existing = host.probe->find_installed_msix(c.request.install_root);
  hook_context.previous = c.previous;
  hook_context.policy = c.policy;
  hook_context.slot = &c.slot;
  hook_context.target = c.stage.package_moniker;
  hook_context.extra_step = c.hook;
  hook_context.report_phase = c.report_phase;
  hook_context.report_evidence = c.report_evidence;
  hook_context.close_install = [&host](const std::string& folder) {
    return close_folder(host, folder, kCloseGraceSecs);
  };
  hook_context.clock = host.clock;
  morva_win_engine::SideloadHooks hooks;
  hooks.on_possible_mutation = [&c] {
    c.report(OperationPhase::Committing);
    c.report(OperationEvidence::OutcomeAmbiguous);
  };
  hooks.before_deploy = [&hook_context] { return persist_policy_before_msix(hook_context); };
  morva_win_engine::SideloadEnvironment environment = host.sideload;
  if (!environment.clock) environment.clock = host.clock;
  auto deployed = morva_win_engine::sideload_msix(c.staged, c.stage.package_moniker, hooks, environment);
  if (!deployed) return std::unexpected(deployed.error());
  crash_point("msix-policy.deployed");
  c.sideload = std::move(*deployed);
  return {};
}

// Reads `sideload` and `slot`; leaves `policy_warnings`: the policy follows
// what is registered now.
Expected<void, AppError> settle_policy(InstallContext& c) {
  if (!c.slot.holds()) return {};
  if (c.sideload->success) {
    c.policy_warnings = commit_msix_policy_tx(c.slot);
    return {};
  }
  auto registered = morva_win_engine::registered_package_full_name(*c.host->clock);
  if (!registered) {
    // Whether the package got registered is unknown: the transaction
    // stays in the slot. The portable build below settles it once its
    // copy is in place; should that fail, the journal waits for the next
    // start, which decides by what Windows then reports.
    LOG_WARN(kWinUpdateLogTarget,
             "could not resolve MSIX policy transaction after deployment error={}; keeping it pending",
             registered.error().to_string());
  } else if (*registered && text::iequals_ascii(**registered, c.stage.package_moniker)) {
    c.policy_warnings = commit_msix_policy_tx(c.slot);
  } else {
    c.policy_warnings = rollback_msix_policy_tx(c.slot);
  }
  return {};
}

// Reads `sideload`; leaves the portable build's result when the sideload
// was refused.
Expected<void, AppError> refused_sideload(InstallContext& c) {
  if (c.sideload->success) return {};
  WinPerformResult result = TRY(install_portable_windows(c));
  append(result.notes, c.policy_warnings);
  c.finish(std::move(result));
  return {};
}

// Reads `was_running` and `sideload`; leaves `health`, and the portable
// build's result when the registered copy does not work.
Expected<void, AppError> check_health(InstallContext& c) {
  WinInstallHost& host = *c.host;
  c.health = morva_win_engine::msix_health_check(c.was_running, *host.clock, *host.wait_clock);
  if (c.health->healthy) return {};
  log_route_change();
  if (c.sideload->installed) {
    if (auto closed = close_folder(host, c.sideload->installed->path, kUnhealthyCloseGraceSecs); !closed)
      LOG_WARN(kWinUpdateLogTarget, "close MSIX Morva after unhealthy health check (install path) error={}",
               closed.error().to_string());
  }
  if (auto closed = morva_win_engine::close_msix_app_processes(kUnhealthyCloseGraceSecs, *host.clock, *host.wait_clock);
      !closed)
    LOG_WARN(kWinUpdateLogTarget, "close MSIX Morva after unhealthy health check (package sweep) error={}",
             closed.error().to_string());
  // The policy went with the registration: the portable copy journals none
  // and runs no hook of the caller.
  c.policy.reset();
  c.hook = nullptr;
  WinPerformResult result = TRY(install_portable_windows(c));
  append(result.notes, c.policy_warnings);
  c.finish(std::move(result));
  return {};
}

// Reads everything the sideload left; leaves the result of the healthy
// registration.
Expected<void, AppError> registered(InstallContext& c) {
  c.finish(msix_success(c));
  return {};
}

constexpr FlowStep<InstallContext> kInstallSteps[] = {
    {"already-current", already_current},
    {"find-running", find_running},
    {"planned-portable", planned_portable, OperationPhase::Committing, true},
    {"staged-package", staged_package},
    {"missing-frameworks", missing_frameworks},
    {"deploy", deploy},
    {"settle-policy", settle_policy},
    {"refused-sideload", refused_sideload},
    {"check-health", check_health},
    {"registered", registered},
};

// A deployment step that failed leaves its policy transaction, dropped with
// the slot, for the start-up recovery.
void drop_policy(InstallContext& c) { drop_live_msix_policy_tx(c.slot); }

}  // namespace

InstallContext::InstallContext(const Downloads& downloads) {
  cancelled = [&downloads]() -> std::optional<AppError> {
    if (auto cancelled = downloads.check_download_cancelled()) return AppError::cancelled(std::move(*cancelled));
    return std::nullopt;
  };
}

Expected<WinPerformResult, AppError> install_msix_with_portable_fallback(InstallContext& context) {
  TRY(run_flow<InstallContext>("windows-install", kInstallSteps, context, drop_policy));
  return std::move(*context.result);
}

}  // namespace morva
