/*
 * Answers each InstallProbe call through the engine function of the same name, turning the folder
 * text into a filesystem path by way of an owned string and returning the engine's result
 * unchanged.
 */
#include "src/app/win/engine_install_probe.hpp"

#include <filesystem>

#include "engines/win/sys.hpp"
#include "engines/win/windows_process.hpp"

namespace morva {

namespace engine = morva_win_engine;

std::optional<engine::InstalledWindowsMorva> EngineInstallProbe::detect_windows_install(std::string_view folder) {
  return engine::detect_windows_install(std::filesystem::path(std::string(folder)));
}

std::optional<engine::InstalledWindowsMorva> EngineInstallProbe::find_installed_msix(std::string_view install_root) {
  return engine::find_installed_msix(std::filesystem::path(std::string(install_root)));
}

Expected<bool, engine::EngineError> EngineInstallProbe::is_install_running(std::string_view folder) {
  return engine::is_install_running(std::filesystem::path(std::string(folder)));
}

}  // namespace morva
