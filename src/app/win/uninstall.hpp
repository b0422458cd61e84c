#pragma once
// Removing the managed app: only a copy the manager installed or adopted,
// either its MSIX registration or its portable folder with the shortcut and
// the Apps & Features entry, optionally with the app's user data, and then
// its managed records. A follow-up step that fails is reported in the
// outcome with the recovery action retry_ancillary can run on its own.
#include <string_view>

#include "base/expected.hpp"
#include "src/app/win/install_probe.hpp"
#include "src/app/win/portable_cleanup.hpp"
#include "src/app/win/request.hpp"
#include "src/app/win/win_records.hpp"
#include "src/core/errors.hpp"

namespace morva {

inline constexpr std::string_view kUninstallNeedsConfirmation =
    "explicit confirmation is required before uninstalling Windows Morva";
inline constexpr std::string_view kUninstallNothingInstalled = "Windows Morva is not installed.";
inline constexpr std::string_view kUninstallExternal =
    "Detected Windows Morva is external. Adopt it before uninstalling via manager.";
inline constexpr std::string_view kUninstallNothingRemoved = "No files or packages were removed.";
inline constexpr std::string_view kUninstallExternalWarning = "external install — refuse to uninstall";
inline constexpr std::string_view kUninstallTreeAbsent =
    "Install tree was already absent; performed ancillary cleanup only.";

// The whole removal, blocking. Fails only before anything was removed
// (closing the app or the removal itself failed); every later problem is
// part of the result.
Expected<WinUninstallResult, AppError> uninstall_windows(InstallProbe& probe, PortableCleanup& removal,
                                                         const WindowsUpdateRequest& request, bool confirm,
                                                         bool purge_user_data);

}  // namespace morva
