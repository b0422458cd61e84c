#pragma once
// The managed app's page targets as "/json/list" names them, the choice of
// candidates among them, the rule that a DevTools WebSocket address points
// back at the loopback interface and the expected port, and the test that
// recognises the app's avatar-overlay ("pet") window.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "engines/theme/cdp/timings.hpp"
#include "engines/theme/error.hpp"

namespace morva_theme_engine {

// One element of "/json/list"; an absent member is the empty text.
struct TargetInfo {
  std::string id;
  std::string title;
  std::string url;
  std::string type;
  std::string webSocketDebuggerUrl;

  bool operator==(const TargetInfo&) const = default;

  static constexpr std::string_view record_name = "TargetInfo";
  static constexpr auto fields =
      std::tuple{morva::json::defaulted_field("id", &TargetInfo::id, morva::json::read_string),
                 morva::json::defaulted_field("title", &TargetInfo::title, morva::json::read_string),
                 morva::json::defaulted_field("url", &TargetInfo::url, morva::json::read_string),
                 morva::json::defaulted_field("type", &TargetInfo::type, morva::json::read_string),
                 morva::json::defaulted_field("webSocketDebuggerUrl", &TargetInfo::webSocketDebuggerUrl,
                                              morva::json::read_string)};
};

// A "/json/list" body as its records: an array of objects whose five members
// are texts (absent ones empty), none of them repeated. The error is the
// JSON reader's message.
Expected<std::vector<TargetInfo>, std::string> parse_target_list(std::string_view body);

// The candidates of a list, in list order: pages whose url begins "app://"
// and whose WebSocket address passes the loopback rule for `port`; then, in
// a stable order, those whose url has no "?" before those whose url has one.
std::vector<TargetInfo> candidate_targets(std::vector<TargetInfo> targets, uint16_t port);

// The candidates of "/json/list" on 127.0.0.1:`port` (within the timings'
// limit). Fails with "target list failed: {GET's display}" or "target list
// parse failed: {reader's message}".
boost::asio::awaitable<Expected<std::vector<TargetInfo>, ThemeEngineError>> list_page_targets(
    uint16_t port, const CdpTimings& timings = {});

// The target's WebSocket address, normalised, when its scheme is ws, its
// host 127.0.0.1, localhost or [::1], and its port the expected one given
// explicitly. Fails with "invalid CDP WebSocket URL: {}" or "rejected
// non-loopback CDP WebSocket URL: {normalised address}".
Expected<std::string, ThemeEngineError> check_loopback_ws_url(const TargetInfo& target, uint16_t expected_port);

// Whether the target is the app's avatar-overlay window: an app: url whose
// path, or whose form-decoded initialRoute, begins "/avatar-overlay".
bool is_pet_target(const TargetInfo& target);

}  // namespace morva_theme_engine
