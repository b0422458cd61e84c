/*
 * Builds the refusal texts for a context value that is not there, and turns an exception that
 * escaped a command into one log line and one rejection.
 */
#include "src/commands/wrappers.hpp"

namespace morva {

std::string state_not_registered_text(std::string_view command) {
  return fmt::format("no shared state is registered for `state` of command `{}`", command);
}

std::string app_handle_missing_text(std::string_view command) {
  return fmt::format("no application handle for `app` of command `{}`", command);
}

namespace detail {

void answer_abort(CommandResolver& resolver, std::string_view command, std::exception_ptr failure) {
  // Kept as the reason when the thrown object does not derive from std::exception, because the
  // catch-all below leaves it unchanged.
  std::string reason = "unknown exception";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
  }
  LOG_ERROR(kCommandsLogTarget, "command {} aborted: {}", command, reason);
  answer_failure(resolver, AppError::internal(fmt::format("command {} aborted: {}", command, reason)));
}

}  // namespace detail
}  // namespace morva
