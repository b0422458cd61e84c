#pragma once
// Performing an update the user confirmed: the package staged afresh, the
// confirmed plan compared with what was staged and with the copy on the
// machine now, and then the install through the MSIX route with its
// portable fallback. Runs inside the operation the command claimed; the
// reporters tell that operation how far the work has come.
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "engines/win/msix/installed.hpp"
#include "src/app/ops/operation_records.hpp"
#include "src/app/win/install_route.hpp"
#include "src/app/win/install_tx.hpp"
#include "src/app/win/request.hpp"
#include "src/app/win/stage.hpp"
#include "src/app/win/win_records.hpp"
#include "src/core/errors.hpp"

namespace morva {

// The plan the user confirmed, as the interface sends it as `expected`.
struct WinPerformExpectation {
  // None when the plan saw no install.
  std::optional<std::string> current_version;
  std::string latest_version;
  std::string package_moniker;
  // "msix-sideload" or "portable-fallback", as the plan reported it.
  std::string route;

  bool operator==(const WinPerformExpectation&) const = default;
  static constexpr std::string_view record_name = "WinPerformExpectation";
  static constexpr auto fields =
      std::tuple{json::nullable_field("currentVersion", &WinPerformExpectation::current_version),
                 json::field("latestVersion", &WinPerformExpectation::latest_version),
                 json::field("packageMoniker", &WinPerformExpectation::package_moniker),
                 json::field("route", &WinPerformExpectation::route)};
};

// An object with the four keys (others ignored; the reader of the payload
// has refused a repeated key already), or an array of the four values in
// their declared order.
Expected<WinPerformExpectation, std::string> read_win_perform_expectation(const json::Json& value);

// What the operation keeps of a perform, so that a paused one is known
// again when it is started once more.
OperationResume perform_resume(const WinPerformExpectation& expected, const std::optional<std::string>& install_root,
                               OperationResumeKind kind);

// The first difference between the confirmed plan and the copy found now
// or the fresh stage, as a stale expectation with its text; none when all
// four agree (exact texts).
std::optional<AppError> perform_expectation_mismatch(
    const WinPerformExpectation& expected, const std::optional<morva_win_engine::InstalledWindowsMorva>& current,
    const WinStageResult& stage);

// The callbacks the perform reports through; each may be empty.
struct PerformReporters {
  StageProgressSink progress = ignore_stage_progress;
  PhaseReporter phase;
  EvidenceReporter evidence;
};

// Stages, checks the plan and installs. Blocking; runs inside a Windows
// download scope of its own, so that a cancel asked for after the download
// still stops the install before anything is deployed.
Expected<WinPerformResult, AppError> perform_windows_update(InstallRoute& route, InstallProbe& probe,
                                                            Downloads& downloads, const WindowsUpdateRequest& request,
                                                            const WinPerformExpectation& expected,
                                                            const PerformReporters& reporters);

}  // namespace morva
