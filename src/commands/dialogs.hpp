#pragma once
// The commands' side of the desktop's dialogs.
#include "shell/dialogs.hpp"

namespace morva {

// Shows the picker and waits for the user's answer (on a blocking-pool
// thread, never the window system's).
shell::PathAnswer wait_for_pick(shell::Dialogs& dialogs, shell::PathDialog dialog);

}  // namespace morva
