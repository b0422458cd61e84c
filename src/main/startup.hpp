#pragma once
// Start-up of the desktop program: the single-instance hand-over, the file
// logger, and the composition root, which builds the shared state, the
// services, the window's presence and the compiled-in configuration (on a
// thread with a large stack) once for the process and hands them to the running program
// (src/main/desktop.hpp). Here too are the rules the running program
// follows: the navigation policy of the main window and start-up recovery.
// Everything after setup is the readiness handshake and the quit flow of
// src/app/window/readiness.hpp and quit_flow.hpp.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "shell/gtk/asset_table.hpp"
#include "src/app/txn/recovery.hpp"
#include "src/commands/state.hpp"

namespace morva {

inline constexpr std::string_view kStartupErrorTitle = "Morva App Manager startup error";
inline constexpr std::string_view kStartupErrorLead =
    "The secure Windows interface could not be initialized. The app will close.";
inline constexpr std::string_view kSkippedRecoveryLine = "startup recovery skipped after WebView2 safety gate failure";

// The program: returns the process's exit code only for a second start,
// which hands its activation to the running manager (0) or, when that
// manager holds the instance lock but does not take it, ends with an error
// line in the log (1); every other way out ends the process from within.
int run(int argc, char** argv, const shell::AssetTable& assets);

// Ends the process at once with `code`, after writing `line` to standard
// error and flushing the log.
[[noreturn]] void die(int code, const std::string& line);

// --- the navigation rule of the main window ------------------------------------------

// True when `url` is of the shell's own asset origin: the scheme exactly
// `app_scheme`, the shell's asset host, no user name or password, and the
// scheme's default port (80 for http, 443 for https; none at all for the
// shell's own scheme).
bool is_allowed_navigation(std::string_view url, std::string_view app_scheme);

// The two web-view policies, with their warnings.
bool on_navigation_request(std::string_view url, std::string_view app_scheme);
bool on_new_window_request(std::string_view url);

// --- start-up recovery ------------------------------------------------------------------

// Once the safety gate releases `gate`, `recoveries` (run_startup_recoveries)
// run on `pool`, in their order. A failed gate skips them all with the
// warning "startup recovery skipped after WebView2 safety gate failure".
void startup_recovery(StartupLatch& gate, boost::asio::thread_pool& pool, std::function<void()> recoveries);

// The warning of a configuration that is not healthy; none for a healthy one.
std::optional<std::string> config_health_warning(const ConfigHealth& health);

}  // namespace morva
