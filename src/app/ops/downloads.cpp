/*
 * Forwards stop requests to the two downloaders and keeps the cancel flags that other steps poll.
 * Pause and cancel run as callbacks of the operation lock, which checks the token.
 */
#include "src/app/ops/downloads.hpp"

#include "base/log.hpp"
#include "engines/mac/sys.hpp"
#include "engines/win/fetch/download.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

bool Downloads::pause_active_download() const { return windows_.pause_active_download(); }

bool Downloads::cancel_active_download() const { return windows_.cancel_active_download(); }

bool Downloads::request_mac_download_cancel() const { return mac_.request_cancel(); }

std::optional<std::string> Downloads::check_download_cancelled() const {
  // Looks at the Windows flag alone; a raised macOS flag still gives nullopt.
  if (windows_cancel_.load()) return std::string("download cancelled");
  return std::nullopt;
}

void Downloads::clear_cancel_flags() {
  // Two separate atomic stores, so another thread can briefly see one flag lowered and the other
  // still raised.
  windows_cancel_.store(false);
  mac_cancel_.store(false);
}

bool pause_windows_download(OperationLock& lock, Downloads& downloads, std::string_view token) {
  return lock.pause_operation_download(token, [&] {
    const bool requested = downloads.pause_active_download();
    LOG_INFO(kWinUpdateLogTarget, "Windows pause download requested={}", requested);
    return requested;
  });
}

bool cancel_windows_download(OperationLock& lock, Downloads& downloads, std::string_view token) {
  return lock.cancel_operation_download(token, [&] {
    // Comes before the request, so a poll sees the cancel even between downloads.
    downloads.raise_windows_cancel_flag();
    const bool requested = downloads.cancel_active_download();
    LOG_INFO(kWinUpdateLogTarget, "Windows cancel download requested={}", requested);
  });
}

}  // namespace morva
