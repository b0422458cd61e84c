#pragma once
// Test support: runs command calls through the real dispatcher, with a
// runtime and a registry of its own, and waits for their answers.
#include <chrono>
#include <optional>
#include <string>

#include "src/command_call.hpp"
#include "src/dispatcher.hpp"
#include "src/runtime.hpp"
#include "src/state.hpp"

namespace morva::testing {

// The shared states of the application, built from the environment (data
// folder, HOME, MORVA_HOME) as start-up builds them, and registered for the
// commands of the application's table.
struct ApplicationStates {
  ManagerState state;

  void register_with(StateRegistry& states);
};

class CommandHarness {
 public:
  explicit CommandHarness(const CommandTable& table = command_table(), Runtime::Options options = {});

  StateRegistry& states() { return states_; }
  Runtime& runtime() { return runtime_; }
  const CommandContext& context() const { return context_; }

  // invoke_handler on a fresh call whose answer goes to `sink`.
  bool invoke(std::string name, CommandPayload payload, CommandResolver::Sink sink, AppHandle* app = nullptr);

  // The shell's path (handle_command_call); waits for the answer. Without a
  // limit it waits as long as the command takes; a call not answered within
  // the limit throws std::runtime_error.
  CommandAnswer call(std::string name, CommandPayload payload = json::Json::object(),
                     std::optional<std::chrono::milliseconds> limit = std::chrono::seconds(60),
                     AppHandle* app = nullptr);

 private:
  Runtime runtime_;
  StateRegistry states_;
  CommandContext context_;
};

// The JSON value an answer carries.
json::Json answer_value(const CommandAnswer& answer);

}  // namespace morva::testing
