#pragma once
// The running desktop program: the window system, the main window with its
// script bridge, the web-view safety gate, the setup once the loop runs,
// second starts handed over by the single-instance listener, and the end of
// the process (an approved exit, or a restart in place).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/bridge_router.hpp"
#include "shell/desktop.hpp"
#include "shell/gtk/asset_server.hpp"
#include "shell/gtk/asset_table.hpp"
#include "shell/gtk/autostart.hpp"
#include "shell/gtk/desktop_gtk.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/gtk/web_window.hpp"
#include "src/app/store/paths.hpp"
#include "src/app/theme/theme_service.hpp"
#include "src/app/txn/recovery.hpp"
#include "src/app/window/app_config.hpp"
#include "src/app/window/app_handle.hpp"
#include "src/app/window/presence.hpp"
#include "src/commands/state.hpp"
#include "src/core/dispatcher.hpp"
#include "src/core/runtime.hpp"

namespace morva {

// What the composition root built for the process; it outlives the desktop.
struct DesktopServices {
  ManagerState& state;
  WindowPresence& presence;
  Runtime& runtime;
  CommandContext& commands;
  const AppConfig& config;
  // Its start-up recovery runs first of the list.
  ThemeService& theme;
};

// Built once on the main thread; it lives until the process ends.
class Desktop final : public shell::ProcessExit {
 public:
  Desktop(const shell::AssetTable& assets, std::unique_ptr<shell::InstanceListener> instance, char** argv,
          DesktopServices services);

  // In order: the handlers, the window system, and the setup that runs once
  // the loop is ready. Ends the process when the loop has ended.
  [[noreturn]] void run(int argc, char** argv);

  void request_exit(int code) override { leave(code, /*restart=*/false); }
  void request_restart() override { leave(0, /*restart=*/true); }

  // Called on the listener's thread after a second start handed over.
  void activation_arrived();

 private:
  // Switches that let the window tests force the paths a healthy machine
  // never takes. Development builds only.
  struct TestSwitches {
    bool fail_webview_gate = false;
    std::optional<std::chrono::milliseconds> frontend_ready_timeout;
    static TestSwitches from_environment();
  };

  void leave(int code, bool restart);
  void install_handlers();
  void complete_app_handle();
  void setup();
  Expected<void, std::string> create_main_window();
  void run_safety_gate();
  void fail_webview_gate(const std::string& message);
  void on_command_call(shell::BridgeMessage call, shell::BridgeReply reply);
  void on_second_instance(const std::string& text);
  [[noreturn]] void finish();

  TestSwitches switches_;
  std::unique_ptr<shell::InstanceListener> instance_;
  char** argv_;
  const shell::AssetTable& assets_;
  DesktopServices services_;
  paths::PackagedSmokeRun smoke_ = paths::packaged_smoke_data_dir();
  std::optional<shell::AssetServer> server_;
  AppHandle app_;
  shell::gtk::GtkDialogs dialogs_;
  shell::gtk::GioOpener opener_;
  shell::gtk::DetachedInstaller installer_;
  std::optional<shell::XdgAutostart> autostart_;
  std::unique_ptr<shell::gtk::WebWindow> window_;
  std::optional<shell::BridgeRouter> bridge_;
  std::string app_scheme_;
  // Released by the safety gate; starts the start-up recovery.
  StartupLatch recovery_gate_;
  bool exiting_ = false;
  bool restart_ = false;
  int exit_code_ = 0;
};

}  // namespace morva
