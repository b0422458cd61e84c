// The address parser.
#include "base/url.hpp"
#include "tests/fuzz/fuzz_target.hpp"

MORVA_FUZZ_TARGET(url) {
  const auto url = morva::parse_web_url(data);
  if (!url) return;
  // An accepted address serialises to a text that reads back as itself.
  const std::string text = url->serialize();
  const auto again = morva::parse_web_url(text);
  FUZZ_CHECK(again);
  FUZZ_CHECK(again->serialize() == text);
  if (url->host) (void)url->host->serialize();
}
