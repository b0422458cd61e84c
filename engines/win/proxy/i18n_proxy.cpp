#include "engines/win/proxy/i18n_proxy.hpp"

#include <utility>

#include "engines/win/proxy/proxy_service.hpp"

namespace morva_win_engine {

I18nProxy::I18nProxy(I18nProxyStart start) : start_(std::move(start)) {}

I18nProxy::I18nProxy(I18nProxyConfig config)
    : start_([config = std::move(config)]() mutable { return start_i18n_proxy(std::move(config)); }) {}

const I18nProxyState& I18nProxy::state() {
  std::call_once(once_, [this] {
    // The start runs once: it is let go before it runs.
    const I18nProxyStart start = std::exchange(start_, {});
    if (!start) return;
    try {
      state_ = start();
    } catch (...) {
      state_ = I18nProxyState{};  // a start that fails leaves the proxy off
    }
  });
  return state_;
}

}  // namespace morva_win_engine
