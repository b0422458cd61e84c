#pragma once
// Staging an update: the planned package downloaded into the download cache
// (or a cached copy reused) and proven fit to install by its size, its
// SHA-256, its Authenticode signer and the identity in its manifest. Nothing
// is installed here.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "shell/window.hpp"
#include "src/app/ops/downloads.hpp"
#include "src/app/ops/oplock.hpp"
#include "src/app/win/install_probe.hpp"
#include "src/app/win/request.hpp"
#include "src/app/win/win_records.hpp"
#include "src/core/errors.hpp"

namespace morva {

// The largest package staged: a size equal to it passes.
inline constexpr uint64_t kMaxStagedPackageBytes = 2'147'483'648;

inline constexpr std::string_view kDownloadProgressEvent = "win://download-progress";

using StageProgressSink = std::function<void(const OperationProgress&)>;

// A sink that ignores every report.
inline void ignore_stage_progress(const OperationProgress&) {}

// Plans, then stages the planned package through the Windows downloader of
// `downloads`. Blocking. Runs inside a Windows download scope; a cancel asked
// for meanwhile fails it "download cancelled" even when the download itself
// finished.
Expected<WinStageResult, AppError> stage_windows_update(const WindowsUpdateRequest& request, InstallProbe& probe,
                                                        Downloads& downloads, const StageProgressSink& progress);

// Empties the download cache and forgets the paused operation, under the
// lock's state so that no operation starts meanwhile. Refused while a
// download or an operation (other than a lease no command claimed) runs,
// here or in another manager process.
Expected<void, AppError> discard_windows_download(OperationLock& lock, Downloads& downloads);

// The host part of a URL as written (with port or user part): what follows
// the first "://" up to the next "://" and then up to the first "/"; empty
// without "://".
std::string url_source_label(std::string_view url);

// Stores the progress of the operation with that token, moves it to the
// phase downloading while bytes are missing, and emits `event` with the
// DownloadProgress. Every failure is dropped.
void report_download_progress(shell::Window* window, OperationLock& lock, std::string_view token,
                              std::string_view event, uint64_t downloaded, uint64_t total, std::string_view source);

}  // namespace morva
