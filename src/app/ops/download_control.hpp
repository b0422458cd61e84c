#pragma once
// The downloads of this process as the operation commands reach them: the
// pause and cancel commands and leaving the application. The downloader's
// requests only raise atomic flags and return at once, so they may be called
// while the operation lock's state is held.
#include <string_view>

#include "src/app/ops/oplock.hpp"

namespace morva {

// Built once by the composition root with each downloader's own requests; a
// default one has no downloader, so no download can be running.
class DownloadControl {
 public:
  // Asks the running download, if any, to stop; true when one was active.
  using Request = bool (*)();

  DownloadControl() = default;
  // `pause_active` stops the Windows download and keeps its partial file for
  // a later resume; `cancel_active` stops it and discards the partial file;
  // `mac_cancel_active` is the macOS downloader's cancel request.
  DownloadControl(Request pause_active, Request cancel_active, Request mac_cancel_active = nullptr)
      : pause_active_(pause_active), cancel_active_(cancel_active), mac_cancel_active_(mac_cancel_active) {}

  bool pause_active_download() const { return pause_active_ != nullptr && pause_active_(); }
  bool cancel_active_download() const { return cancel_active_ != nullptr && cancel_active_(); }

  // The macOS downloader's cancel request.
  bool request_mac_download_cancel() const { return mac_cancel_active_ != nullptr && mac_cancel_active_(); }

 private:
  Request pause_active_ = nullptr;
  Request cancel_active_ = nullptr;
  Request mac_cancel_active_ = nullptr;
};

// The pause command: for the active operation with `token`, up to the phase
// "applying", stops the running Windows download (its partial file stays) and
// marks the operation paused. False, changing nothing, for another token, a
// later phase, an unusable lock or when no download runs.
bool pause_windows_download(OperationLock& lock, const DownloadControl& downloads, std::string_view token);

// The cancel command: for the active operation with `token`, up to the phase
// "applying", raises the Windows cancel flag, stops the running download (its
// partial file goes) and clears the operation's pause marks and the paused
// record. True whenever the operation matched, also when no download ran.
// The gate and the flag are taken under one hold of the lock, so a cancel
// never outlives the operation it was meant for.
bool cancel_windows_download(OperationLock& lock, const DownloadControl& downloads, std::string_view token);

}  // namespace morva
