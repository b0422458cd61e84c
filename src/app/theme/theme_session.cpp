/*
 * Links the callers of theme operations to one background daemon through two latest-value
 * channels: themes go to the daemon, status comes back. Both channel ends sit in one shared
 * session guarded by an asynchronous mutex, which is taken anew for each step. A daemon is started
 * lazily, when a sender is asked for and no receiver is listening. Waiting for a confirmation is
 * plain polling of status copies, so it blocks no other operation between two looks.
 */
#include "src/app/theme/theme_session.hpp"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace morva {

namespace asio = boost::asio;
using morva_theme_engine::ThemeFolder;

ThemeDaemonStarter theme_daemon_starter(morva_theme_engine::DaemonTimings timings) {
  // Timings are captured by value because the stored starter outlives this call.
  return [timings](asio::any_io_executor executor, morva_theme_engine::ThemeReceiver themes,
                   morva_theme_engine::StatusSender status) {
    // Never awaited: the daemon ends by itself once its theme senders go.
    asio::co_spawn(std::move(executor),
                   morva_theme_engine::theme_daemon_run(morva_theme_engine::kDevToolsPort, std::move(themes),
                                                        std::move(status), timings),
                   asio::detached);
  };
}

SharedThemeSession::SharedThemeSession(ThemeDaemonStarter starter, ThemeSessionTimings timings)
    : starter_(std::move(starter)), timings_(timings) {}

// The reference in the result points into this object, so it must be used only while the returned
// lock lives.
asio::awaitable<SharedThemeSession::Held> SharedThemeSession::lock() {
  auto held = co_await mutex_.lock();
  co_return Held{std::move(held), session_};
}

asio::awaitable<std::optional<DaemonStatus>> SharedThemeSession::snapshot() {
  const auto held = co_await mutex_.lock();
  if (!session_.status_receiver) co_return std::nullopt;
  co_return session_.status_receiver->current();
}

asio::awaitable<void> SharedThemeSession::stop() {
  const auto held = co_await mutex_.lock();
  // A daemon that is gone cannot take it; that is no failure.
  if (session_.theme_sender) (void)session_.theme_sender->send(std::nullopt);
}

// The check and the start happen under one lock, so two callers at once cannot each start a
// daemon.
asio::awaitable<ThemeSender> SharedThemeSession::daemon_handle() {
  const auto held = co_await mutex_.lock();
  if (session_.theme_sender && session_.theme_sender->has_receiver()) co_return *session_.theme_sender;
  // The new channel begins with no theme; the caller must send one through the returned sender.
  auto [theme_sender, theme_receiver] = morva_engine::make_latest_channel<ThemeFolder>(std::nullopt);
  auto [status_sender, status_receiver] = morva_engine::make_latest_channel<DaemonStatus>(DaemonStatus{});
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  starter_(executor, std::move(theme_receiver), std::move(status_sender));
  // The old ends go; the old channel closes when this was its last sender.
  session_.theme_sender.emplace(std::move(theme_sender));
  session_.status_receiver.emplace(std::move(status_receiver));
  co_return *session_.theme_sender;
}

asio::awaitable<Expected<void, AppError>> SharedThemeSession::wait_for_injection(std::string theme_id,
                                                                                 std::chrono::milliseconds limit) {
  const auto deadline = asio::steady_timer::clock_type::now() + limit;
  asio::steady_timer poll(co_await asio::this_coro::executor);
  // The status is read before the clock, so even a zero limit gets one look. With a 1000 ms limit
  // and 400 ms polls the looks fall near 0, 400, 800 and 1200 ms, and the last one fails.
  while (true) {
    const auto status = co_await snapshot();
    // An error in the status does not end the wait early; a later status without it can still
    // succeed.
    if (status && status->themeId == theme_id && status->connectedTargets > 0 && !status->lastError)
      co_return Expected<void, AppError>{};
    if (asio::steady_timer::clock_type::now() >= deadline)
      co_return std::unexpected(AppError::engine_error(std::string(kInjectionTimeoutMessage)));
    poll.expires_after(timings_.confirm_poll);
    co_await poll.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace morva
