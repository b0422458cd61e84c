#pragma once
// The proof and install of one package the user chose explicitly: a release
// asset resolved by select_release_asset, or a local MSIX file. The package
// is proven by size, SHA-256, Authenticode signer, MSIX identity and the app
// version inside it, the install on the machine must still be the one the
// user confirmed, and only then is it handed to the install routine. No
// version order is checked.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "src/app/ops/downloads.hpp"
#include "src/app/ops/operation_records.hpp"
#include "src/app/win/install_probe.hpp"
#include "src/app/win/install_route.hpp"
#include "src/app/win/release_asset.hpp"
#include "src/app/win/request.hpp"
#include "src/core/errors.hpp"

namespace morva {

// The `expected` argument: an object with `currentPath`, `currentVersion`
// and `currentSource` (each text, null or missing), or an array of exactly
// those three values.
Expected<HistoricalWinExpectation, std::string> read_historical_win_expectation(const json::Json& value);

// The copy found now is the one the user saw: all three values equal, or
// none found and all three absent.
Expected<void, AppError> check_historical_expectation(
    const HistoricalWinExpectation& expected, const std::optional<morva_win_engine::InstalledWindowsMorva>& detected);

// The app version read inside the package equals the selected version.
Expected<void, AppError> check_package_app_version(const std::optional<std::string>& read, std::string_view selected);

// "portable-fallback" or "msix-sideload".
std::string_view route_label(bool portable);

// A local MSIX file of the maker for `architecture`, described as a package
// ("local-signed-<app version>", its file name, its SHA-256). Only reads.
Expected<ResolvedPackage, AppError> inspect_local_msix(const std::filesystem::path& path,
                                                       PackageArchitecture architecture);

// The folder the package picker opens at: the home folder's "Downloads"
// when it exists, else the current folder.
std::string default_package_dir();

using HistoricalProgressSink = std::function<void(std::string_view label, uint64_t downloaded, uint64_t total)>;

struct HistoricalInstallHooks {
  HistoricalProgressSink progress;
  PhaseReporter report_phase;
  EvidenceReporter report_evidence;
  std::optional<SelfUpdatePolicyTransition> policy;
  PreDeploymentHook policy_hook;
};

// Proves `package` and installs it through `route`. A local file is copied
// into a working folder of the staging area first, and the copy is what is
// proven and installed; the folder is removed at the end. A release asset
// comes from the download cache (reused when its size and digest hold) or is
// downloaded there through the Windows downloader of `downloads`. Runs inside
// a Windows download scope. Blocking.
Expected<WinPerformResult, AppError> install_historical_package(InstallRoute& route, InstallProbe& probe,
                                                                Downloads& downloads, const ResolvedPackage& package,
                                                                const std::optional<std::filesystem::path>& local_path,
                                                                const WindowsUpdateRequest& request,
                                                                const HistoricalWinExpectation& expected,
                                                                const HistoricalInstallHooks& hooks);

}  // namespace morva
