#pragma once
// Test support: runs command calls through the real dispatcher, with a
// runtime and a registry of its own, and waits for their answers.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/app/window/app_handle.hpp"
#include "src/commands/state.hpp"
#include "src/core/command_call.hpp"
#include "src/core/dispatcher.hpp"
#include "src/core/runtime.hpp"
#include "src/main/services.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/shell_fakes.hpp"

namespace morva::testing {

// An application handle over the shell's fakes: a main window, dialogs that
// stay open until answered, start at sign-in, an opener, the installer
// hand-over and the exit request. Jobs for the blocking pool run at once.
class CommandHarness;

struct FakeApp {
  shell::FakeWindow window;
  shell::FakeDialogs dialogs;
  shell::FakeAutostart autostart;
  shell::FakeOpener opener;
  shell::FakeInstallerHandOver installer;
  shell::FakeProcessExit process;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  AppHandle handle;

  // Runs the jobs handed to the blocking pool so far.
  void run_blocking_jobs();

  FakeApp();
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;

 private:
  std::mutex jobs_mutex_;
  std::vector<std::function<void()>> jobs_;
};

// A Windows downloader that no pause or cancel request reaches: it downloads
// as the engine's does, and answers every request as if no download ran.
class UnreachableDownloader final : public morva_win_engine::Downloader {
 public:
  bool pause_active_download() override { return false; }
  bool cancel_active_download() override { return false; }
};

// Services that reach no system: an install probe that finds nothing, a
// portable cleanup that is not available, a downloader no request reaches
// and a language proxy that does not start.
ManagerServices standin_services();

// The stand-in services with the engine's own install detection, portable
// clean-up and downloader, for flows that install through the stand-ins of
// release_source.hpp; packaged apps are started by `activator`.
ManagerServices engine_standin_services(platform::PackagedAppActivator& activator);

// The shared states of the application, built from the environment (data
// folder, HOME, MORVA_HOME) as start-up builds them, and registered with the
// services for the commands of the application's table; `app` is the handle
// calls carry.
struct ApplicationStates : ManagerApplication {
  explicit ApplicationStates(ManagerServices given = standin_services()) : ManagerApplication(std::move(given)) {}

  FakeApp app;

  // Registers the states and makes the fake app the harness's default
  // application handle.
  void attach(CommandHarness& harness);
};

class CommandHarness {
 public:
  explicit CommandHarness(const CommandTable& table = command_table(), Runtime::Options options = {});

  StateRegistry& states() { return states_; }
  Runtime& runtime() { return runtime_; }
  const CommandContext& context() const { return context_; }
  // The handle of calls made without one.
  void use_app(AppHandle* app) { default_app_ = app; }

  // invoke_handler on a fresh call whose answer goes to `sink`.
  bool invoke(std::string name, CommandPayload payload, CommandResolver::Sink sink, AppHandle* app = nullptr);

  // The shell's path (handle_command_call); waits for the answer. Without a
  // limit it waits as long as the command takes; a call not answered within
  // the limit throws std::runtime_error.
  CommandAnswer call(std::string name, CommandPayload payload = json::Json::object(),
                     std::optional<std::chrono::milliseconds> limit = std::chrono::seconds(60),
                     AppHandle* app = nullptr);

 private:
  Runtime runtime_;
  StateRegistry states_;
  CommandContext context_;
  AppHandle* default_app_ = nullptr;
};

// The JSON value an answer carries.
json::Json answer_value(const CommandAnswer& answer);

}  // namespace morva::testing
