#pragma once
// The command dispatcher: the table of the application's commands, and
// invoke_handler, which finds a call's command by its exact name and hands
// the call to that command's wrapper.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "src/core/args.hpp"
#include "src/core/command_call.hpp"

namespace morva {

class Runtime;

// sync: runs to completion inside invoke_handler, on the shell's thread.
// async: a task on the runtime. async blocking: a task whose body runs its
// blocking part on the runtime's blocking pool.
enum class CommandMode { Sync, Async, AsyncBlocking };
std::string_view to_string(CommandMode mode);

// What a wrapper takes besides the payload: the application handle (from the
// call) or a shared state (from the registry), in the body's order.
enum class ContextNeed { App, State };
std::string_view to_string(ContextNeed need);

// The shell's registry of managed state: the shared objects command bodies
// take by reference (the shared state and the services of the composition
// root), looked up by type; a service is registered under the interface its
// users name. It is filled at start-up before any
// call arrives and only read afterwards, so it takes no lock.
class StateRegistry {
 public:
  template <class T>
  void manage(T& state) {
    entries_[key<T>()] = static_cast<void*>(std::addressof(state));
  }

  template <class T>
  T* find() const {
    const auto it = entries_.find(key<std::remove_cv_t<T>>());
    return it == entries_.end() ? nullptr : static_cast<T*>(it->second);
  }

 private:
  // One distinct address per type (a writable object, so no linker folds
  // two of them); the type need not be complete.
  template <class T>
  static const void* key() {
    static char tag;
    return &tag;
  }

  std::unordered_map<const void*, void*> entries_;
};

struct CommandContext;

// Takes the call (moved) and answers it exactly once, now or from a task.
using CommandWrapper = std::function<void(const CommandContext&, CommandCall&&)>;

// One command: its name (a literal), mode, context values and arguments in
// extraction order, and its wrapper. Rows are made by the builders of
// src/commands/wrappers.hpp, which derive the context values from the
// body's parameters.
struct CommandRow {
  std::string_view name;
  CommandMode mode = CommandMode::Sync;
  std::vector<ContextNeed> needs;
  std::vector<ArgSpec> args;
  CommandWrapper wrapper;
};

// The fixed table of commands, matched by exact name: byte for byte, case
// sensitive, whole length. A name given twice is a programming error and
// throws std::logic_error at construction.
class CommandTable {
 public:
  explicit CommandTable(std::vector<CommandRow> rows);
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  const CommandRow* find(std::string_view name) const;
  std::span<const CommandRow> rows() const { return rows_; }

 private:
  std::vector<CommandRow> rows_;
  std::unordered_map<std::string_view, size_t> by_name_;
};

// Everything a wrapper reaches besides its call. All three outlive every
// call and task.
struct CommandContext {
  const CommandTable& table;
  Runtime& runtime;
  const StateRegistry& states;
};

// The application's command table (src/commands/table.cpp).
const CommandTable& command_table();

// True when the name is a command of the context's table: a sync command has
// been answered when this returns, an async one will be answered by its task.
// False for any other name: the call is released unanswered and the caller
// answers it (command_not_found_text).
bool invoke_handler(const CommandContext& context, CommandCall call);

// "Command {} not found", the name exactly as sent.
std::string command_not_found_text(std::string_view name);

// What the shell does with every call: invoke_handler, and for an unknown
// name the rejection with the plain string command_not_found_text.
void handle_command_call(const CommandContext& context, CommandCall call);

}  // namespace morva
