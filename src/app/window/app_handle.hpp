#pragma once
// What the commands reach of the running application: the shell's own
// facilities (window, dialogs, start at sign-in, opening addresses, ending
// the process), which are interfaces of shell/ that know nothing of the
// program.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/expected.hpp"
#include "shell/desktop.hpp"
#include "shell/dialogs.hpp"
#include "shell/window.hpp"
#include "src/app/self_update/manager_update.hpp"

namespace morva {

// How long a page load may take to report ready before it counts as failed.
inline constexpr std::chrono::seconds kFrontendReadyTimeout{10};

// The shell fills it at start-up; a null facility is one the application
// does not have (no window yet, or a harness without a desktop).
class AppHandle {
 public:
  // The window labelled "main".
  shell::Window* main_window = nullptr;
  shell::Dialogs* dialogs = nullptr;
  shell::Autostart* autostart = nullptr;
  shell::Opener* opener = nullptr;
  shell::ProcessExit* process = nullptr;
  shell::InstallerHandOver* installer = nullptr;
  // The self-updater's part of the compiled-in configuration and the running
  // version; none when this build has no self-update. The update commands
  // add the installer, the busy probe and the way out themselves.
  std::optional<ManagerUpdateContext> manager_update;
  // The readiness wait sleeps this long on this clock.
  std::shared_ptr<Clock> clock = real_clock();
  std::chrono::milliseconds frontend_ready_timeout = kFrontendReadyTimeout;
  // Starts a job on the blocking pool without waiting for it; empty: the
  // job runs at once on the calling thread.
  std::function<void(std::function<void()>)> run_blocking;
};

// Hands `target` (an address or a folder) to the desktop's opener; fails
// with "no desktop opener" without one.
inline Expected<void, std::string> open_with_desktop(AppHandle& app, const std::string& target) {
  if (!app.opener) return std::unexpected(std::string("no desktop opener"));
  return app.opener->open(target);
}

}  // namespace morva
