/*
 * Pauses or cancels a Windows download through a callback given to the operation lock, which
 * matches the token.
 */
#include "src/app/ops/download_control.hpp"

#include "base/log.hpp"
#include "src/core/download_flags.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

bool pause_windows_download(OperationLock& lock, const DownloadControl& downloads, std::string_view token) {
  return lock.pause_operation_download(token, [&] {
    const bool requested = downloads.pause_active_download();
    LOG_INFO(kWinUpdateLogTarget, "Windows pause download requested={}", requested);
    return requested;
  });
}

bool cancel_windows_download(OperationLock& lock, const DownloadControl& downloads, std::string_view token) {
  return lock.cancel_operation_download(token, [&] {
    // Raised before the downloader is asked, so the flag is up even when no download is active;
    // that answer is only logged.
    windows_download_cancel_flag.exchange(true);
    const bool requested = downloads.cancel_active_download();
    LOG_INFO(kWinUpdateLogTarget, "Windows cancel download requested={}", requested);
  });
}

}  // namespace morva
