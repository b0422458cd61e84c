// morva_test_bridge: the interface in a browser, over the real back end.
//
//   morva_test_bridge (--interface DIR | --embedded) [--home DIR] [--manager-feed] [--install-standins]
//                     [--macos] [--theme-standins]
//
// Serves a built interface folder (or the interface compiled into the
// program) on 127.0.0.1 at an ephemeral port through the shell's asset
// server, under the configured content security policy, and carries the
// page's script bridge over a WebSocket of the same origin to the real
// dispatcher, as the desktop shell carries it from its web view (see
// page_server.hpp). The back end runs with the program's own services, in a
// home of its own: a fresh HOME, MORVA_HOME, temporary folder and data
// folder, removed at the end. With --home DIR the session keeps its home,
// data and configuration folders in DIR instead (made when missing, kept at
// the end), so that a later session over the same DIR finds what this one
// saved. Start at sign-in is the desktop program's own XDG autostart entry,
// written under the session's XDG_CONFIG_HOME.
//
// With --manager-feed the manager's own update reads its feed from a
// loopback HTTP server, signed with a minisign key made for the session and
// trusted by the back end; the feed offers nothing until a "managerFeed"
// request says what it offers. The installer hand-over and the exit request
// that follows it are recorded (see "window", "desktop").
//
// With --install-standins the back end installs and updates for real
// through the install-and-update stand-ins (install_standins.hpp): the
// release source is a loopback HTTPS server that curl trusts through its
// own certificate authority, with release 1.4.2 published; PowerShell is
// the stand-in that answers the capability probe, the signature check and
// the MSIX deployment (a deployment registers the package, a removal
// unregisters it); packages carry the app stand-in, whose launches are
// recorded and ended with the session; packaged apps are activated by a
// recorder. The code host's release API is the same server, where the
// mirror has no release until a "mirror" request adds one. Nothing is
// installed at the start.
//
// With --macos (a bridge of the macos preset) the back end is the macOS build
// over the macOS program stand-ins and the page is told it runs on a Mac;
// its control requests are those of macos_mode.hpp.
//
// With --theme-standins the theme commands run for real against the
// theme stand-ins (theme_mode.hpp): the skin catalog's mirrors on loopback
// HTTPS, with nothing published until a "publishSkin" request, and the app
// stand-in installed as a managed copy that is not running.
//
// What the desktop shell does around the page, the bridge does too: every
// page load of the main window starts a readiness generation and hands the
// page its readiness object when the load has finished; the granted window
// operations are recorded and answered (a close goes through the window's
// close handling, and the program's exit and restart are recorded, not
// done); the file dialog answers with the answers the test queued, and so
// do the back end's own folder and file pickers (message boxes are answered
// "no").
//
// The first line on standard output describes the session:
//   {"url", "origin", "initScript", "userAgent", "home", "dataDir", "configHome"}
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
//   {"cmd": "managerFeed", "version": TEXT | null}  with --manager-feed: the feed now
//                         offers that version of the manager (its package signed by
//                         the session's key); null takes the feed away (404)
// With --install-standins also:
//   {"cmd": "publish", "version": "1.5.0"}  a new release from now on: its package,
//                         manifest and checksums (and what the MSIX deployment installs)
//   {"cmd": "throttle", "bytesPerSecond": N | null}  the package is sent at about
//                         that rate from the next request on (null: full speed)
//   {"cmd": "hold", "afterBytes": N | null}  each package request from the next on
//                         gets N bytes, then waits with its connection open until a
//                         "release" (null: the package is sent whole again)
//   {"cmd": "release"}    the package requests waiting get the rest of the package;
//                         answers {released: how many were waiting}
//   {"cmd": "provenance", "writable": BOOL}  false: every save of the managed records
//                         fails from now on, reads still work; true: saves work again
//   {"cmd": "place", "version": "1.4.2", "path": P, "managed": BOOL}  a portable copy
//                         of that version in P (default: the settings' install root),
//                         recorded as managed when asked; answers {path, version}
//   {"cmd": "capability", "set": {...}}  members of the capability probe's answer
//                         replaced from now on (e.g. "appInstallerInstalled": null)
//   {"cmd": "mirror", "version": "1.3.0"}  release "morva-app-1.3.0" of the mirror on
//                         the code host's release API (listed first; its x64 MSIX and
//                         checksum file downloadable, and what the MSIX deployment
//                         installs); answers {tag, asset, path (the package's file)}
//   {"cmd": "clear"}      nothing installed from now on: the MSIX registration, the
//                         copies at the install root and the packages' folders gone,
//                         and no managed records
//   {"cmd": "standins"}   {installRoot, msixFolder, packageRequests, packageRanges (the
//                         Range header of each package request, "" for none),
//                         partials (the partial downloads kept), scripts (the
//                         PowerShell scripts run, in order), launches {exe, args},
//                         activations (packaged apps' ids)}
// With --theme-standins also:
//   {"cmd": "themePackage", "id": ID, "file": NAME, "broken": BOOL, "preview": BOOL, "morvaTheme": BOOL,
//                         "name", "version", "description", "author", "tags", "colors"}
//                         a package file in the session's folder of packages (broken:
//                         its files one folder down, without a root theme.json;
//                         morvaTheme: a valid native section); {path}
//   {"cmd": "devTheme", "id": ID, ...the same members}  a theme folder in the session's
//                         developer folder; {dir, folder}
//   {"cmd": "publishSkin", "id": ID, "version": V, "name", "category", "tags", "author",
//                         "description", "appearance", "morvaVerified", "preview": BOOL}
//                         the skin in the catalog from now on (replacing one of its id),
//                         its package and WebP preview on both mirrors; {pack, preview, sha256}
//   {"cmd": "tamperSkin", "id": ID}  the mirrors serve another package of its size
//   {"cmd": "mirrors", "up": BOOL}   false: both mirrors answer the index with 503
//   {"cmd": "app", "state": "debug" | "plain" | "stopped"}  the app stand-in started with
//                         its DevTools port (answers once the endpoint does), without
//                         it, or ended
//   {"cmd": "themes"}     {packages, devThemes, appRoot, launches}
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
#include "shell/gtk/autostart.hpp"
#include "shell/window_events.hpp"
#include "src/app/mac/mac_gate.hpp"
#include "src/app/self_update/manager_update.hpp"
#include "src/app/store/app_identity.hpp"
#include "src/app/window/app_config.hpp"
#include "src/app/window/quit_flow.hpp"
#include "src/app/window/readiness.hpp"
#include "src/core/errors.hpp"
#include "src/main/services.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/headless_shell.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/minisign_signer.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/test_bridge/folder_assets.hpp"
#include "tests/support/test_bridge/install_standins.hpp"
#include "tests/support/test_bridge/macos_mode.hpp"
#include "tests/support/test_bridge/page_server.hpp"
#include "tests/support/test_bridge/page_window.hpp"
#include "tests/support/test_bridge/theme_mode.hpp"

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
class BridgeShell final : public morva::shell::Dialogs {
 public:
  // `granted` are the operations the configuration grants the main window;
  // the page's script offers them (shell::bridge_script).
  BridgeShell(morva::AppHandle& app, morva::WindowPresence& presence, morva::testing::PageServer& page,
              morva::testing::PageWindow& window, const morva::CommandContext& commands,
              std::vector<std::string> granted)
      : app_(app),
        presence_(presence),
        page_(page),
        window_(window),
        commands_(commands),
        granted_(std::move(granted)) {
    add_router();
  }

  // The back end's dialogs: its pickers take the queued answers (a text is
  // the path picked, anything else a cancel); its message boxes go to the
  // headless shell.
  void use_dialogs(morva::shell::Dialogs& messages) { messages_ = &messages; }
  void show_message(morva::shell::MessageDialog dialog, std::function<void(bool accepted)> on_closed) override {
    messages_->show_message(std::move(dialog), std::move(on_closed));
  }
  void pick_path(morva::shell::PathDialog dialog, std::function<void(morva::shell::PathAnswer)> on_closed) override {
    Json options = Json::object();
    options["title"] = dialog.title;
    options["backEnd"] = true;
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

  // The handlers of the page server.
  void page_load(PageLoad load) {
    morva::on_page_load(app_, presence_, morva::kMainWindowLabel,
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
      if (auto restarted = morva::restart_application(app_, presence_); !restarted)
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
      page_.defer([this] { morva::on_close_requested(app_, presence_, morva::kMainWindowLabel); });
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
  morva::WindowPresence& presence_;
  morva::testing::PageServer& page_;
  morva::testing::PageWindow& window_;
  morva::shell::Dialogs* messages_ = nullptr;
  const morva::CommandContext& commands_;
  const std::vector<std::string> granted_;
  std::set<std::string> withheld_;
  std::deque<morva::shell::BridgeRouter> routers_;
  std::vector<std::string> operations_;
  Json dialogs_ = Json::array();
  std::deque<Json> picker_answers_;
  std::deque<std::function<void(Json)>> waiting_dialogs_;
};

struct Options {
  std::optional<fs::path> interface_folder;
  bool embedded = false;
  std::optional<fs::path> home;
  bool manager_feed = false;
  bool install_standins = false;
  bool macos = false;
  bool theme_standins = false;
};

Options read_options(int argc, char** argv) {
  constexpr std::string_view usage =
      "usage: morva_test_bridge (--interface DIR | --embedded) [--home DIR] [--manager-feed] [--install-standins] "
      "[--macos] [--theme-standins]";
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--interface" && i + 1 < argc)
      options.interface_folder = fs::path(argv[++i]);
    else if (arg == "--embedded")
      options.embedded = true;
    else if (arg == "--home" && i + 1 < argc)
      options.home = fs::path(argv[++i]);
    else if (arg == "--manager-feed")
      options.manager_feed = true;
    else if (arg == "--install-standins")
      options.install_standins = true;
    else if (arg == "--macos" && morva::kMacosBuild)
      options.macos = true;
    else if (arg == "--theme-standins")
      options.theme_standins = true;
    else
      fail(fmt::format("unknown argument {}; {}", morva::text::debug_quoted(arg), usage));
  }
  if (options.embedded == options.interface_folder.has_value()) fail(std::string(usage));
  if (options.install_standins && options.theme_standins) fail("one of --install-standins and --theme-standins");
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

// Where the session keeps the manager's folders.
struct SessionFolders {
  fs::path root, home, data_dir, config_home;
};

SessionFolders session_folders(morva::testing::IsolatedHome& isolated, const std::optional<fs::path>& kept) {
  SessionFolders folders;
  if (!kept) {
    folders = {isolated.root(), isolated.home(), isolated.data_dir(), isolated.root() / "config"};
  } else {
    std::error_code ec;
    fs::create_directories(*kept, ec);
    const fs::path root = fs::weakly_canonical(*kept, ec);
    // The data folder must lie right inside the temporary folder.
    folders = {root, root / "home", root / "tmp" / isolated.data_dir().filename(), root / "config"};
    fs::create_directories(folders.home, ec);
    fs::create_directories(folders.data_dir, ec);
    isolated.env()
        .set("HOME", folders.home.string())
        .set("TMPDIR", folders.data_dir.parent_path().string())
        .set("JXO_PACKAGED_SMOKE_DATA_DIR", folders.data_dir.string())
        .set("MORVA_HOME", (folders.home / ".morva").string());
  }
  isolated.env().set("XDG_CONFIG_HOME", folders.config_home.string());
  return folders;
}

// The manager's own update feed on loopback, signed with the session's key.
class ManagerFeed {
 public:
  static constexpr const char* kFeedPath = "/manager/latest.json";
  static constexpr const char* kPackagePath = "/download/morva-app-manager-setup.exe";

  ManagerFeed(const fs::path& folder, std::string current_version)
      : server_(folder), key_(morva::testing::MinisignKeyPair::generate()), current_(std::move(current_version)) {
    server_.route(kPackagePath, morva::testing::LoopbackResource::bytes(std::string(kPackage)));
  }

  morva::ManagerUpdateContext context(const fs::path& download_root) const {
    morva::ManagerUpdateContext context;
    context.config.endpoints = {server_.http_url(kFeedPath)};
    context.config.pubkey_base64 = key_.public_key_setting();
    context.current_version = current_;
    context.download_root = download_root;
    return context;
  }

  void offer(const std::optional<std::string>& version) {
    if (!version) {
      server_.route(kFeedPath, morva::testing::LoopbackResource::not_found());
      return;
    }
    Json package = Json::object();
    package["url"] = server_.http_url(kPackagePath);
    package["signature"] = key_.sign_base64(kPackage);
    Json feed = Json::object();
    feed["version"] = *version;
    feed["notes"] = "Fixes and improvements";
    feed["pub_date"] = "2026-01-01T00:00:00Z";
    feed["platforms"]["windows-x86_64"] = package;
    feed["platforms"]["windows-aarch64"] = package;
    server_.route(kFeedPath, morva::testing::LoopbackResource::bytes(morva::json::compact(feed)));
  }

 private:
  static constexpr std::string_view kPackage = "MZ manager installer of the test feed";
  morva::testing::LoopbackServer server_;
  morva::testing::MinisignKeyPair key_;
  std::string current_;
};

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
  morva::testing::IsolatedHome& home = standins ? standins->home() : *plain_home;
  const SessionFolders folders = session_folders(home, options.home);
  std::unique_ptr<morva::testing::MacosMode> macos;
  if (options.macos) macos = std::make_unique<morva::testing::MacosMode>(folders.root, folders.home);
  // The feed is read over loopback, never through a proxy of the machine.
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    home.env().unset(name);
  std::unique_ptr<morva::testing::ThemeStandins> themes;
  if (options.theme_standins) themes = std::make_unique<morva::testing::ThemeStandins>(home);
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

  morva::ManagerApplication application(standins ? standins->services()
                                        : macos  ? macos->services()
                                        : themes ? themes->services()
                                                 : morva::system_services());
  morva::WindowPresence& presence = application.presence;
  // A browser has no accelerators to switch off: the window may show as soon
  // as the page is ready.
  presence.complete_webview_gate();
  auto clock = std::make_shared<StoppableClock>();
  morva::testing::HeadlessShell desktop;
  // Made first, ended first: its workers may still reach the window.
  auto harness = std::make_unique<morva::testing::CommandHarness>();

  morva::AppHandle app = desktop.handle();
  std::error_code self_error;
  const fs::path self = fs::canonical("/proc/self/exe", self_error);
  morva::shell::XdgAutostart autostart(std::string(morva::kAppIdentifier), config.product_name, self);
  app.autostart = &autostart;
  std::unique_ptr<ManagerFeed> feed;
  if (options.manager_feed) {
    feed = std::make_unique<ManagerFeed>(folders.root / "feed", config.version_text);
    feed->offer(std::nullopt);
    app.manager_update = feed->context(folders.root / "downloads");
  }
  app.clock = clock;
  app.run_blocking = [runtime = &harness->runtime()](std::function<void()> job) {
    boost::asio::post(runtime->blocking_pool(), std::move(job));
  };

  std::unique_ptr<BridgeShell> bridge;
  morva::testing::PageHandlers handlers;
  handlers.page_load = [&bridge](PageLoad load) { bridge->page_load(load); };
  handlers.bridge_message = [&bridge](std::string message) { bridge->bridge_message(message); };
  // The server listens from here on, but no page knows its address before
  // the first line is out.
  auto page =
      std::make_unique<morva::testing::PageServer>(assets, morva::shell::bridge_script(granted), std::move(handlers));
  auto window = std::make_unique<morva::testing::PageWindow>(*page);
  app.main_window = window.get();
  bridge = std::make_unique<BridgeShell>(app, presence, *page, *window, harness->context(), granted);
  bridge->use_dialogs(*app.dialogs);
  app.dialogs = bridge.get();

  application.register_with(harness->states());
  harness->use_app(&app);

  Json banner = Json::object();
  banner["url"] = page->origin() + "/";
  banner["origin"] = page->origin();
  banner["initScript"] = page->init_script();
  banner["userAgent"] = std::string(macos ? morva::testing::MacosMode::user_agent() : morva::shell::kWindowsUserAgent);
  banner["home"] = folders.home.string();
  banner["dataDir"] = folders.data_dir.string();
  banner["configHome"] = folders.config_home.string();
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
      answer(readiness_record(presence.page().copy()));
    } else if (cmd == "managerFeed") {
      const Json& version = field(*request, "version");
      if (!feed)
        refuse("the session has no manager feed (--manager-feed)");
      else if (!version.is_string() && !version.is_null())
        refuse("\"version\" must be a string or null");
      else {
        feed->offer(version.is_string() ? std::optional<std::string>(version.get<std::string>()) : std::nullopt);
        answer(nullptr);
      }
    } else if (standins && (cmd == "publish" || cmd == "throttle" || cmd == "hold" || cmd == "provenance" ||
                            cmd == "place" || cmd == "mirror" || cmd == "capability")) {
      auto done = cmd == "publish"      ? standins->publish(*request)
                  : cmd == "throttle"   ? standins->throttle(*request)
                  : cmd == "hold"       ? standins->hold(*request)
                  : cmd == "provenance" ? standins->provenance(*request)
                  : cmd == "place"      ? standins->place(*request)
                  : cmd == "mirror"     ? standins->mirror(*request)
                                        : standins->capability(*request);
      if (done)
        answer(std::move(*done));
      else
        refuse(done.error());
    } else if (standins && cmd == "release") {
      answer(standins->release());
    } else if (standins && cmd == "clear") {
      if (auto done = standins->clear())
        answer(std::move(*done));
      else
        refuse(done.error());
    } else if (standins && cmd == "standins") {
      answer(standins->record());
    } else if (auto handled = macos ? macos->handle(cmd, *request) : std::nullopt) {
      if (*handled)
        answer(std::move(**handled));
      else
        refuse(handled->error());
    } else if (auto theme_request = themes ? themes->request(cmd, *request) : std::nullopt) {
      if (*theme_request)
        answer(std::move(**theme_request));
      else
        refuse(theme_request->error());
    } else {
      refuse(fmt::format("unknown request {}", morva::text::debug_quoted(cmd)));
    }
    std::cout << morva::json::compact(out) << '\n' << std::flush;
  }

  LOG_INFO(kLog, "input ended; stopping");
  clock->stop();
  page->run_on_server([&] { bridge->cancel_dialogs(); });
  page->stop();
  if (themes) morva::testing::ThemeStandins::end_daemon(*application.services.theme, harness->runtime().executor());
  harness.reset();
  return 0;
}
