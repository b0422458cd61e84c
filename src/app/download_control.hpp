#pragma once
// The two requests with which leaving the application stops the downloads of
// this process. Both only raise atomic flags and return at once, so they may
// be called while the operation lock's state is held.
#include <atomic>

namespace morva {

// Asks the running download, if any, to stop and discard its partial file;
// true when a download was active. The downloader installs its own answer;
// until it does, no download can be running and the answer is false.
using CancelActiveDownloadHook = bool (*)();

inline std::atomic<CancelActiveDownloadHook> cancel_active_download_hook{nullptr};

inline void set_cancel_active_download_hook(CancelActiveDownloadHook hook) { cancel_active_download_hook.store(hook); }

inline bool cancel_active_download() {
  const CancelActiveDownloadHook hook = cancel_active_download_hook.load();
  return hook != nullptr && hook();
}

// The macOS downloader's cancel request. This is the Windows build, where no
// macOS download ever runs: it changes nothing and answers false.
inline bool request_mac_download_cancel() { return false; }

}  // namespace morva
