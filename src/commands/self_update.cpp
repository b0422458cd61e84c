/*
 * Runs the manager's update check and install as coroutines. Both first build an update context,
 * then hand the work to the blocking pool and await it. The answer comes back in two layers: the
 * outer error belongs to the pool call, the inner one to the update itself.
 */
#include "src/commands/self_update.hpp"

#include "src/app/self_update/manager_update.hpp"
#include "src/commands/window.hpp"
#include "src/commands/wrappers.hpp"

namespace morva {

asio::awaitable<Expected<json::Json, AppError>> manager_check_update_command(AppHandle& app, WindowPresence& presence) {
  auto context = manager_update_context(app, presence);
  if (!context) co_return std::unexpected(std::move(context.error()));
  auto check = [&context] { return manager_check_update(*context); };
  auto outcome = co_await spawn_blocking(check);
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  if (!*outcome) co_return std::unexpected(std::move(outcome->error()));
  const std::optional<ManagerUpdateInfo>& info = **outcome;
  co_return info ? json::to_json(*info) : json::Json(nullptr);
}

asio::awaitable<Expected<void, AppError>> manager_install_update_command(AppHandle& app, WindowPresence& presence,
                                                                         std::string expected_version,
                                                                         std::string expected_current_version) {
  auto context = manager_update_context(app, presence);
  if (!context) co_return std::unexpected(std::move(context.error()));
  // Capturing by reference works because the context and both by-value strings live in the
  // coroutine frame, which stays alive until the co_await below is done.
  auto install = [&] { return manager_install_update(*context, expected_version, expected_current_version); };
  auto outcome = co_await spawn_blocking(install);
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  co_return std::move(*outcome);
}

}  // namespace morva
