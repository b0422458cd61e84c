#pragma once
// Local packages of the managed app on macOS as the manager sees them: the
// format a picked file has, and the package checks' refusals as the
// manager's errors.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engines/mac/error.hpp"
#include "engines/mac/package/package_error.hpp"
#include "src/app/ops/operation_records.hpp"
#include "src/core/errors.hpp"
#include "src/core/url_guard.hpp"

namespace morva {

// A disk image or a ZIP archive by the file name's extension alone,
// compared without regard to ASCII letter case; absent for any other file,
// one without an extension and one whose extension is not valid text.
std::optional<PackageFormat> local_package_format(std::string_view path);

// "请选择从 GitHub Release 下载的 DMG 或 ZIP 文件" for a file that is neither.
AppError unsupported_local_package();

// A check's refusal is an engine error with its text; a free-space query
// that failed is an internal error.
AppError to_app_error(const morva_mac_engine::PackageError& error);
// An engine failure as the user is shown it: its display text.
AppError to_app_error(const morva_mac_engine::MacUpdateError& error);

// What a local package proved to be once unpacked and checked.
struct InspectedMacPackage {
  std::string short_version;
  ReleaseArch architecture = ReleaseArch::X64;
  PackageFormat format = PackageFormat::Dmg;
};

// Unpacks the package into `staging` (as "Morva.app"), runs the signature
// and Gatekeeper gate over the bundle, reads its version and architecture
// (which must be `expected`) and checks its minimum macOS; `staging` and
// everything in it is removed afterwards, whatever the outcome.
Expected<InspectedMacPackage, AppError> inspect_package_in_staging(const std::filesystem::path& file,
                                                                   PackageFormat format, ReleaseArch expected,
                                                                   const std::filesystem::path& staging);

}  // namespace morva
