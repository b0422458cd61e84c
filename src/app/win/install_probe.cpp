/*
 * Answers as a machine without the app would: both lookups ignore their folder and return nothing,
 * and the running check succeeds with false.
 */
#include "src/app/win/install_probe.hpp"

namespace morva {

using morva_win_engine::EngineError;
using morva_win_engine::InstalledWindowsMorva;

std::optional<InstalledWindowsMorva> NoInstallProbe::detect_windows_install(std::string_view) { return std::nullopt; }

std::optional<InstalledWindowsMorva> NoInstallProbe::find_installed_msix(std::string_view) { return std::nullopt; }

Expected<bool, EngineError> NoInstallProbe::is_install_running(std::string_view) { return false; }

}  // namespace morva
