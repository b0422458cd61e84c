#pragma once
// The theme commands' session: what a running theme keeps between commands.
// It starts with no theme daemon running.
#include "base/guarded.hpp"

namespace morva {

struct ThemeSession {};

// The theme commands hold the session for the whole command, one at a time.
// A plain mutex serves while the theme commands run on the blocking pool;
// commands that hold the session across awaits need a mutex that suspends
// its waiters in order instead of blocking a worker thread.
using SharedThemeSession = Guarded<ThemeSession>;

}  // namespace morva
