/*
 * Turns the endpoint's target list into the app pages worth connecting to. list_page_targets
 * fetches the body, has parse_target_list read it and passes the records to candidate_targets,
 * which filters and orders them. check_loopback_ws_url is one of those filters and also gives
 * callers the normalised address. No state is kept between calls.
 */
#include "engines/theme/cdp/targets.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "base/url.hpp"
#include "engines/theme/cdp/devtools_json.hpp"
#include "engines/theme/cdp/http.hpp"

namespace morva_theme_engine {

namespace asio = boost::asio;

Expected<std::vector<TargetInfo>, std::string> parse_target_list(std::string_view body) {
  const auto parsed = parse_devtools_json(body, {{"[]"}, {"id", "title", "url", "type", "webSocketDebuggerUrl"}});
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_array()) return std::unexpected(morva::json::invalid_type(*parsed, "a sequence"));
  std::vector<TargetInfo> targets;
  targets.reserve(parsed->size());
  for (const auto& element : *parsed) {
    auto target = morva::json::from_json<TargetInfo>(element);
    // One malformed element fails the whole list; the records read before it are dropped.
    if (!target) return std::unexpected(std::move(target).error());
    targets.push_back(std::move(*target));
  }
  return targets;
}

std::vector<TargetInfo> candidate_targets(std::vector<TargetInfo> targets, uint16_t port) {
  std::erase_if(targets, [port](const TargetInfo& target) {
    // The url is tested as raw text, so the prefix must be lower case. The loopback check's error
    // is discarded: a bad address removes its target without failing the list.
    return target.type != "page" || !target.url.starts_with("app://") || target.webSocketDebuggerUrl.empty() ||
           !check_loopback_ws_url(target, port);
  });
  // Query-free urls first, each group in list order.
  std::vector<TargetInfo> ordered, queried;
  ordered.reserve(targets.size());
  for (TargetInfo& target : targets)
    (target.url.find('?') == std::string::npos ? ordered : queried).push_back(std::move(target));
  std::ranges::move(queried, std::back_inserter(ordered));
  return ordered;
}

asio::awaitable<Expected<std::vector<TargetInfo>, ThemeEngineError>> list_page_targets(uint16_t port,
                                                                                       const CdpTimings& timings) {
  const auto body = co_await http_get_with_timeout(port, "/json/list", timings.target_list);
  if (!body)
    co_return std::unexpected(ThemeEngineError::cdp(fmt::format("target list failed: {}", body.error().to_string())));
  auto targets = parse_target_list(*body);
  if (!targets)
    co_return std::unexpected(ThemeEngineError::cdp(fmt::format("target list parse failed: {}", targets.error())));
  // An empty result is a success, not an error.
  co_return candidate_targets(std::move(*targets), port);
}

Expected<std::string, ThemeEngineError> check_loopback_ws_url(const TargetInfo& target, uint16_t expected_port) {
  const auto url = morva::parse_web_url(target.webSocketDebuggerUrl);
  if (!url) return std::unexpected(ThemeEngineError::cdp("invalid CDP WebSocket URL: not a valid absolute URL"));
  const std::string normalised = url->serialize();
  const std::string host = url->host ? url->host->serialize() : std::string();
  // The whole host is compared, so a longer name beginning with localhost fails, as does the empty
  // text of a missing host.
  const bool loopback = host == "127.0.0.1" || host == "localhost" || host == "[::1]";
  // A wrong scheme or port gets the same error text as a foreign host: with 9345 expected,
  // localhost on port 9346 is rejected.
  if (!loopback || url->scheme != "ws" || url->port != expected_port)
    return std::unexpected(
        ThemeEngineError::cdp(fmt::format("rejected non-loopback CDP WebSocket URL: {}", normalised)));
  return normalised;
}

bool is_pet_target(const TargetInfo& target) {
  const auto url = morva::parse_web_url(target.url);
  if (!url || url->scheme != "app") return false;
  constexpr std::string_view kPet = "/avatar-overlay";
  std::string path;
  if (url->has_opaque_path) {
    path = url->opaque_path;
  } else {
    // Segments avatar-overlay and x give /avatar-overlay/x, which passes the prefix test.
    for (const auto& segment : url->path) path += "/" + segment;
  }
  if (path.starts_with(kPet)) return true;
  if (!url->query) return false;
  // Values are compared after decoding, so initialRoute=%2Favatar-overlay matches; one matching
  // pair is enough when the name repeats.
  for (const auto& [name, value] : morva::parse_form_data(*url->query))
    if (name == "initialRoute" && value.starts_with(kPet)) return true;
  return false;
}

}  // namespace morva_theme_engine
