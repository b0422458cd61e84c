/*
 * Finds the app's pages by connecting to each listed page target and evaluating a marker probe in
 * it. A session whose probe reports morva is kept open and handed to the caller, while a connected
 * page that fails the probe is closed at once. The first pass that accepts a page ends the search,
 * and an empty pass is repeated after a pause until the limit is over.
 */
#include "engines/theme/cdp/discovery.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engines/theme/cdp/embedded_scripts.hpp"
#include "engines/theme/cdp/targets.hpp"

namespace morva_theme_engine {

namespace asio = boost::asio;

const std::string_view RENDERER_PROBE_SCRIPT = cdp_scripts::renderer_probe;

Expected<ProbeResult, std::string> probe_result_from_value(const morva::json::Json& value) {
  return morva::json::from_json<ProbeResult>(value);
}

asio::awaitable<Expected<ProbeResult, ThemeEngineError>> probe_renderer(const CdpSession& session) {
  const auto value = co_await cdp_evaluate(session, RENDERER_PROBE_SCRIPT);
  if (!value) co_return std::unexpected(value.error());
  auto probe = probe_result_from_value(*value);
  if (!probe) co_return std::unexpected(ThemeEngineError::cdp(fmt::format("probe parse failed: {}", probe.error())));
  co_return std::move(*probe);
}

// The coroutine keeps `timings` by reference, so the object must live until the await finishes.
asio::awaitable<Expected<std::vector<VerifiedRenderer>, ThemeEngineError>> cdp_connect_verified_renderer(
    uint16_t port, std::chrono::milliseconds limit, const CdpTimings& timings) {
  const auto deadline = asio::steady_timer::clock_type::now() + limit;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  // Carried across passes, so the final message may quote an older failure. An empty pass always
  // leaves a text here, which the dereference at the end relies on.
  std::optional<std::string> last_error;
  while (true) {
    const auto listed = co_await list_page_targets(port, timings);
    if (!listed) {
      last_error = listed.error().to_string();
    } else {
      std::vector<VerifiedRenderer> accepted;
      for (const TargetInfo& candidate : *listed) {
        if (is_pet_target(candidate)) continue;
        auto connected = co_await cdp_connect(candidate, port, timings);
        if (!connected) {
          last_error = connected.error().to_string();
          continue;
        }
        CdpSession session = std::move(*connected);
        auto probe = co_await probe_renderer(session);
        if (probe && probe->morva) {
          accepted.push_back({std::move(session), std::move(*probe)});
          continue;
        }
        if (!probe) last_error = probe.error().to_string();
        cdp_close(session);
      }
      if (!accepted.empty()) co_return accepted;
      if (!last_error) last_error = "no page matched the Morva shell markers";
    }
    // Checked only between passes: with a 1000 ms limit and a check at 990 ms, the pause and one
    // more full pass still follow.
    if (asio::steady_timer::clock_type::now() >= deadline) break;
    pause.expires_after(timings.discovery_pause);
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_return std::unexpected(
      ThemeEngineError::cdp(fmt::format("no verified Morva renderer on 127.0.0.1:{}: {}", port, *last_error)));
}

}  // namespace morva_theme_engine
