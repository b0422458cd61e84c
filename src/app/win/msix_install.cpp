#include "src/app/win/msix_install.hpp"

#include <fmt/format.h>

#include "base/crash_point.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "engines/win/msix/dependencies.hpp"
#include "engines/win/msix/msix_ops.hpp"
#include "engines/win/sys.hpp"
#include "engines/win/windows_process.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/win/msix_policy_tx.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

namespace fs = std::filesystem;
using morva_win_engine::EngineError;
using morva_win_engine::InstalledWindowsMorva;
using morva_win_engine::kSourceMsix;
using morva_win_engine::kSourcePortable;

namespace {

constexpr std::string_view kLog = kWinUpdateLogTarget;
constexpr uint64_t kCloseGraceSecs = 30;
constexpr uint64_t kUnhealthyCloseGraceSecs = 20;

void log_route_change() {
  LOG_WARN(kLog, "Windows route changed to portable fallback from_route=msix-sideload to_route=portable-fallback");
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
WinPerformResult msix_success(WinInstallHost& host, const WindowsUpdateRequest& request, WinStageResult stage,
                              const std::optional<InstalledWindowsMorva>& previous,
                              morva_win_engine::MsixSideloadReport sideload, morva_win_engine::MsixHealthReport health,
                              const std::vector<std::string>& policy_warnings) {
  const std::optional<InstalledWindowsMorva> detected =
      install_status_or_probe(*host.probe, sideload.installed, request);
  std::vector<std::string> notes = stage.notes;
  AncillaryOutcome outcome;
  if (detected) {
    outcome = record_provenance_for_install(previous, *detected, record_source::kManagerInstalledMsix);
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
  append(outcome.warnings, policy_warnings);
  append(notes, policy_warnings);

  std::string message = sideload.message;
  if (has_failed_ancillary_step(outcome) || outcome.provenance.state == "failed")
    message += "（已安装，但托管记录未写入 — 请「开始管理」重试，勿重复安装）";

  WinPerformResult result;
  result.success = true;
  result.action = WinInstallRoute::MsixSideload;
  result.message = std::move(message);
  result.fallback_available = stage.portable_fallback_ready;
  result.stage = std::move(stage);
  result.sideload = std::move(sideload);
  result.msix_health = std::move(health);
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
  LOG_INFO(kLog, "Windows portable fallback close existing source=portable-fallback");
  const auto existing = host.probe->find_installed_msix(request.install_root);
  if (existing && existing->source == kSourceMsix)
    TRY_MAP(close_folder(host, existing->path, kCloseGraceSecs), [](EngineError e) { return AppError::engine(e); });
  if (previous && previous->source == kSourcePortable)
    TRY_MAP(close_folder(host, previous->path, kCloseGraceSecs), [](EngineError e) { return AppError::engine(e); });
  return {};
}

Expected<WinPerformResult, AppError> install_msix_with_portable_fallback(
    WinInstallHost& host, const WindowsUpdateRequest& request, WinStageResult stage,
    std::optional<InstalledWindowsMorva> previous, const PhaseReporter& report_phase,
    const EvidenceReporter& report_evidence, std::optional<SelfUpdatePolicyTransition> policy,
    const PreDeploymentHook& hook) {
  const auto engine_error = [](const EngineError& error) { return AppError::engine(error); };

  // 1. Already current.
  if (stage.up_to_date) {
    const WinStatusResponse status = install_status(*host.probe, request);
    WinPerformResult result;
    result.success = true;
    result.action = WinInstallRoute::None;
    result.message = "Windows Morva is already current.";
    result.installed = status.installed;
    result.fallback_available = stage.portable_fallback_ready;
    result.notes = stage.notes;
    result.stage = std::move(stage);
    result.outcome = ancillary_outcome_ok(
        "present", status.status == install_class::kManaged ? install_class::kManaged : install_class::kExternal);
    return result;
  }

  // 2. Is any copy running?
  std::vector<std::string> candidates;
  if (const auto found = host.probe->find_installed_msix(request.install_root)) candidates.push_back(found->path);
  if (previous && std::none_of(candidates.begin(), candidates.end(),
                               [&](const std::string& c) { return same_folder(c, previous->path); }))
    candidates.push_back(previous->path);
  bool was_running = false;
  for (const std::string& candidate : candidates) {
    if (TRY_MAP(host.probe->is_install_running(candidate), engine_error)) {
      was_running = true;
      break;
    }
  }

  // 3., 4. From here nothing is interrupted; a cancel asked for before still counts.
  if (report_phase) report_phase(OperationPhase::Committing);
  if (auto cancelled = check_download_cancelled()) return std::unexpected(AppError::engine(std::move(*cancelled)));

  // 5. The planned portable route, or the portable build the user chose: the
  // plan keeps its route in that mode and only warns that MSIX is skipped.
  if (stage.route == "portable-fallback" || request.install_mode == "portable") {
    log_route_change();
    TRY(close_existing_portable(host, request, previous));
    return install_portable_windows(host, request, std::move(stage), std::nullopt, std::nullopt, was_running,
                                    std::move(previous), report_phase, report_evidence, policy, hook);
  }
  if (!stage.staged_path) return std::unexpected(AppError::engine(std::string("staged MSIX path missing")));
  const std::string staged = *stage.staged_path;

  // 7. Frameworks the package needs but the machine lacks: the portable
  // build carries its own runtime.
  const auto precheck = morva_win_engine::precheck_msix_dependencies(staged, *host.clock);
  if (precheck.probed && !precheck.satisfied && !precheck.missing.empty()) {
    log_route_change();
    TRY(close_existing_portable(host, request, previous));
    stage.notes.push_back(fmt::format(
        "Skipped MSIX sideload before attempting it: {}. Routed to the portable build, which carries its own runtime "
        "and does not need these framework packages.",
        precheck.message));
    WinPerformResult result =
        TRY(install_portable_windows(host, request, std::move(stage), std::nullopt, std::nullopt, was_running,
                                     std::move(previous), report_phase, report_evidence, policy, hook));
    result.action = WinInstallRoute::PortableFallbackMissingFramework;
    return result;
  }

  // 8. The deployment, with the policy journalled right before it.
  MsixPolicySlot slot;
  MsixPolicyHookContext hook_context;
  hook_context.existing = host.probe->find_installed_msix(request.install_root);
  hook_context.previous = previous;
  hook_context.policy = policy;
  hook_context.slot = &slot;
  hook_context.target = stage.package_moniker;
  hook_context.extra_step = hook;
  hook_context.report_phase = report_phase;
  hook_context.report_evidence = report_evidence;
  hook_context.close_install = [&host](const std::string& folder) {
    return close_folder(host, folder, kCloseGraceSecs);
  };
  hook_context.clock = host.clock;
  morva_win_engine::SideloadHooks hooks;
  hooks.on_possible_mutation = [&] {
    if (report_phase) report_phase(OperationPhase::Committing);
    if (report_evidence) report_evidence(OperationEvidence::OutcomeAmbiguous);
  };
  hooks.before_deploy = [&hook_context] { return persist_policy_before_msix(hook_context); };
  morva_win_engine::SideloadEnvironment environment = host.sideload;
  if (!environment.clock) environment.clock = host.clock;
  auto deployed = morva_win_engine::sideload_msix(staged, stage.package_moniker, hooks, environment);
  // A failed deployment step leaves the transaction (dropped with the slot)
  // for the start-up recovery.
  if (!deployed) return std::unexpected(AppError::engine(deployed.error()));
  crash_point("msix-policy.deployed");
  morva_win_engine::MsixSideloadReport sideload = std::move(*deployed);

  // 9. The policy follows what is registered now.
  std::vector<std::string> policy_warnings;
  if (slot.holds()) {
    if (sideload.success) {
      policy_warnings = commit_msix_policy_tx(slot);
    } else {
      auto registered = morva_win_engine::registered_package_full_name(*host.clock);
      if (!registered) {
        // Whether the package got registered is unknown: the transaction
        // stays in the slot. The portable build below settles it once its
        // copy is in place; should that fail, the journal waits for the next
        // start, which decides by what Windows then reports.
        LOG_WARN(kLog, "could not resolve MSIX policy transaction after deployment error={}; keeping it pending",
                 registered.error().to_string());
      } else if (*registered && text::iequals_ascii(**registered, stage.package_moniker)) {
        policy_warnings = commit_msix_policy_tx(slot);
      } else {
        policy_warnings = rollback_msix_policy_tx(slot);
      }
    }
  }

  // 10. The sideload was refused: the portable build.
  if (!sideload.success) {
    WinPerformResult result =
        TRY(install_portable_windows(host, request, std::move(stage), std::move(sideload), std::nullopt, was_running,
                                     std::move(previous), report_phase, report_evidence, policy, hook, &slot));
    append(result.notes, policy_warnings);
    return result;
  }

  // 11., 12. Registered, but does it work?
  morva_win_engine::MsixHealthReport health =
      morva_win_engine::msix_health_check(was_running, *host.clock, *host.wait_clock);
  if (!health.healthy) {
    log_route_change();
    if (sideload.installed) {
      if (auto closed = close_folder(host, sideload.installed->path, kUnhealthyCloseGraceSecs); !closed)
        LOG_WARN(kLog, "close MSIX Morva after unhealthy health check (install path) error={}",
                 closed.error().to_string());
    }
    if (auto closed =
            morva_win_engine::close_msix_app_processes(kUnhealthyCloseGraceSecs, *host.clock, *host.wait_clock);
        !closed)
      LOG_WARN(kLog, "close MSIX Morva after unhealthy health check (package sweep) error={}",
               closed.error().to_string());
    WinPerformResult result = TRY(install_portable_windows(host, request, std::move(stage), std::move(sideload),
                                                           std::move(health), was_running, std::move(previous),
                                                           report_phase, report_evidence, std::nullopt, nullptr));
    append(result.notes, policy_warnings);
    return result;
  }
  return msix_success(host, request, std::move(stage), previous, std::move(sideload), std::move(health),
                      policy_warnings);
}

}  // namespace morva
