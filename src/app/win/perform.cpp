/*
 * Carries out a confirmed update in a fixed order: stage the package, look up the installed copy,
 * compare both with the confirmed plan, then hand over to the install route. The comparison comes
 * after the download, so it judges the very stage that would be installed. A difference ends the
 * call as a stale expectation before the route is reached. The stage and the found copy move into
 * the install context only after the comparison has read them.
 */
#include "src/app/win/perform.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "src/app/win/status.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

namespace {

// A version as the stale text shows it: None, or Some("1.4.2").
std::string shown_version(const std::optional<std::string>& version) {
  return version ? fmt::format("Some(\"{}\")", *version) : std::string("None");
}

AppError stale(std::string text) { return AppError::stale_expectation(std::move(text)); }

}  // namespace

Expected<WinPerformExpectation, std::string> read_win_perform_expectation(const json::Json& value) {
  return json::from_json_or_array<WinPerformExpectation>(value);
}

OperationResume perform_resume(const WinPerformExpectation& expected, const std::optional<std::string>& install_root,
                               OperationResumeKind kind) {
  OperationResume resume;
  resume.kind = kind;
  resume.install_root = install_root;
  // The values are filled in by position. Version, moniker and route are all strings, so a swapped
  // order here would still compile.
  resume.expectation =
      WinResumeExpectation{expected.current_version, expected.latest_version, expected.package_moniker, expected.route};
  return resume;
}

std::optional<AppError> perform_expectation_mismatch(
    const WinPerformExpectation& expected, const std::optional<morva_win_engine::InstalledWindowsMorva>& current,
    const WinStageResult& stage) {
  // Both sides are optional, so a plan without an install agrees with a machine without one. A
  // plan with none against a found 1.4.2 is stale and reads "expected current None, found
  // Some("1.4.2")".
  std::optional<std::string> found;
  if (current) found = current->version;
  if (expected.current_version != found)
    return stale(fmt::format(
        "Windows Morva changed before install (expected current {}, found {}); please re-check and confirm again.",
        shown_version(expected.current_version), shown_version(found)));
  if (expected.latest_version != stage.latest_version)
    return stale(fmt::format("Windows update target changed from {} to {}; please re-check and confirm again.",
                             expected.latest_version, stage.latest_version));
  if (expected.package_moniker != stage.package_moniker)
    return stale(fmt::format("Windows package changed from {} to {}; please re-check and confirm again.",
                             expected.package_moniker, stage.package_moniker));
  if (expected.route != stage.route)
    return stale(fmt::format("Windows install route changed from {} to {}; please re-check and confirm again.",
                             expected.route, stage.route));
  return std::nullopt;
}

Expected<WinPerformResult, AppError> perform_windows_update(InstallRoute& route, InstallProbe& probe,
                                                            Downloads& downloads, const WindowsUpdateRequest& request,
                                                            const WinPerformExpectation& expected,
                                                            const PerformReporters& reporters) {
  LOG_INFO(kWinUpdateLogTarget, "Windows perform start install_mode={}", request.install_mode);
  // The scope needs its name: an unnamed temporary would end at the semicolon instead of lasting
  // through the install call at the end.
  const WindowsDownloadScope scope(downloads);
  if (reporters.phase) {
    reporters.phase(OperationPhase::Preparing);
    reporters.phase(OperationPhase::Downloading);
  }
  WinStageResult stage = TRY(stage_windows_update(request, probe, downloads, reporters.progress));

  // The recorded copies first; without one, the registered package or the
  // copy in the install root.
  std::optional<morva_win_engine::InstalledWindowsMorva> current =
      detect_install_with_records(probe, request.install_root, load_provenance().store.managed);
  if (auto mismatch = perform_expectation_mismatch(expected, current, stage)) return std::unexpected(*mismatch);

  InstallContext context(downloads);
  context.report_phase = reporters.phase;
  context.report_evidence = reporters.evidence;
  context.request = request;
  context.stage = std::move(stage);
  // The copy that passed the comparison becomes the previous install, so the route starts from the
  // same lookup that was judged.
  context.previous = std::move(current);
  return route.install_msix_with_portable_fallback(probe, context);
}

}  // namespace morva
