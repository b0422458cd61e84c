/*
 * Builds the application state and derives Windows requests from it. The public constructors
 * gather the host and both state files through load_startup, then pass that bundle to the private
 * constructor, which fills the const members. Later requests copy the default one and overlay
 * settings read afresh.
 */
#include "src/commands/state.hpp"

#include "base/text.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/store/user_env.hpp"

namespace morva {

// Carries everything loaded before the members exist, because const members can only be set in the
// initialiser list.
struct ManagerState::Startup {
  HostArch arch = HostArch::X64;
  SettingsLoad settings;
  ProvenanceLoad provenance;
};

namespace {

WindowsUpdateRequest default_request(std::string_view base_url, const AppSettings& loaded) {
  WindowsUpdateRequest request;
  request.update_host_base_url = std::string(base_url);
  request.endpoints = source_endpoints(base_url);
  // Trimming only decides whether the root is blank: "  " gives the default location, while "
  // D:\App" is kept with its space.
  request.install_root =
      text::trim(loaded.install_root).empty() ? default_install_location(kHostPlatform) : loaded.install_root;
  request.disable_self_updates = false;
  return request;
}

}  // namespace

ManagerState::ManagerState() : ManagerState(real_clock()) {}

ManagerState::ManagerState(Downloads& downloads) : ManagerState(load_startup(), real_clock(), &downloads) {}

ManagerState::ManagerState(std::shared_ptr<Clock> clock) : ManagerState(load_startup(), std::move(clock), nullptr) {}

ManagerState::Startup ManagerState::load_startup() {
  // In this order: the host first, then the two state files.
  Startup startup;
  startup.arch = detect_host_arch();
  startup.settings = load_settings();
  startup.provenance = load_provenance();
  // The one read of the updater switch from the process environment.
  load_morva_sparkle_env();
  return startup;
}

// Members are initialised in the class's declaration order. update_base_url must stay declared
// before official_endpoints and default_windows_request, which read it.
ManagerState::ManagerState(Startup startup, std::shared_ptr<Clock> clock, Downloads* downloads)
    : host_arch(startup.arch),
      host_platform(kHostPlatform),
      update_base_url(kUpdateBaseUrl),
      config_health(
          refresh_backup_flags(ConfigHealth::from_loads(startup.settings.outcome, startup.provenance.outcome))),
      official_endpoints(source_endpoints(update_base_url)),
      operation_lock(default_operation_lock_path(), std::move(clock), downloads),
      default_windows_request(default_request(update_base_url, startup.settings.settings)) {}

WindowsUpdateRequest windows_request_from_settings(const ManagerState& state) {
  const AppSettings settings = load_settings().settings;
  WindowsUpdateRequest request = state.default_windows_request;
  request.install_root = settings.install_root;
  request.disable_self_updates = settings.disable_morva_self_updates;
  // Every text but exactly "portable" becomes "msix", the empty one included.
  request.install_mode = settings.windows_install_mode == "portable" ? "portable" : "msix";
  return request;
}

void register_state(StateRegistry& registry, ManagerState& state) {
  registry.manage(state);
  // The operation commands take OperationLock& rather than the state, so the lock is registered
  // under its own type as well.
  registry.manage(state.operation_lock);
}

}  // namespace morva
