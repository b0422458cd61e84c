// The application's commands: one row each, with its mode, its context values
// (from the body's parameters) and its arguments in extraction order. A
// command is listed once its body exists.
#include "src/commands/host.hpp"
#include "src/commands/wrappers.hpp"
#include "src/dispatcher.hpp"

namespace morva {
namespace {

std::vector<CommandRow> application_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(sync_command("get_host_architecture", get_host_architecture));
  return rows;
}

}  // namespace

const CommandTable& command_table() {
  static const CommandTable table(application_rows());
  return table;
}

}  // namespace morva
