#pragma once
// What the shell tracks about the main window's interface: the readiness of
// the current page load and the events waiting for it.
//
// The shell's own facilities (window, dialogs, start at sign-in, opening
// addresses, ending the process) are interfaces of shell/, which knows
// nothing of the program; AppHandle gathers them for the commands.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "shell/desktop.hpp"
#include "shell/dialogs.hpp"
#include "shell/window.hpp"
#include "src/app/ops/quit_policy.hpp"
#include "src/app/self_update/manager_update.hpp"

namespace morva {

// An event of the quit flow for the interface.
struct ShellEvent {
  enum class Kind { ConfirmQuit, QuitBlocked };

  Kind kind = Kind::ConfirmQuit;
  // The refusal a QuitBlocked event carries.
  std::optional<QuitDecision> decision;

  bool operator==(const ShellEvent&) const = default;
};

// "confirm-quit", "quit-blocked".
std::string_view kind_text(const ShellEvent& event);

ShellEvent confirm_quit_event();
ShellEvent quit_blocked_event(const QuitDecision& decision);

struct ShellState {
  // Oldest first, at most one per kind.
  std::vector<ShellEvent> queued;
  // The readiness token of the current page load.
  std::optional<std::string> pending_token;
  // Page loads so far; the first makes it 1.
  uint64_t generation = 0;
  bool ready = false;
  bool failed = false;
  // A second start arrived before the interface was ready or failed.
  bool activation_pending = false;
  // An event went to the native dialog, which is still open.
  bool handed_out = false;

  bool operator==(const ShellState&) const = default;
};

// A version-4 UUID from the system's random source, lower-case hyphenated.
// Throws std::runtime_error when the random source fails (nothing safe can
// stand in for it).
std::string new_readiness_token();

// --- the operations on the shared shell state ----------------------------------
// Each takes the state's mutex for its whole duration and returns what the
// caller needs; window calls, emits and dialogs happen after it is released.

using SharedShellState = Guarded<ShellState>;

struct ReadinessToken {
  std::string token;
  uint64_t generation = 0;
};

struct ReadyStale {
  uint64_t current_generation = 0;
};
struct ReadyAccepted {
  std::vector<ShellEvent> events;
  bool first_ready = false;
  bool degraded = false;
  bool activation_pending = false;
};
using ReadyOutcome = std::variant<ReadyStale, ReadyAccepted>;

struct FailedMarked {
  // The event handed to the native fallback, if any.
  std::optional<ShellEvent> event;
  bool activation_pending = false;
};
struct FailedAlready {};
using FailedOutcome = std::variant<ReadyStale, FailedAlready, FailedMarked>;

struct EventDeliver {
  ShellEvent event;
};
struct EventNative {
  ShellEvent event;
};
struct EventQueued {
  size_t pending = 0;
};
using EventRoute = std::variant<EventDeliver, EventNative, EventQueued>;

// A new generation with a new token; ready and failed cleared.
uint64_t begin_page_load(SharedShellState& shell);
std::optional<ReadinessToken> pending_readiness_token(SharedShellState& shell);
ReadyOutcome mark_frontend_ready(SharedShellState& shell, uint64_t generation, std::string_view token);
FailedOutcome mark_frontend_failed(SharedShellState& shell, uint64_t generation, std::string_view token);
// None when the generation moved on or the interface already answered.
std::optional<FailedMarked> mark_frontend_ready_timeout(SharedShellState& shell, uint64_t generation);
EventRoute queue_or_deliver_shell_event(SharedShellState& shell, ShellEvent event);
// After a native dialog closed: the next event for the native fallback.
std::optional<ShellEvent> take_queued_shell_event(SharedShellState& shell);
// Records a second start; true when it must wait for the interface (it is
// neither ready nor failed).
bool note_activation(SharedShellState& shell);

// --- the application handle ----------------------------------------------------

// How long a page load may take to report ready before it counts as failed.
inline constexpr std::chrono::seconds kFrontendReadyTimeout{10};

// What the commands reach of the running application. The shell fills it at
// start-up; a null facility is one the application does not have (no window
// yet, or a harness without a desktop).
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

}  // namespace morva
