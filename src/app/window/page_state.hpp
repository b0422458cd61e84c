#pragma once
// What the window tracks about its page: the readiness of the current page
// load and the shell events waiting for it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/guarded.hpp"
#include "src/app/ops/quit_policy.hpp"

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

}  // namespace morva
