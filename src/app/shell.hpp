#pragma once
// What the shell tracks about the main window's interface: the readiness of
// the current page load and the events waiting for it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/app/quit_policy.hpp"

namespace morva {

// An event of the quit flow for the interface.
struct ShellEvent {
  enum class Kind { ConfirmQuit, QuitBlocked };

  Kind kind = Kind::ConfirmQuit;
  // The refusal a QuitBlocked event carries.
  std::optional<QuitDecision> decision;

  bool operator==(const ShellEvent&) const = default;
};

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

}  // namespace morva
