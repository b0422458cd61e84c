/*
 * Turns the picker's callback into a blocking call, by waiting on a future that the callback
 * fulfils.
 */
#include "src/commands/dialogs.hpp"

#include <future>
#include <memory>

namespace morva {

shell::PathAnswer wait_for_pick(shell::Dialogs& dialogs, shell::PathDialog dialog) {
  // Shared with the callback, whose copy keeps the promise alive for as long as the callback
  // exists.
  auto answer = std::make_shared<std::promise<shell::PathAnswer>>();
  std::future<shell::PathAnswer> picked = answer->get_future();
  dialogs.pick_path(std::move(dialog), [answer](shell::PathAnswer chosen) { answer->set_value(std::move(chosen)); });
  return picked.get();
}

}  // namespace morva
