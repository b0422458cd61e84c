#pragma once
// The two requests with which leaving the application stops the downloads of
// this process. Both only raise atomic flags and return at once, so they may
// be called while the operation lock's state is held.

namespace morva {

// The downloads of this process, as the quit flow reaches them. Built once by
// the composition root with the downloader's own cancel request; a default
// one has no downloader, so no download can be running.
class DownloadControl {
 public:
  // Asks the running download, if any, to stop and discard its partial file;
  // true when a download was active.
  using CancelActive = bool (*)();

  DownloadControl() = default;
  explicit DownloadControl(CancelActive cancel_active) : cancel_active_(cancel_active) {}

  bool cancel_active_download() const { return cancel_active_ != nullptr && cancel_active_(); }

  // The macOS downloader's cancel request. This is the Windows build, where
  // no macOS download ever runs: it changes nothing and answers false.
  bool request_mac_download_cancel() const { return false; }

 private:
  CancelActive cancel_active_ = nullptr;
};

}  // namespace morva
