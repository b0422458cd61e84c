/*
 * Looks up a call's command by name and passes the call to that row's wrapper, or rejects it when
 * no row matches. The table is indexed once at construction and not changed afterwards, so the row
 * pointers find returns stay valid as long as the table.
 */
#include "src/core/dispatcher.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace morva {

std::string_view to_string(CommandMode mode) {
  switch (mode) {
    case CommandMode::Sync: return "sync";
    case CommandMode::Async: return "async";
    case CommandMode::AsyncBlocking: return "async, blocking";
  }
  return "?";
}

std::string_view to_string(ContextNeed need) {
  switch (need) {
    case ContextNeed::App: return "app";
    case ContextNeed::State: return "state";
  }
  return "?";
}

// The index maps each name to its row's position; emplace refuses a name already present, which
// raises the error.
CommandTable::CommandTable(std::vector<CommandRow> rows) : rows_(std::move(rows)) {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (!by_name_.emplace(rows_[i].name, i).second)
      throw std::logic_error(fmt::format("command {} is listed twice", rows_[i].name));
}

const CommandRow* CommandTable::find(std::string_view name) const {
  const auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &rows_[it->second];
}

bool invoke_handler(const CommandContext& context, CommandCall call) {
  const CommandRow* row = context.table.find(call.command);
  if (!row) return false;
  row->wrapper(context, std::move(call));
  return true;
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

void handle_command_call(const CommandContext& context, CommandCall call) {
  // Both copies are taken before the call is moved away: afterwards its own resolver and name can
  // no longer be used for the rejection.
  CommandResolver resolver = call.resolver;  // shares the call's channel
  const std::string name = call.command;
  if (!invoke_handler(context, std::move(call))) resolver.reject(json::Json(command_not_found_text(name)));
}

}  // namespace morva
