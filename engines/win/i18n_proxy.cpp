/*
 * Holds one process-wide cell with a start function that the first read takes out and runs,
 * keeping its result for later reads. A start must therefore be set before the first read; until
 * then a later one replaces an earlier one.
 */
#include "engines/win/i18n_proxy.hpp"

#include <mutex>
#include <utility>

namespace morva_win_engine {
namespace {

struct Cell {
  std::mutex mutex;
  I18nProxyStart start;
  bool read = false;
  std::once_flag once;
  I18nProxyState state;
};

Cell& cell() {
  static Cell instance;
  return instance;
}

}  // namespace

bool set_i18n_proxy_start(I18nProxyStart start) {
  Cell& c = cell();
  std::lock_guard lock(c.mutex);
  if (c.read) return false;
  c.start = std::move(start);
  return true;
}

const I18nProxyState& i18n_proxy_state() {
  Cell& c = cell();
  std::call_once(c.once, [&c] {
    I18nProxyStart start;
    {
      // The lock is released before the start runs, so a concurrent attempt to set another start
      // gets false at once and does not wait for it.
      std::lock_guard lock(c.mutex);
      c.read = true;
      start = std::move(c.start);
    }
    if (!start) return;
    try {
      c.state = start();
    } catch (...) {
      c.state = I18nProxyState{};  // a start that fails leaves the proxy off
    }
  });
  return c.state;
}

}  // namespace morva_win_engine
