#include "src/main/services.hpp"

#include "engines/win/fetch/download.hpp"
#include "src/app/win/engine_install_probe.hpp"

namespace morva {

void ManagerServices::register_with(StateRegistry& registry) {
  registry.manage<InstallProbe>(*install_probe);
  registry.manage<PortableCleanup>(*portable_cleanup);
  registry.manage<morva_win_engine::I18nProxy>(*i18n_proxy);
}

ManagerServices system_services() {
  ManagerServices services;
  services.install_probe = std::make_unique<EngineInstallProbe>();
  services.portable_cleanup = std::make_unique<EnginePortableCleanup>();
  // The proxy's listener is not part of this build: it reads "not started".
  services.i18n_proxy = std::make_unique<morva_win_engine::I18nProxy>();
  services.downloads = DownloadControl(&morva_win_engine::cancel_active_download);
  return services;
}

}  // namespace morva
