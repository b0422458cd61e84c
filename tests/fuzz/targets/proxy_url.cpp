// The check of a custom proxy address.
#include "src/core/url_guard.hpp"
#include "tests/fuzz/fuzz_target.hpp"

MORVA_FUZZ_TARGET(proxy_url) {
  const auto proxy = morva::validate_proxy_url(data);
  if (!proxy) return;
  // The canonical form passes the same check unchanged.
  const auto again = morva::validate_proxy_url(*proxy);
  FUZZ_CHECK(again && *again == *proxy);
}
