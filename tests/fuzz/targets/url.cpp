// The address parsers: as a browser reads an address, and by RFC 3986.
#include "base/url.hpp"
#include "tests/fuzz/fuzz_target.hpp"

MORVA_FUZZ_TARGET(url) {
  // Every address by the URI grammar is a reference too, and an absolute one
  // a URI; the parts read the same.
  const auto reference = morva::parse_uri(data, morva::UriGrammar::UriReference);
  const auto uri = morva::parse_uri(data, morva::UriGrammar::Uri);
  const auto absolute = morva::parse_uri(data, morva::UriGrammar::AbsoluteUri);
  if (uri) FUZZ_CHECK(reference && reference->host == uri->host && reference->path == uri->path);
  if (absolute) FUZZ_CHECK(uri && uri->scheme == absolute->scheme && uri->port == absolute->port);
  if (!reference) FUZZ_CHECK(!reference.error().empty());

  const auto url = morva::parse_web_url(data);
  if (!url) return;
  // An accepted address serialises to a text that reads back as itself.
  const std::string text = url->serialize();
  const auto again = morva::parse_web_url(text);
  FUZZ_CHECK(again);
  FUZZ_CHECK(again->serialize() == text);
  if (url->host) (void)url->host->serialize();
}
