#pragma once
// One call of a named command, as the shell hands it to the dispatcher, and
// the channel through which it is answered.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

// The application handle of the shell (window, dialogs, events). The shell
// defines it; commands that need it take it by reference.
class AppHandle;

// A payload the shell delivered as raw bytes instead of JSON. Every argument
// lookup refuses it.
struct RawBytes {
  std::vector<uint8_t> bytes;
};

using CommandPayload = std::variant<json::Json, RawBytes>;

// The one answer of a call: resolve with the JSON text of the success value,
// or reject with the JSON text of a CommandError object or a plain string.
struct CommandAnswer {
  enum class Kind { Resolve, Reject };
  Kind kind = Kind::Resolve;
  std::string json;

  bool operator==(const CommandAnswer&) const = default;
};

// The answer channel of one call. Copies share the channel: the first answer
// takes the sink out under the channel's lock, so a call is answered at most
// once whoever holds a copy; later attempts are ignored and logged. The sink
// runs on the answering thread, outside the lock; carrying the answer to the
// web view's thread is the sink's business.
class CommandResolver {
 public:
  using Sink = std::function<void(CommandAnswer)>;

  CommandResolver(std::string command, Sink sink);

  // `json_text` is the compact JSON of the success value ("null" for none).
  void resolve(std::string json_text);
  void reject(const json::Json& value);

  bool answered() const;

 private:
  struct Channel;
  void answer(CommandAnswer answer);

  std::shared_ptr<Channel> channel_;
};

struct CommandCall {
  std::string command;
  CommandPayload payload = json::Json::object();
  // Ids of the interface's pending call; they travel back with the answer
  // and mean nothing to the back end.
  uint32_t callback_id = 0;
  uint32_t error_id = 0;
  // Reached through the web view the call came from; null where there is no
  // window (the command-line harness).
  AppHandle* app = nullptr;
  CommandResolver resolver;
};

}  // namespace morva
