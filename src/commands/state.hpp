#pragma once
// The one application state of the program, built once before the main
// window exists and shared by reference with every command and task until
// the process ends. It holds what every command reads and is fixed for the
// process (the host, the release service's addresses) and the objects that
// need one owner (the operation lock, the configuration health). The theme
// session belongs to the theme service (src/app/theme/theme_service.hpp),
// the window's presence is the window's own
// (src/app/window/presence.hpp), the downloads a service of their own
// (src/app/ops/downloads.hpp). Settings are not kept here: every operation
// loads settings.json afresh.
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "src/app/ops/downloads.hpp"
#include "src/app/ops/oplock.hpp"
#include "src/app/store/config_health.hpp"
#include "src/app/store/settings.hpp"
#include "src/app/win/request.hpp"
#include "src/core/dispatcher.hpp"

namespace morva {

class ManagerState {
 private:
  struct Startup;

 public:
  // Never fails: unreadable files and a lock file that cannot be opened are
  // absorbed by the loaders and the lock, which report them later.
  ManagerState();
  // The same, with the downloads whose cancel flags every release of the
  // operation lock clears (they outlive the state).
  explicit ManagerState(Downloads& downloads);
  // The same, with the clock the operation lock ages its leases by.
  explicit ManagerState(std::shared_ptr<Clock> clock);
  ManagerState(const ManagerState&) = delete;
  ManagerState& operator=(const ManagerState&) = delete;

 private:
  static Startup load_startup();
  ManagerState(Startup startup, std::shared_ptr<Clock> clock, Downloads* downloads);

 public:
  const HostArch host_arch;
  const HostPlatform host_platform;
  // "https://" and the release service's host, without a trailing slash.
  const std::string update_base_url;
  // The health of the state files, replaced by every get_config_health.
  SharedConfigHealth config_health;
  const SourceEndpoints official_endpoints;
  // A shared handle on the lock of operation.lock.
  OperationLock operation_lock;
  // The base of every Windows request: this state's base address and the
  // install root loaded at start (the default location when blank).
  const WindowsUpdateRequest default_windows_request;
};

// Makes the state and the parts of it that commands take on their own (the
// operation lock) known to the commands.
void register_state(StateRegistry& registry, ManagerState& state);

// A copy of the state's default request with the install root, the
// self-update switch and the install mode of the current settings.
WindowsUpdateRequest windows_request_from_settings(const ManagerState& state);

}  // namespace morva
