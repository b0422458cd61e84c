/*
 * Keeps one process-wide install probe behind a mutex. Until another is set, the default one
 * answers that nothing is installed or running.
 */
#include "src/app/install_probe.hpp"

#include <mutex>

namespace morva {

using morva_win_engine::EngineError;
using morva_win_engine::InstalledWindowsMorva;

std::optional<InstalledWindowsMorva> NoInstallProbe::detect_windows_install(std::string_view) {
  return std::nullopt;
}

std::optional<InstalledWindowsMorva> NoInstallProbe::find_installed_msix(std::string_view) {
  return std::nullopt;
}

std::expected<bool, EngineError> NoInstallProbe::is_install_running(std::string_view) {
  return false;
}

namespace {

struct CurrentProbe {
  std::mutex mutex;
  std::shared_ptr<InstallProbe> probe = std::make_shared<NoInstallProbe>();
};

CurrentProbe& current() {
  static CurrentProbe instance;
  return instance;
}

}  // namespace

// Returns a shared copy, so a caller's probe stays alive through a later replacement and its calls
// run without the mutex.
std::shared_ptr<InstallProbe> install_probe() {
  auto& slot = current();
  std::lock_guard lock(slot.mutex);
  return slot.probe;
}

void set_install_probe(std::shared_ptr<InstallProbe> probe) {
  // Null restores the default, so the slot never holds null.
  if (!probe) probe = std::make_shared<NoInstallProbe>();
  auto& slot = current();
  std::lock_guard lock(slot.mutex);
  slot.probe = std::move(probe);
}

}  // namespace morva
