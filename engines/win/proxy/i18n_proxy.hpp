#pragma once
// The outcome of the interface-language proxy's one start in this process,
// read by every launch of the managed app for its PAC URL.
//
// The composition root builds one I18nProxy with the start to run; the
// record is set at most once, on its first read, by that start; without one
// it reads "not started". Concurrent first readers wait for that one start;
// afterwards it never changes.
#include <cstdint>
#include <functional>
#include <mutex>

#include "engines/win/proxy/proxy_config.hpp"

namespace morva_win_engine {

struct I18nProxyState {
  bool started = false;
  uint16_t port = 0;  // the listener's local port; 0 when not started
};

using I18nProxyStart = std::function<I18nProxyState()>;

class I18nProxy {
 public:
  explicit I18nProxy(I18nProxyStart start = {});
  // The real proxy, started from this record.
  explicit I18nProxy(I18nProxyConfig config);
  I18nProxy(const I18nProxy&) = delete;
  I18nProxy& operator=(const I18nProxy&) = delete;

  // The record; the first call runs the start.
  const I18nProxyState& state();

 private:
  I18nProxyStart start_;
  std::once_flag once_;
  I18nProxyState state_;
};

}  // namespace morva_win_engine
