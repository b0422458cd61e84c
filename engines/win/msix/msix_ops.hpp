#pragma once
// Looking after the managed app's MSIX registration for the current user:
// removing every registration, proving that a fresh one is usable (the
// health check activates it through the shell and watches it stay up), and
// closing the processes that run from its install folder.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/expected.hpp"
#include "base/json.hpp"
#include "engines/common/process.hpp"
#include "engines/win/error.hpp"
#include "engines/win/reports.hpp"

namespace morva_win_engine {

using morva::Expected;

// ---- removal --------------------------------------------------------------------

// One JSON object (or an array of the members in order): `success` and
// `message` required, `rawError` absent or null for none, `notes` absent
// for an empty list; other keys are ignored.
Expected<MsixRemoveReport, std::string> parse_remove_report(std::string_view text);

inline constexpr std::chrono::milliseconds kRemoveLimit{180'000};

// Removes every registration of the managed app for the current user. A
// removal the system refuses is a report with `success` false.
Expected<MsixRemoveReport, EngineError> remove_msix_package(morva::Clock& clock = morva::system_clock());

// ---- health check ---------------------------------------------------------------

inline constexpr std::chrono::milliseconds kHealthCheckLimit{123'000};
inline constexpr int64_t kActivationWindowSecs = 30;
inline constexpr int64_t kLivenessWindowSecs = 3;
inline constexpr uint64_t kProbeCleanupGraceSecs = 15;

// The verdict on the health-check script's answer (any JSON value).
MsixHealthReport health_verdict(const morva::json::Json& answer);

// Never fails: a probe that times out or gives no JSON is a report too.
// `keep_running` leaves a healthy app running after the check.
MsixHealthReport msix_health_check(bool keep_running, morva::Clock& clock = morva::system_clock(),
                                   morva::Clock& wait_clock = morva::system_clock());

// ---- closing the packaged app ---------------------------------------------------

inline constexpr std::chrono::milliseconds kInstallFolderLimit{45'000};

// Closes every process under the registered package's install folder.
// Succeeds without closing anything when there is no registration, no
// install folder or the folder cannot be found out.
Expected<void, EngineError> close_msix_app_processes(uint64_t grace_secs, morva::Clock& clock = morva::system_clock(),
                                                     morva::Clock& wait_clock = morva::system_clock());

}  // namespace morva_win_engine
