/*
 * Builds the program's services and makes them known to the command registry. system_services
 * creates them in dependency order, the ManagerApplication constructor moves the finished set into
 * its own member and builds downloads, state and presence over it, and the two register_with
 * methods enter the results in the registry.
 */
#include "src/main/services.hpp"

#include "base/url.hpp"
#include "engines/win/proxy/proxy_config.hpp"
#include "src/app/win/engine_install_probe.hpp"
#include "src/app/win/request.hpp"

namespace morva {

// The pointers lead to the heap objects, not to the unique_ptr members, so they stay good when the
// whole struct is moved.
NativeLaunchPeers ManagerServices::theme_peers() {
  return NativeLaunchPeers{install_probe.get(), i18n_proxy.get(), launcher};
}

void ManagerServices::register_with(StateRegistry& registry) {
  registry.manage<InstallProbe>(*install_probe);
  registry.manage<PortableCleanup>(*portable_cleanup);
  registry.manage<ThemeStoreService>(*theme_store);
  registry.manage<ThemeService>(*theme);
  registry.manage<morva_win_engine::I18nProxy>(*i18n_proxy);
  registry.manage<ConfigEditor>(config_editor);
  registry.manage<AppLauncher>(launcher);
  // The cast gives both branches the same type, so the fallback is the theme service itself and
  // not a copy.
  registry.manage<ThemedLaunch>(themed_launch ? *themed_launch : static_cast<ThemedLaunch&>(*theme));
  registry.manage<InstallRoute>(*install_route);
  registry.manage<CodeHost>(code_host);
  registry.manage<X64EmulationQuery>(x64_emulation);
}

ManagerServices system_services() {
  ManagerServices services;
  services.install_probe = std::make_unique<EngineInstallProbe>();
  services.portable_cleanup = std::make_unique<EnginePortableCleanup>();
  services.theme_store = std::make_unique<ThemeStoreService>();
  // The language tunnel's endpoint lives on the service host that also
  // serves the update feed; the system's roots vouch for it.
  morva_win_engine::I18nProxyConfig proxy;
  if (const auto base = parse_web_url(kUpdateBaseUrl); base && base->host)
    proxy.endpoint_host = base->host->serialize();
  services.i18n_proxy = std::make_unique<morva_win_engine::I18nProxy>(std::move(proxy));
  // Comes after the probe and the proxy are set: theme_peers takes their raw pointers and would
  // pick up nulls before.
  services.theme = std::make_unique<ThemeService>(*services.theme_store, services.theme_peers());
  services.install_route = std::make_unique<EngineInstallRoute>(services.i18n_proxy.get());
  return services;
}

// Members are built in declaration order, which matters because each one after services is built
// from earlier ones.
ManagerApplication::ManagerApplication(ManagerServices given)
    : services(std::move(given)),
      downloads(*services.downloader, *services.mac_downloader),
      state(downloads),
      presence(state.operation_lock, downloads) {}

void ManagerApplication::register_with(StateRegistry& registry) {
  register_state(registry, state);
  registry.manage(presence);
  registry.manage(downloads);
  services.register_with(registry);
}

}  // namespace morva
