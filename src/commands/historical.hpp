#pragma once
// The historical release commands: the catalog of older releases, the
// picker of a package file on disk, and the install of either.
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "src/app/ops/downloads.hpp"
#include "src/app/ops/operation_records.hpp"
#include "src/app/win/arch_guard.hpp"
#include "src/app/win/install_probe.hpp"
#include "src/app/win/install_route.hpp"
#include "src/app/win/release_asset.hpp"
#include "src/app/win/release_catalog.hpp"
#include "src/app/win/win_records.hpp"
#include "src/core/args.hpp"
#include "src/core/errors.hpp"

namespace morva {

class AppHandle;
class ManagerState;

// historical_release_catalog: the releases of the mirror this host can
// install for `architecture`.
Expected<HistoricalCatalog, AppError> historical_release_catalog(ManagerState& state, const CodeHost& code_host,
                                                                 const X64EmulationQuery& x64_emulation,
                                                                 std::string architecture);

// historical_pick_local_package: the package file the user picks,
// inspected; none when the dialog was closed without a choice.
Expected<std::optional<HistoricalPackage>, AppError> historical_pick_local_package(
    AppHandle& app, ManagerState& state, const X64EmulationQuery& x64_emulation, std::string architecture);

// The `expected` argument of win_install_historical_release.
RequiredArg<HistoricalWinExpectation> historical_expectation_arg();

// win_install_historical_release: installs the chosen release asset (or the
// local package at `local_path`) on the lease of `token`.
Expected<WinPerformResult, AppError> win_install_historical_release(
    AppHandle& app, ManagerState& state, const CodeHost& code_host, const X64EmulationQuery& x64_emulation,
    InstallProbe& probe, InstallRoute& route, Downloads& downloads, bool confirm, std::string token,
    std::string release_tag, std::string asset_name, std::optional<std::string> local_path, std::string architecture,
    bool block_updates, std::optional<std::string> install_root, HistoricalWinExpectation expected);

}  // namespace morva
