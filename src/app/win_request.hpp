#pragma once
// The request record every Windows command works from, assembled from the
// current settings just before the work starts.
#include <string>

namespace morva {

struct WindowsUpdateRequest {
  // The built-in update host base address (empty for a launch context).
  std::string update_host_base_url;
  // The settings' installRoot.
  std::string install_root;
  // The settings' disableMorvaSelfUpdates: launching the managed app first
  // switches its own updater off.
  bool disable_self_updates = false;
  // "portable" when the settings ask for it, otherwise "msix".
  std::string install_mode = "msix";
};

}  // namespace morva
