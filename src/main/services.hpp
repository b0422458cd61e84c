#pragma once
// The services of the program, each built once by the composition root and
// registered for the commands that use them. The command-line harness of the
// tests builds the same ones.
#include <memory>

#include "engines/mac/sys.hpp"
#include "engines/win/fetch/download.hpp"
#include "engines/win/proxy/i18n_proxy.hpp"
#include "platform/system_info.hpp"
#include "src/app/config/config_editor.hpp"
#include "src/app/ops/downloads.hpp"
#include "src/app/theme/theme_service.hpp"
#include "src/app/theme/theme_store.hpp"
#include "src/app/win/arch_guard.hpp"
#include "src/app/win/install_probe.hpp"
#include "src/app/win/install_route.hpp"
#include "src/app/win/launch.hpp"
#include "src/app/win/portable_cleanup.hpp"
#include "src/app/win/release_catalog.hpp"
#include "src/app/window/presence.hpp"
#include "src/commands/state.hpp"
#include "src/core/dispatcher.hpp"

namespace morva {

struct ManagerServices {
  std::unique_ptr<InstallProbe> install_probe;
  std::unique_ptr<PortableCleanup> portable_cleanup;
  // The theme store: its folders and the lock its imports take.
  std::unique_ptr<ThemeStoreService> theme_store;
  // The theme orchestration over that store.
  std::unique_ptr<ThemeService> theme;
  std::unique_ptr<morva_win_engine::I18nProxy> i18n_proxy;
  // The managed app's configuration files, in the home the environment names.
  ConfigEditor config_editor;
  AppLauncher launcher;
  // The launch with the user's theme: the theme service's own unless a test
  // gives another.
  std::unique_ptr<ThemedLaunch> themed_launch;
  // The install routine historical installs hand their package to; the
  // builders below give it the language proxy.
  std::unique_ptr<InstallRoute> install_route = std::make_unique<EngineInstallRoute>();
  // The code host of the historical releases (tests point it at their own
  // server), and whether this host runs x64 programs (the system's answer
  // unless a test gives its own).
  CodeHost code_host;
  X64EmulationQuery x64_emulation = platform::x64_programs_run;
  // The downloaders of the process (the engines' own unless a test stands in
  // its own): not registered, the application's Downloads holds them.
  std::unique_ptr<morva_win_engine::Downloader> downloader = std::make_unique<morva_win_engine::Downloader>();
  std::unique_ptr<morva_mac_engine::MacDownloader> mac_downloader = std::make_unique<morva_mac_engine::MacDownloader>();

  // Registers each service under the type its users name.
  void register_with(StateRegistry& registry);
  // What the theme's native changes reach of the services above (the
  // launcher copied): a theme service built over them is built again when
  // one of them is replaced.
  NativeLaunchPeers theme_peers();
};

// The Windows engine's own: its install probe, its removal and cleanup of
// the app, its downloader, the language proxy, and the system's activation
// of packaged apps.
ManagerServices system_services();

// The services, the downloads over their downloaders, the shared state and
// the window's presence built over them, as start-up builds them and as the
// command-line harness of the tests does.
struct ManagerApplication {
  explicit ManagerApplication(ManagerServices given);
  ManagerApplication(const ManagerApplication&) = delete;
  ManagerApplication& operator=(const ManagerApplication&) = delete;

  ManagerServices services;
  Downloads downloads;
  ManagerState state;
  WindowPresence presence;

  // Makes the state, the presence, the downloads and the services known to
  // the commands.
  void register_with(StateRegistry& registry);
};

}  // namespace morva
