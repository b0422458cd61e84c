#pragma once
// The interface-language proxy's listener and its thread: bound on
// 127.0.0.1, served by the thread "ilvo-i18n-proxy" with a single-threaded
// runtime of its own, one task per connection the gate lets in
// (proxy_gate.hpp), until the process ends.
#include "engines/win/proxy/i18n_proxy.hpp"
#include "engines/win/proxy/proxy_config.hpp"

namespace morva_win_engine {

// Builds the runtime, binds and adopts the listener, and starts the detached
// proxy thread; only then is the port published. Any failure leaves the
// proxy off (no port): a bind failure silently, a runtime or adoption
// failure with an error line.
I18nProxyState start_i18n_proxy(I18nProxyConfig config);

}  // namespace morva_win_engine
