/*
 * Tracks whether the current page has answered and decides where quit events go. begin_page_load
 * issues a generation and token, which the page's ready or failed answer must return; a timeout
 * needs only the generation. Until then events queue. A ready page receives them directly, while a
 * failed one sends them to native dialogs one at a time, with take_queued_shell_event called after
 * each closes.
 */
#include "src/app/window/page_state.hpp"

#include <stdexcept>

#include "base/uuid.hpp"

namespace morva {

std::string_view kind_text(const ShellEvent& event) {
  return event.kind == ShellEvent::Kind::ConfirmQuit ? "confirm-quit" : "quit-blocked";
}

ShellEvent confirm_quit_event() { return ShellEvent{ShellEvent::Kind::ConfirmQuit, std::nullopt}; }

ShellEvent quit_blocked_event(const QuitDecision& decision) {
  return ShellEvent{ShellEvent::Kind::QuitBlocked, decision};
}

std::string new_readiness_token() {
  auto token = random_uuid();
  if (!token) throw std::runtime_error(token.error());
  return std::move(*token);
}

namespace {

bool is_current(const ShellState& s, uint64_t generation, std::string_view token) {
  // Before the first load there is no token, so no answer can match.
  return generation == s.generation && s.pending_token && *s.pending_token == token;
}

// The failed marking shared by a refused page and the readiness timeout.
FailedMarked mark_failed(ShellState& s) {
  s.ready = false;
  s.failed = true;
  FailedMarked marked;
  // Reading and clearing in one step reports a waiting activation only once.
  marked.activation_pending = std::exchange(s.activation_pending, false);
  if (!s.handed_out && !s.queued.empty()) {
    marked.event = s.queued.front();
    s.queued.erase(s.queued.begin());
    s.handed_out = true;
  }
  return marked;
}

}  // namespace

uint64_t begin_page_load(SharedShellState& shell) {
  // The token is drawn before the mutex is taken: nothing calls out under it.
  std::string token = new_readiness_token();
  auto s = shell.lock();
  // Answers and timeouts from the previous load become stale here. Queued events and handed_out
  // survive, since a native dialog may still be open.
  s->generation += 1;
  s->ready = false;
  s->failed = false;
  s->pending_token = std::move(token);
  return s->generation;
}

std::optional<ReadinessToken> pending_readiness_token(SharedShellState& shell) {
  auto s = shell.lock();
  if (!s->pending_token) return std::nullopt;
  return ReadinessToken{*s->pending_token, s->generation};
}

ReadyOutcome mark_frontend_ready(SharedShellState& shell, uint64_t generation, std::string_view token) {
  auto s = shell.lock();
  if (!is_current(*s, generation, token)) return ReadyStale{s->generation};
  // A late answer does not lift the failed state.
  if (s->failed) return ReadyAccepted{{}, false, true, false};
  ReadyAccepted accepted;
  // Must be read before ready is set. The token is not used up, so a repeated answer is accepted
  // with first_ready false.
  accepted.first_ready = !s->ready;
  s->ready = true;
  accepted.activation_pending = std::exchange(s->activation_pending, false);
  accepted.events = std::exchange(s->queued, {});
  return accepted;
}

FailedOutcome mark_frontend_failed(SharedShellState& shell, uint64_t generation, std::string_view token) {
  auto s = shell.lock();
  if (!is_current(*s, generation, token)) return ReadyStale{s->generation};
  if (s->failed) return FailedAlready{};
  return mark_failed(*s);
}

std::optional<FailedMarked> mark_frontend_ready_timeout(SharedShellState& shell, uint64_t generation) {
  auto s = shell.lock();
  if (generation != s->generation || s->ready || s->failed) return std::nullopt;
  return mark_failed(*s);
}

EventRoute queue_or_deliver_shell_event(SharedShellState& shell, ShellEvent event) {
  auto s = shell.lock();
  if (s->ready) return EventDeliver{std::move(event)};
  // A newer event replaces its own kind and moves to the back: ConfirmQuit, QuitBlocked plus a new
  // ConfirmQuit leaves QuitBlocked, ConfirmQuit.
  std::erase_if(s->queued, [&](const ShellEvent& queued) { return queued.kind == event.kind; });
  s->queued.push_back(std::move(event));
  if (s->failed && !s->handed_out) {
    // The event returned may be an older one than the caller passed in.
    ShellEvent oldest = s->queued.front();
    s->queued.erase(s->queued.begin());
    s->handed_out = true;
    return EventNative{std::move(oldest)};
  }
  return EventQueued{s->queued.size()};
}

std::optional<ShellEvent> take_queued_shell_event(SharedShellState& shell) {
  auto s = shell.lock();
  // Cleared before any return, or later events would never reach a native dialog. If a reload has
  // lifted the failed state, the queue waits for the new page.
  s->handed_out = false;
  if (!s->failed || s->queued.empty()) return std::nullopt;
  ShellEvent oldest = s->queued.front();
  s->queued.erase(s->queued.begin());
  s->handed_out = true;
  return oldest;
}

bool note_activation(SharedShellState& shell) {
  auto s = shell.lock();
  if (s->ready || s->failed) return false;
  s->activation_pending = true;
  return true;
}

}  // namespace morva
