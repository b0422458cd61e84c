#pragma once
// The outcome of the interface-language proxy's one start in this process,
// read by every launch of the managed app for its PAC URL.
//
// The record is set at most once, on its first read, by the start that the
// proxy installs beforehand; without one it reads "not started". Concurrent
// first readers wait for that one start; afterwards it never changes.
#include <cstdint>
#include <functional>

namespace morva_win_engine {

struct I18nProxyState {
  bool started = false;
  uint16_t port = 0;  // the listener's local port; 0 when not started
};

using I18nProxyStart = std::function<I18nProxyState()>;

// Names the start to run on the first read. False when the record has
// already been read (the start is then never run).
bool set_i18n_proxy_start(I18nProxyStart start);

// The record; the first call runs the start.
const I18nProxyState& i18n_proxy_state();

}  // namespace morva_win_engine
