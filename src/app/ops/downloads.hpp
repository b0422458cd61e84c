#pragma once
// The downloads of this process as the manager reaches them: the Windows and
// the macOS downloader, and the manager's own cancel flags and scopes. An
// accepted quit and the cancel commands raise the flags; every release of the
// operation lock clears them; the install and staging code polls them between
// steps. The downloaders' requests only raise atomic flags and return at once,
// so they may be called while the operation lock's state is held.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/app/ops/oplock.hpp"

namespace morva_win_engine {
class Downloader;
}
namespace morva_mac_engine {
class MacDownloader;
}

namespace morva {

// Built once by the composition root over the downloaders it built, and
// shared by reference with the operation lock, the commands and the window.
class Downloads {
 public:
  Downloads(morva_win_engine::Downloader& windows, morva_mac_engine::MacDownloader& mac)
      : windows_(windows), mac_(mac) {}
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // The Windows downloader, which the staging downloads through.
  morva_win_engine::Downloader& windows_downloader() const { return windows_; }

  // Each asks the running download, if any, to stop; true when one was
  // active. The Windows pause keeps the partial file for a later resume, the
  // Windows cancel discards it.
  bool pause_active_download() const;
  bool cancel_active_download() const;
  // The macOS downloader's cancel request.
  bool request_mac_download_cancel() const;

  // The cancel flags, each only raised here and cleared as the lock or the
  // last scope says.
  void raise_windows_cancel_flag() { windows_cancel_.exchange(true); }
  void raise_mac_cancel_flag() { mac_cancel_.exchange(true); }
  bool windows_cancel_flag_raised() const { return windows_cancel_.load(); }
  bool mac_cancel_flag_raised() const { return mac_cancel_.load(); }
  // "download cancelled" while the Windows flag is raised.
  std::optional<std::string> check_download_cancelled() const;
  // Both flags down: every release of the operation lock.
  void clear_cancel_flags();
  // The Windows flag down: a discarded download cache.
  void clear_windows_cancel_flag() { windows_cancel_.exchange(false); }

  // The macOS package jobs running now: a job enters before it starts and
  // leaves once its command has completed; the last one to leave lowers
  // the macOS cancel flag.
  void enter_mac_job() { mac_jobs_.fetch_add(1); }
  void leave_mac_job() {
    if (mac_jobs_.fetch_sub(1) == 1) mac_cancel_.exchange(false);
  }
  uint64_t mac_jobs() const { return mac_jobs_.load(); }

  // The Windows downloads running now (see WindowsDownloadScope).
  uint64_t windows_download_scopes() const { return windows_scopes_.load(); }

 private:
  friend class WindowsDownloadScope;

  morva_win_engine::Downloader& windows_;
  morva_mac_engine::MacDownloader& mac_;
  std::atomic<bool> windows_cancel_{false};
  std::atomic<bool> mac_cancel_{false};
  std::atomic<uint64_t> windows_scopes_{0};
  std::atomic<uint64_t> mac_jobs_{0};
};

// One Windows download running. A cancel applies to the downloads that run
// when it is asked for: the exit of the last one clears the flag.
class WindowsDownloadScope {
 public:
  explicit WindowsDownloadScope(Downloads& downloads) : downloads_(downloads) {
    downloads_.windows_scopes_.fetch_add(1);
  }
  ~WindowsDownloadScope() {
    if (downloads_.windows_scopes_.fetch_sub(1) == 1) downloads_.windows_cancel_.exchange(false);
  }
  WindowsDownloadScope(const WindowsDownloadScope&) = delete;
  WindowsDownloadScope& operator=(const WindowsDownloadScope&) = delete;

 private:
  Downloads& downloads_;
};

// The pause command: for the active operation with `token`, up to the phase
// "applying", stops the running Windows download (its partial file stays) and
// marks the operation paused. False, changing nothing, for another token, a
// later phase, an unusable lock or when no download runs.
bool pause_windows_download(OperationLock& lock, Downloads& downloads, std::string_view token);

// The cancel command: for the active operation with `token`, up to the phase
// "applying", raises the Windows cancel flag, stops the running download (its
// partial file goes) and clears the operation's pause marks and the paused
// record. True whenever the operation matched, also when no download ran.
// The gate and the flag are taken under one hold of the lock, so a cancel
// never outlives the operation it was meant for.
bool cancel_windows_download(OperationLock& lock, Downloads& downloads, std::string_view token);

}  // namespace morva
