// morva_test_bridge: the interface in a browser, over the real back end.
//
//   morva_test_bridge (--interface DIR | --embedded) [--install-standins]
//
// Serves a built interface folder (or the interface compiled into the
// program) on 127.0.0.1 at an ephemeral port through the shell's asset
// server, under the configured content security policy, and carries the
// page's script bridge over a WebSocket of the same origin to the real
// dispatcher, as the desktop shell carries it from its web view (see
// page_server.hpp). The back end runs with the program's own services, in a
// home of its own: a fresh HOME, MORVA_HOME, temporary folder and data
// folder, removed at the end.
//
// With --install-standins the back end installs and updates for real
// through the install-and-update stand-ins (install_standins.hpp): the
// release source is a loopback HTTPS server that curl trusts through its
// own certificate authority, with release 1.4.2 published; PowerShell is
// the stand-in that answers the capability probe, the signature check and
// the MSIX deployment (a deployment registers the package, a removal
// unregisters it); packages carry the app stand-in, whose launches are
// recorded and ended with the session; packaged apps are activated by a
// recorder. Nothing is installed at the start.
//
// What the desktop shell does around the page, the bridge does too: every
// page load of the main window starts a readiness generation and hands the
// page its readiness object when the load has finished; the granted window
// operations are recorded and answered (a close goes through the window's
// close handling, and the program's exit and restart are recorded, not
// done); the file dialogs, the page's own and the pickers of commands,
// answer with the answers the test queued.
//
// The first line on standard output describes the session:
//   {"url", "origin", "initScript", "userAgent", "home", "dataDir"}
// The browser must run "initScript" at the start of every document, before
// any page script (the DevTools protocol's script for new documents), and
// present "userAgent". Then each line on standard input is one control
// request, answered by one line {"ok": value} or {"err": "why"} in order:
//   {"cmd": "invoke", "command": NAME, "args": {...}}  a command call, as the page makes it
//   {"cmd": "pick", "answer": VALUE}    the next answer of a file dialog, the page's own or
//                                       a command's picker (null, a path, a list)
//   {"cmd": "withhold", "operation": NAME}  the window's grant refuses it from now on
//   {"cmd": "focus", "focused": BOOL}   the window's own events, sent to the page
//   {"cmd": "resize", "width": N, "height": N}
//   {"cmd": "drop", "paths": [...], "x": N, "y": N}
//   {"cmd": "window"}     what the window was asked: operations, presentation calls,
//                         title, visibility, events, dialogs, desktop requests
//   {"cmd": "readiness"}  the readiness state: generation, token, ready, failed
// With --install-standins also:
//   {"cmd": "publish", "version": "1.5.0"}  a new release from now on: its package,
//                         manifest and checksums (and what the MSIX deployment installs)
//   {"cmd": "throttle", "bytesPerSecond": N | null}  the package is sent at about
//                         that rate from the next request on (null: full speed)
//   {"cmd": "provenance", "writable": BOOL}  false: every save of the managed records
//                         fails from now on, reads still work; true: saves work again
//   {"cmd": "place", "version": "1.4.2", "path": P, "managed": BOOL}  a portable copy
//                         of that version in P (default: the settings' install root),
//                         recorded as managed when asked; answers {path, version}
//   {"cmd": "capability", "set": {...}}  members of the capability probe's answer
//                         replaced from now on (e.g. "appInstallerInstalled": null)
//   {"cmd": "standins"}   {installRoot, msixFolder, packageRequests, scripts (the
//                         PowerShell scripts run, in order), launches {exe, args},
//                         activations (packaged apps' ids)}
// The program ends at the end of its input. Log lines go to standard error.
// Exit status: 0 at the end of the input, 2 for bad arguments or an
// interface folder that cannot be served.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <boost/asio/post.hpp>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "shell/bridge.hpp"
#include "shell/bridge_router.hpp"
#include "shell/gtk/asset_server.hpp"
#include "shell/gtk/asset_table.hpp"
#include "shell/window_events.hpp"
#include "src/app/window/app_config.hpp"
#include "src/commands/shell.hpp"
#include "src/core/errors.hpp"
#include "src/main/services.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/headless_shell.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/test_bridge/folder_assets.hpp"
#include "tests/support/test_bridge/install_standins.hpp"
#include "tests/support/test_bridge/page_server.hpp"
#include "tests/support/test_bridge/page_window.hpp"

namespace {

namespace fs = std::filesystem;
using morva::json::Json;
using morva::testing::PageLoad;

constexpr const char* kLog = "morva_test_bridge";

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "morva_test_bridge: %s\n", why.c_str());
  std::exit(2);
}

void send_logs_to_stderr() {
  morva::log::logger().sinks().clear();
  morva::log::add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
}

// The real clock, whose sleeps end early once the bridge shuts down, so
// that no readiness wait holds the end of the program.
class StoppableClock final : public morva::Clock {
 public:
  Monotonic::time_point now() const override { return Monotonic::now(); }
  Wall::time_point system_now() const override { return Wall::now(); }
  void sleep_for(std::chrono::nanoseconds duration) override {
    std::unique_lock lock(mutex_);
    woken_.wait_for(lock, duration, [this] { return stopped_; });
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    woken_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool stopped_ = false;
};

// The shell around the page: the script bridge's routes and what the test
// drives and reads of them. Its state lives on the page server's thread.
class BridgeShell {
 public:
  // `granted` are the operations the configuration grants the main window;
  // the page's script offers them (shell::bridge_script).
  BridgeShell(morva::AppHandle& app, morva::ManagerState& state, morva::testing::PageServer& page,
              morva::testing::PageWindow& window, const morva::CommandContext& commands,
              std::vector<std::string> granted)
      : app_(app), state_(state), page_(page), window_(window), commands_(commands), granted_(std::move(granted)) {
    add_router();
  }

  // The handlers of the page server.
  void page_load(PageLoad load) {
    morva::on_page_load(app_, state_, morva::kMainWindowLabel,
                        load == PageLoad::Started ? morva::PageLoadEvent::Started : morva::PageLoadEvent::Finished);
  }
  void bridge_message(const std::string& message) { routers_.back().route(message); }

  // --- control requests, on the page server's thread ---

  // Answers the oldest open file dialog, or is kept for the next one.
  void pick(Json answer) {
    if (waiting_dialogs_.empty()) {
      picker_answers_.push_back(std::move(answer));
      return;
    }
    auto on_answer = std::move(waiting_dialogs_.front());
    waiting_dialogs_.pop_front();
    on_answer(std::move(answer));
  }

  // Answers every dialog still open as cancelled, so that no command waits
  // past the end of the session.
  void cancel_dialogs() {
    while (!waiting_dialogs_.empty()) {
      auto on_answer = std::move(waiting_dialogs_.front());
      waiting_dialogs_.pop_front();
      on_answer(Json(nullptr));
    }
  }

  // A picker a command opens: answered from the same queue as the page's
  // dialogs, after the command has asked. Any thread.
  void command_pick(morva::shell::PathDialog dialog, std::function<void(morva::shell::PathAnswer)> on_closed) {
    Json options = Json::object();
    options["title"] = dialog.title;
    options["directory"] = dialog.kind == morva::shell::PathDialog::Kind::Folder;
    page_.defer([this, options = std::move(options), on_closed = std::move(on_closed)]() mutable {
      (void)open_dialog(options, [on_closed = std::move(on_closed)](Json answer) {
        if (answer.is_string())
          on_closed(std::optional<std::string>(answer.get<std::string>()));
        else if (answer.is_array() && !answer.empty() && answer.front().is_string())
          on_closed(std::optional<std::string>(answer.front().get<std::string>()));
        else
          on_closed(std::optional<std::string>());
      });
    });
  }

  // Routers answer their calls for as long as a call is open, so a router
  // stays when a newer one takes over.
  void withhold(std::string operation) {
    withheld_.insert(std::move(operation));
    add_router();
  }

  Json window_record() const {
    Json record = Json::object();
    record["operations"] = operations_;
    record["calls"] = window_.record().calls();
    record["title"] = window_.record().title();
    record["visible"] = window_.record().visible();
    Json events = Json::array();
    for (const auto& emitted : window_.record().emitted()) {
      Json event = Json::object();
      event["event"] = emitted.event;
      auto payload = morva::json::parse(emitted.payload);
      event["payload"] = payload ? *payload : Json(emitted.payload);
      events.push_back(std::move(event));
    }
    record["emitted"] = std::move(events);
    record["dialogs"] = dialogs_;
    return record;
  }

 private:
  void add_router() {
    std::vector<std::string> granted;
    for (const std::string& op : granted_)
      if (!withheld_.contains(op)) granted.push_back(op);
    morva::shell::BridgeRoutes routes;
    routes.invoke = [this](morva::shell::BridgeMessage call, morva::shell::BridgeReply reply) {
      invoke(std::move(call), std::move(reply));
    };
    routes.restart = [this]() -> morva::Expected<void, Json> {
      if (auto restarted = morva::restart_application(app_, state_); !restarted)
        return std::unexpected(morva::to_frontend_error(restarted.error()).to_json());
      return {};
    };
    routes.open_dialog = [this](const Json& options, std::function<void(Json)> on_answer) {
      return open_dialog(options, std::move(on_answer));
    };
    routes.window_operation = [this](std::string_view operation) { return window_operation(operation); };
    // The offered operations stay those of the configuration: the page's
    // script is written once, before any withholding.
    routers_.emplace_back(std::string(morva::kMainWindowLabel), std::move(granted), std::move(routes),
                          [this](std::string script) { page_.run_script(std::move(script)); });
  }

  void invoke(morva::shell::BridgeMessage call, morva::shell::BridgeReply reply) {
    morva::CommandResolver resolver(call.name, [reply = std::move(reply)](morva::CommandAnswer answer) {
      reply(answer.kind == morva::CommandAnswer::Kind::Resolve, std::move(answer.json));
    });
    morva::handle_command_call(commands_, morva::CommandCall{std::move(call.name), std::move(call.payload),
                                                             call.callback, call.error, &app_, std::move(resolver)});
  }

  morva::Expected<void, std::string> open_dialog(const Json& options, std::function<void(Json)> on_answer) {
    dialogs_.push_back(options);
    if (picker_answers_.empty()) {
      waiting_dialogs_.push_back(std::move(on_answer));
      return {};
    }
    Json answer = std::move(picker_answers_.front());
    picker_answers_.pop_front();
    // The dialog answers after the call that opened it has returned.
    page_.defer(
        [on_answer = std::move(on_answer), answer = std::move(answer)]() mutable { on_answer(std::move(answer)); });
    return {};
  }

  morva::Expected<std::string, std::string> window_operation(std::string_view operation) {
    operations_.push_back(std::string(operation));
    LOG_INFO(kLog, "window operation {}", operation);
    if (operation == "window:close") {
      // As from the window system: the close request comes after the answer.
      page_.defer([this] { morva::on_close_requested(app_, state_, morva::kMainWindowLabel); });
      return std::string("null");
    }
    if (operation == "window:minimize") {
      if (auto done = window_.minimize(); !done) return std::unexpected(done.error());
      return std::string("null");
    }
    if (operation == "window:scale_factor") {
      auto scale = window_.scale_factor();
      if (!scale) return std::unexpected(scale.error());
      return fmt::format("{}", *scale);
    }
    if (operation == "window:toggle_maximize" || operation == "window:start_dragging" ||
        operation == "webview:internal_toggle_devtools")
      return std::string("null");
    return std::unexpected(fmt::format("unknown window operation {}", operation));
  }

  morva::AppHandle& app_;
  morva::ManagerState& state_;
  morva::testing::PageServer& page_;
  morva::testing::PageWindow& window_;
  const morva::CommandContext& commands_;
  const std::vector<std::string> granted_;
  std::set<std::string> withheld_;
  std::deque<morva::shell::BridgeRouter> routers_;
  std::vector<std::string> operations_;
  Json dialogs_ = Json::array();
  std::deque<Json> picker_answers_;
  std::deque<std::function<void(Json)>> waiting_dialogs_;
};

// The shell's dialogs for the commands: messages as the headless shell
// answers them, pickers from the bridge's queue.
class BridgeDialogs final : public morva::shell::Dialogs {
 public:
  BridgeDialogs(morva::shell::Dialogs& messages, std::function<BridgeShell*()> bridge)
      : messages_(messages), bridge_(std::move(bridge)) {}
  void show_message(morva::shell::MessageDialog dialog, std::function<void(bool accepted)> on_closed) override {
    messages_.show_message(std::move(dialog), std::move(on_closed));
  }
  void pick_path(morva::shell::PathDialog dialog, std::function<void(morva::shell::PathAnswer)> on_closed) override {
    bridge_()->command_pick(std::move(dialog), std::move(on_closed));
  }

 private:
  morva::shell::Dialogs& messages_;
  std::function<BridgeShell*()> bridge_;
};

struct Options {
  std::optional<fs::path> interface_folder;
  bool embedded = false;
  bool install_standins = false;
};

Options read_options(int argc, char** argv) {
  constexpr std::string_view usage = "usage: morva_test_bridge (--interface DIR | --embedded) [--install-standins]";
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--interface" && i + 1 < argc)
      options.interface_folder = fs::path(argv[++i]);
    else if (arg == "--embedded")
      options.embedded = true;
    else if (arg == "--install-standins")
      options.install_standins = true;
    else
      fail(fmt::format("unknown argument {}; {}", morva::text::debug_quoted(arg), usage));
  }
  if (options.embedded == options.interface_folder.has_value()) fail(std::string(usage));
  return options;
}

Json readiness_record(const morva::ShellState& shell) {
  Json record = Json::object();
  record["generation"] = shell.generation;
  record["token"] = shell.pending_token ? Json(*shell.pending_token) : Json(nullptr);
  record["ready"] = shell.ready;
  record["failed"] = shell.failed;
  return record;
}

const Json& field(const Json& request, std::string_view key) {
  static const Json missing;
  const Json* value = morva::json::find(request, key);
  return value ? *value : missing;
}

}  // namespace

int main(int argc, char** argv) {
  send_logs_to_stderr();
  const Options options = read_options(argc, argv);

  // The session's own home comes first: the states read it when they are built.
  std::unique_ptr<morva::testing::IsolatedHome> plain_home;
  std::unique_ptr<morva::testing::InstallStandins> standins;
  if (options.install_standins)
    standins = std::make_unique<morva::testing::InstallStandins>();
  else
    plain_home = std::make_unique<morva::testing::IsolatedHome>();
  const morva::testing::IsolatedHome& home = standins ? standins->home() : *plain_home;
  std::unique_ptr<morva::testing::FolderAssets> folder;
  if (options.interface_folder) {
    auto loaded = morva::testing::FolderAssets::load(*options.interface_folder);
    if (!loaded) fail(loaded.error());
    folder = std::move(*loaded);
  }
  const morva::shell::AssetTable& table = folder ? folder->table() : morva::shell::embedded_interface_assets();
  const morva::AppConfig config = morva::generate_context();
  const morva::shell::AssetServer assets(table, config.csp);
  std::vector<std::string> granted;
  for (const morva::GrantedOperation& grant : config.granted)
    if (grant.window == morva::kMainWindowLabel) granted.push_back(grant.operation);

  morva::ManagerApplication application(standins ? standins->services() : morva::system_services());
  morva::ManagerState& state = application.state;
  // A browser has no accelerators to switch off: the window may show as soon
  // as the page is ready.
  state.webview_gate_complete.store(true);
  auto clock = std::make_shared<StoppableClock>();
  morva::testing::HeadlessShell desktop;
  // Made first, ended first: its workers may still reach the window.
  auto harness = std::make_unique<morva::testing::CommandHarness>();

  morva::AppHandle app = desktop.handle();
  std::unique_ptr<BridgeShell> bridge;
  BridgeDialogs dialogs(desktop, [&bridge] { return bridge.get(); });
  app.dialogs = &dialogs;
  app.clock = clock;
  app.run_blocking = [runtime = &harness->runtime()](std::function<void()> job) {
    boost::asio::post(runtime->blocking_pool(), std::move(job));
  };

  morva::testing::PageHandlers handlers;
  handlers.page_load = [&bridge](PageLoad load) { bridge->page_load(load); };
  handlers.bridge_message = [&bridge](std::string message) { bridge->bridge_message(message); };
  // The server listens from here on, but no page knows its address before
  // the first line is out.
  auto page =
      std::make_unique<morva::testing::PageServer>(assets, morva::shell::bridge_script(granted), std::move(handlers));
  auto window = std::make_unique<morva::testing::PageWindow>(*page);
  app.main_window = window.get();
  bridge = std::make_unique<BridgeShell>(app, state, *page, *window, harness->context(), granted);

  application.register_with(harness->states());
  harness->use_app(&app);

  Json banner = Json::object();
  banner["url"] = page->origin() + "/";
  banner["origin"] = page->origin();
  banner["initScript"] = page->init_script();
  banner["userAgent"] = std::string(morva::shell::kWindowsUserAgent);
  banner["home"] = home.home().string();
  banner["dataDir"] = home.data_dir().string();
  std::cout << morva::json::compact(banner) << '\n' << std::flush;
  LOG_INFO(kLog, "serving {}", page->origin());

  std::string line;
  for (size_t number = 1; std::getline(std::cin, line); ++number) {
    if (morva::text::trim(line).empty()) continue;
    Json out = Json::object();
    auto request = morva::json::parse(line);
    if (!request || !request->is_object()) {
      out["err"] = fmt::format("line {}: a request is a JSON object", number);
      std::cout << morva::json::compact(out) << '\n' << std::flush;
      continue;
    }
    const std::string cmd = field(*request, "cmd").is_string() ? field(*request, "cmd").get<std::string>() : "";
    auto answer = [&](Json value) { out["ok"] = std::move(value); };
    auto refuse = [&](std::string why) { out["err"] = std::move(why); };
    auto emit = [&](std::string_view event, Json payload) {
      page->run_on_server([&] {
        if (auto sent = window->emit(event, morva::json::compact(payload)); !sent) refuse(sent.error());
      });
      if (!out.contains("err")) answer(nullptr);
    };

    if (cmd == "invoke") {
      const Json& command = field(*request, "command");
      if (!command.is_string()) {
        refuse("\"command\" must be a string");
      } else {
        const Json& args = field(*request, "args");
        const morva::CommandAnswer result =
            harness->call(command.get<std::string>(), args.is_null() ? Json::object() : args, std::nullopt, &app);
        out[result.kind == morva::CommandAnswer::Kind::Resolve ? "ok" : "err"] = morva::testing::answer_value(result);
      }
    } else if (cmd == "pick") {
      page->run_on_server([&] { bridge->pick(field(*request, "answer")); });
      answer(nullptr);
    } else if (cmd == "withhold") {
      const Json& operation = field(*request, "operation");
      if (!operation.is_string()) {
        refuse("\"operation\" must be a string");
      } else {
        page->run_on_server([&] { bridge->withhold(operation.get<std::string>()); });
        answer(nullptr);
      }
    } else if (cmd == "focus") {
      const Json& focused = field(*request, "focused");
      if (!focused.is_boolean())
        refuse("\"focused\" must be a boolean");
      else
        emit(morva::shell::kWindowFocusEvent, morva::shell::focus_payload(focused.get<bool>()));
    } else if (cmd == "resize") {
      const Json& width = field(*request, "width");
      const Json& height = field(*request, "height");
      if (!width.is_number_unsigned() || !height.is_number_unsigned())
        refuse("\"width\" and \"height\" must be whole numbers");
      else
        emit(morva::shell::kWindowResizedEvent,
             morva::shell::resized_payload({width.get<uint32_t>(), height.get<uint32_t>()}));
    } else if (cmd == "drop") {
      const Json& paths = field(*request, "paths");
      std::vector<std::string> dropped;
      bool readable = paths.is_array();
      for (const Json& path : readable ? paths : Json::array()) {
        if (!path.is_string()) readable = false;
        if (readable) dropped.push_back(path.get<std::string>());
      }
      const Json& x = field(*request, "x");
      const Json& y = field(*request, "y");
      if (!readable)
        refuse("\"paths\" must be a list of texts");
      else
        emit(morva::shell::kDragDropEvent,
             morva::shell::drop_payload(dropped, {x.is_number_integer() ? x.get<int32_t>() : 0,
                                                  y.is_number_integer() ? y.get<int32_t>() : 0}));
    } else if (cmd == "window") {
      page->run_on_server([&] { answer(bridge->window_record()); });
      Json& record = out["ok"];
      Json requests = Json::array();
      for (const std::string& request_text : desktop.requests()) requests.push_back(request_text);
      record["desktop"] = std::move(requests);
    } else if (cmd == "readiness") {
      answer(readiness_record(state.shell.copy()));
    } else if (standins && (cmd == "publish" || cmd == "throttle" || cmd == "provenance" || cmd == "place" ||
                            cmd == "capability")) {
      auto done = cmd == "publish"      ? standins->publish(*request)
                  : cmd == "throttle"   ? standins->throttle(*request)
                  : cmd == "provenance" ? standins->provenance(*request)
                  : cmd == "place"      ? standins->place(*request)
                                        : standins->capability(*request);
      if (done)
        answer(std::move(*done));
      else
        refuse(done.error());
    } else if (standins && cmd == "standins") {
      answer(standins->record());
    } else {
      refuse(fmt::format("unknown request {}", morva::text::debug_quoted(cmd)));
    }
    std::cout << morva::json::compact(out) << '\n' << std::flush;
  }

  LOG_INFO(kLog, "input ended; stopping");
  clock->stop();
  page->run_on_server([&] { bridge->cancel_dialogs(); });
  page->stop();
  harness.reset();
  return 0;
}
