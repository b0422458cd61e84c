#pragma once
// Local packages of the managed app on macOS as the manager sees them: the
// format a picked file has, and the package checks' refusals as the
// manager's errors.
#include <optional>
#include <string_view>

#include "engines/mac/error.hpp"
#include "engines/mac/package/package_error.hpp"
#include "src/app/ops/operation_records.hpp"
#include "src/core/errors.hpp"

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

}  // namespace morva
