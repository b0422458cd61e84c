// The host part of a URL for messages, through the address parser (kept
// apart from the runner: the Windows cross-build has no address parser).
#include <fmt/format.h>

#include "base/url.hpp"
#include "engines/common/process.hpp"

namespace morva_engine {

std::string url_host(std::string_view url) {
  if (url.find("://") == std::string_view::npos) return {};
  const auto parsed = morva::parse_web_url(url);
  if (!parsed || !parsed->host) return {};
  std::string out = parsed->username.empty() ? std::string() : parsed->username + "@";
  out += parsed->host->serialize();
  if (parsed->port) out += fmt::format(":{}", *parsed->port);
  return out;
}

}  // namespace morva_engine
