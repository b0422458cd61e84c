#pragma once
// Where the managed app is installed, whether it runs, how it is launched,
// how much room a folder has, and safe file-name components. Each call reads
// the state files afresh, so any thread may call these at any time.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "engines/win/error.hpp"
#include "engines/win/msix/installed.hpp"
#include "src/app/win/install_probe.hpp"
#include "src/app/win/request.hpp"
#include "src/core/errors.hpp"

namespace morva {

inline constexpr const char* kNoUsableInstall = "没有可用的 Morva 安装";

// The install root and self-update switch of the current settings; the base
// address stays empty. Never fails.
WindowsUpdateRequest settings_launch_context();

// The roots a portable copy is installed at, as the state files name them:
// the settings' install root, the default root, then the folder of every
// managed record, in that order and each once. Start-up recovery and the
// staging sweep act only beside these. Never fails.
std::vector<std::string> known_install_roots();

// The detected install, managed or external; Engine "没有可用的 Morva 安装"
// when none is found.
Expected<morva_win_engine::InstalledWindowsMorva, AppError> locate_managed_install(InstallProbe& probe);

// The folder of the located install.
Expected<std::string, AppError> morva_install_path(InstallProbe& probe);

// Whether a process of the located install is alive. False when there is no
// install, no live process, or the process list cannot be read.
bool is_morva_running(InstallProbe& probe);

// Bytes free for the current user on the volume of `path`, measured at its
// first existing ancestor (the path itself when it is a folder).
Expected<std::optional<uint64_t>, morva_win_engine::EngineError> disk_free_space(const std::filesystem::path& path);

}  // namespace morva
