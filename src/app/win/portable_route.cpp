/*
 * Installs the portable copy, either as the chosen route or after an MSIX attempt, and turns what
 * happened into one result. An observer keeps the install transaction in step with the engine
 * while it works. After a successful install the two journals are settled first, then the new copy
 * is detected and recorded, and last a superseded MSIX is removed. Problems after the install
 * itself do not fail the call: they are gathered in the outcome, the notes and the message.
 */
#include "src/app/win/portable_route.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "engines/win/msix/msix_ops.hpp"
#include "src/app/win/failures.hpp"
#include "src/app/win/launch.hpp"
#include "src/app/win/msix_policy_tx.hpp"
#include "src/app/win/portable_host.hpp"
#include "src/app/win/status.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

namespace fs = std::filesystem;
using morva_win_engine::EngineError;
using morva_win_engine::InstalledWindowsMorva;

namespace {

constexpr std::string_view kRecordSuffix = "（已安装，但托管记录未写入 — 请「开始管理」重试，勿重复安装）";
constexpr std::string_view kOldMsixSuffix =
    "（便携版已安装，但旧 MSIX 未能移除；开始菜单仍可能启动旧版本，请在 Windows“已安装的应用”中移除 Morva MSIX）";
constexpr uint64_t kSupersededCloseGraceSecs = 20;

void append(std::vector<std::string>& to, const std::vector<std::string>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

std::string old_msix_warning(std::string_view detail) {
  return fmt::format("{}；开始菜单仍可能启动旧 MSIX，请在 Windows 应用设置中移除 Morva MSIX", detail);
}

// Removes the MSIX registration the portable copy replaces; problems become
// notes and the outcome's cleanup step.
void remove_superseded_msix(WinInstallHost& host, AncillaryOutcome& outcome, std::vector<std::string>& notes) {
  // A failed close is only noted, and the removal is tried all the same.
  if (auto closed =
          morva_win_engine::close_msix_app_processes(kSupersededCloseGraceSecs, *host.clock, *host.wait_clock);
      !closed)
    notes.push_back(
        fmt::format("Portable fallback succeeded, but closing the superseded MSIX before cleanup reported: {}",
                    closed.error().to_string()));
  auto removed = morva_win_engine::remove_msix_package(*host.clock);
  // Two kinds of failure are kept apart: here the removal could not be carried out and there is no
  // report, while below a report exists but says the system refused. Both mark the cleanup step as
  // failed and warn the user about the old Start menu entry; only the second has notes to pass on.
  if (!removed) {
    const std::string detail = fmt::format("便携版已可运行，但无法执行 MSIX 清理：{}", removed.error().to_string());
    outcome.cleanup = ancillary_step_failed(detail);
    push_outcome_warning(outcome, old_msix_warning(detail));
    return;
  }
  if (removed->success) {
    outcome.cleanup = ancillary_step_ok("superseded MSIX package removed after portable health check");
    notes.push_back("Superseded MSIX package was removed after portable fallback passed its health check.");
  } else {
    const std::string detail = fmt::format("便携版已可运行，但移除仍注册的 MSIX 失败：{}", removed->message);
    outcome.cleanup = ancillary_step_failed(detail);
    push_outcome_warning(outcome, old_msix_warning(detail));
  }
  append(notes, removed->notes);
}

}  // namespace

// The host keeps plain pointers to the probe and the language proxy, so both must outlive it.
WinInstallHost windows_install_host(InstallProbe& probe, morva_win_engine::I18nProxy* language_proxy) {
  WinInstallHost host;
  host.probe = &probe;
  host.portable = manager_portable_host();
  host.language_proxy = language_proxy;
  return host;
}

void log_perform_success(WinInstallRoute route, const std::optional<InstalledWindowsMorva>& installed) {
  LOG_INFO(kWinUpdateLogTarget, "Windows perform success action={} installed_version={}", to_string(route),
           installed ? installed->version : std::string("none"));
}

// Needs context.host to be set, since it is dereferenced at once. On success the stage, the
// sideload report and the health report are moved out of the context, so the caller must read them
// from the result.
Expected<WinPerformResult, AppError> install_portable_windows(InstallContext& context) {
  WinInstallHost& host = *context.host;
  const WindowsUpdateRequest& request = context.request;
  const std::optional<InstalledWindowsMorva>& previous = context.previous;
  WinStageResult& stage = context.stage;
  // An existing portable copy is replaced in place.
  const bool previous_portable = previous && previous->source == morva_win_engine::kSourcePortable;
  // A portable copy already in D:\Apps\Morva is replaced there even if the request names another
  // root. With no previous copy, or an MSIX one, the requested root is used.
  const fs::path install_root = previous_portable ? fs::path(previous->path) : fs::path(request.install_root);
  // A sideload that was attempted counts even if it failed and no MSIX was installed before.
  const bool msix_cleanup =
      context.sideload.has_value() || (previous && previous->source == morva_win_engine::kSourceMsix);
  if (!stage.staged_path) return std::unexpected(failure::staged_msix_missing());

  PortableTxContext tx;
  tx.policy = context.policy;
  tx.report_phase = context.report_phase;
  tx.report_evidence = context.report_evidence;
  tx.hook = context.hook;
  tx.clock = host.clock;
  tx.record_source = record_source::kManagerInstalledPortable;
  tx.root_chosen = request.install_root_chosen;
  // The transaction context is captured by reference, so it must outlive the install call, and
  // what the observer leaves in its slot can be finalized afterwards.
  const morva_win_engine::PortableInstallObserver observer = [&tx](morva_win_engine::PortableInstallEvent event) {
    return portable_install_tx_observer(tx, event);
  };
  // The copy the health check leaves running is the user's app from then on:
  // it starts as a plain launch would, never with its own updater let loose.
  morva_win_engine::PortableHost portable = host.portable;
  const bool was_running = context.was_running;
  // Changes the local copy only; the launch options in host.portable stay as they were.
  if (was_running) portable.launch = plain_launch_options(request, host.language_proxy);
  auto report = morva_win_engine::install_portable(
      *stage.staged_path, install_root, morva_win_engine::CloseRunning::Yes,
      was_running ? morva_win_engine::Relaunch::Yes : morva_win_engine::Relaunch::No, observer, portable);
  if (!report) {
    LOG_ERROR(kWinUpdateLogTarget, "Windows portable install failed install_root={} error={}",
              morva::text::path_text(install_root), report.error().to_string());
    // A guard still in the slot decides, when dropped, whether its journal stays.
    tx.slot = LiveInstallTransaction();
    return std::unexpected(report.error());
  }
  // The MSIX journal is settled before the install journal: should the
  // process end in between, the install journal's recovery, which runs after
  // the MSIX one, still decides the switch.
  std::vector<std::string> finalize_warnings;
  finalize_warnings = commit_msix_policy_tx(context.slot);
  if (tx.slot.holds()) append(finalize_warnings, finalize_install_transaction(std::move(tx.slot)));
  // Reported only after both journals have been dealt with.
  context.report(OperationPhase::Finishing);

  const std::optional<InstalledWindowsMorva> detected = host.probe->detect_windows_install(install_root.native());
  AncillaryOutcome outcome;
  if (detected) {
    outcome = record_provenance_for_install(previous, *detected, record_source::kManagerInstalledPortable);
  } else {
    // An install that cannot be detected is still no error: the state becomes "unknown" or
    // "absent", and a recovery action offers to write the record later.
    outcome.primary_ok = report->success;
    outcome.app_state = report->success ? "unknown" : "absent";
    outcome.path = morva::text::path_text(install_root);
    outcome.provenance = ancillary_step_failed("便携安装完成但未检测到可记录的安装，托管状态未知");
    outcome.cleanup = ancillary_step_not_applicable();
    outcome.warnings.push_back("Portable install finished but no install was detected for provenance.");
    push_recovery_action(outcome, "record_provenance");
  }
  append(outcome.warnings, finalize_warnings);

  std::vector<std::string> notes = stage.notes;
  const std::optional<morva_win_engine::MsixSideloadReport>& sideload = context.sideload;
  const std::optional<morva_win_engine::MsixHealthReport>& health = context.health;
  bool unhealthy = false;
  // Tells two reasons for the fallback apart. A health report means the MSIX was deployed and then
  // checked; a sideload report without one means the deployment itself did not succeed.
  if (health && !health->healthy) {
    notes.push_back(
        fmt::format("MSIX installed but failed its post-install health check ({}); switched to the portable build.",
                    health->reason));
    unhealthy = true;
  } else if (!health && sideload) {
    notes.push_back(fmt::format("MSIX sideload failed without elevation or policy changes: {}", sideload->message));
  }
  append(notes, report->notes);
  if (msix_cleanup) remove_superseded_msix(host, outcome, notes);
  // Comes after the cleanup so that its warnings are copied into the notes too, along with the
  // finalize warnings added above.
  append(notes, outcome.warnings);

  // The unhealthy case is tested first, because a sideload report can be present there as well and
  // would otherwise give the failure route.
  const WinInstallRoute route = unhealthy  ? WinInstallRoute::PortableFallbackAfterMsixUnhealthy
                                : sideload ? WinInstallRoute::PortableFallbackAfterMsixFailure
                                           : WinInstallRoute::PortableFallback;
  std::string message = report->message;
  // At most one suffix is added. If both steps failed, the message speaks of the missing record,
  // and the old MSIX shows only in the outcome and the notes.
  if (outcome.provenance.state == "failed")
    message += kRecordSuffix;
  else if (outcome.cleanup.state == "failed")
    message += kOldMsixSuffix;

  WinPerformResult result;
  // Stays true when the record or the cleanup failed, so callers must look at the outcome for
  // those.
  result.success = true;
  result.action = route;
  result.message = std::move(message);
  // The moves wait until here because stage, sideload and health are references into the context,
  // and the notes, the route and the message were built from them and from the report.
  result.stage = std::move(stage);
  result.sideload = std::move(context.sideload);
  result.portable = std::move(*report);
  result.msix_health = std::move(context.health);
  result.installed = detected;
  result.fallback_available = true;
  result.fallback_attempted = true;
  result.notes = std::move(notes);
  result.outcome = std::move(outcome);
  log_perform_success(route, detected);
  return result;
}

}  // namespace morva
