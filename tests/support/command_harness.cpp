#include "tests/support/command_harness.hpp"

#include <future>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "src/app/win/engine_install_probe.hpp"

namespace morva::testing {

// The handle points at this object's own members, so the FakeApp must outlive whatever uses the
// handle.
FakeApp::FakeApp() {
  handle.main_window = &window;
  handle.dialogs = &dialogs;
  handle.autostart = &autostart;
  handle.opener = &opener;
  handle.process = &process;
  handle.installer = &installer;
  handle.clock = clock;
  // Jobs are only queued here, possibly from another thread; they run when the test calls
  // run_blocking_jobs().
  handle.run_blocking = [this](std::function<void()> job) {
    std::lock_guard lock(jobs_mutex_);
    jobs_.push_back(std::move(job));
  };
}

void FakeApp::run_blocking_jobs() {
  std::vector<std::function<void()>> due;
  {
    // The queue is emptied under the lock but run outside it, since a job that queues another
    // would deadlock. Such a job waits for the next call.
    std::lock_guard lock(jobs_mutex_);
    due.swap(jobs_);
  }
  for (auto& job : due) job();
}

ManagerServices standin_services() {
  ManagerServices services;
  services.install_probe = std::make_unique<NoInstallProbe>();
  services.portable_cleanup = std::make_unique<UnavailablePortableCleanup>();
  services.theme_store = std::make_unique<ThemeStoreService>();
  services.i18n_proxy = std::make_unique<morva_win_engine::I18nProxy>();
  // The theme store must exist before this line, and the language proxy before the next, as both
  // are handed over here.
  services.theme = std::make_unique<ThemeService>(*services.theme_store, services.theme_peers());
  services.install_route = std::make_unique<EngineInstallRoute>(services.i18n_proxy.get());
  services.downloader = std::make_unique<UnreachableDownloader>();
  return services;
}

ManagerServices engine_standin_services(platform::PackagedAppActivator& activator) {
  ManagerServices services = standin_services();
  services.install_probe = std::make_unique<EngineInstallProbe>();
  services.portable_cleanup = std::make_unique<EnginePortableCleanup>();
  services.downloader = std::make_unique<morva_win_engine::Downloader>();
  // Only the address is kept, so the activator must outlive the services.
  services.launcher.activator = &activator;
  // Built again last, so that its peers are taken after the replacements above.
  services.theme = std::make_unique<ThemeService>(*services.theme_store, services.theme_peers());
  return services;
}

void ApplicationStates::attach(CommandHarness& harness) {
  register_with(harness.states());
  harness.use_app(&app.handle);
}

CommandHarness::CommandHarness(const CommandTable& table, Runtime::Options options)
    : runtime_(options), context_{table, runtime_, states_} {}

bool CommandHarness::invoke(std::string name, CommandPayload payload, CommandResolver::Sink sink, AppHandle* app) {
  // Made while name is still intact; the call below moves it away.
  CommandResolver resolver(name, std::move(sink));
  if (!app) app = default_app_;
  return invoke_handler(context_, CommandCall{std::move(name), std::move(payload), 0, 0, app, std::move(resolver)});
}

CommandAnswer CommandHarness::call(std::string name, CommandPayload payload,
                                   std::optional<std::chrono::milliseconds> limit, AppHandle* app) {
  // Shared with the sink, so an answer that comes after the time limit still finds its promise.
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  std::future<CommandAnswer> answer = promise->get_future();
  CommandResolver resolver(name, [promise](CommandAnswer a) { promise->set_value(std::move(a)); });
  const std::string shown = name;
  if (!app) app = default_app_;
  handle_command_call(context_, CommandCall{std::move(name), std::move(payload), 0, 0, app, std::move(resolver)});
  // Without a limit this check is skipped and get() waits as long as it takes.
  if (limit && answer.wait_for(*limit) != std::future_status::ready)
    throw std::runtime_error(fmt::format("command {} was not answered in time", shown));
  return answer.get();
}

json::Json answer_value(const CommandAnswer& answer) {
  auto value = json::parse(answer.json);
  if (!value) throw std::runtime_error("answer is not JSON: " + answer.json);
  return *value;
}

}  // namespace morva::testing
