#pragma once
// Verified renderer discovery: every page of the managed app's DevTools
// endpoint that proves, by the marker probe evaluated in it, to be the app's
// own interface, each handed to the caller as an open session. It tries in
// passes until the caller's limit; the avatar-overlay window is never
// connected to.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "engines/theme/cdp/session.hpp"
#include "engines/theme/cdp/timings.hpp"
#include "engines/theme/error.hpp"

namespace morva_theme_engine {

// The probe expression: {title, href, markers {shell, sidebar, composer,
// main}, morva}, where morva is the shell verdict (shell and sidebar and
// composer or main) or the title verdict (Morva or Dorvane in the title of a
// page served from app:).
extern const std::string_view RENDERER_PROBE_SCRIPT;

// What the probe reports; absent members default.
struct ProbeResult {
  std::string title;
  std::string href;
  bool morva = false;

  static constexpr std::string_view record_name = "ProbeResult";
  static constexpr auto fields =
      std::tuple{morva::json::defaulted_field("title", &ProbeResult::title, morva::json::read_string),
                 morva::json::defaulted_field("href", &ProbeResult::href, morva::json::read_string),
                 morva::json::defaulted_field("morva", &ProbeResult::morva, morva::json::read_bool)};
};

struct VerifiedRenderer {
  CdpSession session;
  ProbeResult probe;
};

// The JSON reader's message (naming "struct ProbeResult") for a value that is
// not an object or whose members are of the wrong kind.
Expected<ProbeResult, std::string> probe_result_from_value(const morva::json::Json& value);

// Opens the probe on a session: its result, or the evaluation's failure, or
// "probe parse failed: {}".
boost::asio::awaitable<Expected<ProbeResult, ThemeEngineError>> probe_renderer(const CdpSession& session);

// The verified renderers, in candidate order (at least one). One pass runs
// even with a zero limit; passes repeat, the timings' pause between them,
// while the limit has not passed. Fails with "no verified Morva renderer on
// 127.0.0.1:{port}: {last error}".
boost::asio::awaitable<Expected<std::vector<VerifiedRenderer>, ThemeEngineError>> cdp_connect_verified_renderer(
    uint16_t port, std::chrono::milliseconds limit, const CdpTimings& timings = {});

}  // namespace morva_theme_engine
