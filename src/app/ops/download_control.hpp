#pragma once
// The two requests with which leaving the application stops the downloads of
// this process. Both only raise atomic flags and return at once, so they may
// be called while the operation lock's state is held.

namespace morva {

// The downloads of this process, as the quit flow reaches them. Built once by
// the composition root with each downloader's own cancel request; one left
// out (or a default control) has no downloader, so no such download can be
// running.
class DownloadControl {
 public:
  // Asks the running download, if any, to stop and discard its partial file;
  // true when a download was active.
  using CancelActive = bool (*)();

  DownloadControl() = default;
  explicit DownloadControl(CancelActive cancel_active, CancelActive mac_cancel_active = nullptr)
      : cancel_active_(cancel_active), mac_cancel_active_(mac_cancel_active) {}

  // The Windows downloader's cancel request.
  bool cancel_active_download() const { return cancel_active_ != nullptr && cancel_active_(); }

  // The macOS downloader's cancel request.
  bool request_mac_download_cancel() const { return mac_cancel_active_ != nullptr && mac_cancel_active_(); }

 private:
  CancelActive cancel_active_ = nullptr;
  CancelActive mac_cancel_active_ = nullptr;
};

}  // namespace morva
