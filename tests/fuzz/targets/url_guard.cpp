// The checks of a custom release source, an address shown in a log line and
// an architecture name.
#include "src/core/url_guard.hpp"
#include "tests/fuzz/fuzz_target.hpp"

MORVA_FUZZ_TARGET(url_guard) {
  const auto source = morva::validate_custom_source_url(data);
  if (source) {
    // The canonical form passes the same check unchanged.
    const auto again = morva::validate_custom_source_url(*source);
    FUZZ_CHECK(again && *again == *source);
    FUZZ_CHECK(source->starts_with("https://"));
  }
  const std::string shown = morva::url_host_for_log(data);
  FUZZ_CHECK(!shown.empty());
  (void)morva::parse_arch(data);
}
