/*
 * Carries the single answer of a call from whichever resolver copy answers first to the sink. The
 * copies share one Channel, whose sink doubles as the "not yet answered" flag.
 */
#include "src/core/command_call.hpp"

#include <mutex>
#include <optional>

#include "base/log.hpp"
#include "base/text.hpp"

namespace morva {

struct CommandResolver::Channel {
  std::string command;
  mutable std::mutex mutex;
  std::optional<Sink> sink;  // taken out by the first answer

  // Runs when the last resolver copy is gone; a sink still present means nobody answered.
  ~Channel() {
    if (sink) LOG_WARN(kCommandsLogTarget, "command {} was released without an answer", text::debug_quoted(command));
  }
};

CommandResolver::CommandResolver(std::string command, Sink sink) : channel_(std::make_shared<Channel>()) {
  channel_->command = std::move(command);
  channel_->sink = std::move(sink);
}

void CommandResolver::resolve(std::string json_text) {
  answer(CommandAnswer{CommandAnswer::Kind::Resolve, std::move(json_text)});
}

void CommandResolver::reject(const json::Json& value) {
  answer(CommandAnswer{CommandAnswer::Kind::Reject, json::compact(value)});
}

bool CommandResolver::answered() const {
  std::lock_guard lock(channel_->mutex);
  return !channel_->sink.has_value();
}

void CommandResolver::answer(CommandAnswer answer) {
  // Swapped out under the lock but called after it is released, so a sink that calls answered()
  // does not deadlock.
  std::optional<Sink> sink;
  {
    std::lock_guard lock(channel_->mutex);
    sink.swap(channel_->sink);
  }
  if (!sink) {
    LOG_WARN(kCommandsLogTarget, "second answer to command {} ignored", text::debug_quoted(channel_->command));
    return;
  }
  // An empty function would throw when called; the answer is dropped, yet the call counts as
  // answered.
  if (*sink) (*sink)(std::move(answer));
}

}  // namespace morva
