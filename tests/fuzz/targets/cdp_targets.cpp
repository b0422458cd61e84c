// The DevTools endpoint's target list: its records, the candidates drawn
// from them and the pet-window test; and the input as one WebSocket address
// under the loopback rule. Every accepted address is a ws address of a
// loopback host at the expected port, and reads back as itself.
#include <string>

#include "base/url.hpp"
#include "engines/theme/cdp/targets.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

using morva_theme_engine::TargetInfo;

constexpr uint16_t kPort = 9345;

void check_accepted(const std::string& normalised) {
  const auto url = morva::parse_web_url(normalised);
  FUZZ_CHECK(url.has_value() && url->host.has_value());
  FUZZ_CHECK(url->scheme == "ws");
  FUZZ_CHECK(url->port == kPort);
  const std::string host = url->host->serialize();
  FUZZ_CHECK(host == "127.0.0.1" || host == "localhost" || host == "[::1]");
  FUZZ_CHECK(url->serialize() == normalised);
}

}  // namespace

MORVA_FUZZ_TARGET(cdp_targets) {
  const TargetInfo single{"x", "", std::string(data), "page", std::string(data)};
  (void)morva_theme_engine::is_pet_target(single);
  if (const auto checked = morva_theme_engine::check_loopback_ws_url(single, kPort)) check_accepted(*checked);

  const auto targets = morva_theme_engine::parse_target_list(data);
  if (!targets) return;
  const auto candidates = morva_theme_engine::candidate_targets(*targets, kPort);
  FUZZ_CHECK(candidates.size() <= targets->size());
  bool queried = false;
  for (const TargetInfo& target : candidates) {
    FUZZ_CHECK(target.type == "page" && target.url.starts_with("app://"));
    const auto checked = morva_theme_engine::check_loopback_ws_url(target, kPort);
    FUZZ_CHECK(checked.has_value());
    check_accepted(*checked);
    // Query-free pages first.
    const bool has_query = target.url.find('?') != std::string::npos;
    FUZZ_CHECK(!queried || has_query);
    queried = queried || has_query;
    (void)morva_theme_engine::is_pet_target(target);
  }
}
