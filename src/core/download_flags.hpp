#pragma once
// The process-wide download cancel flags. An accepted quit and the cancel
// commands raise them; every release of the operation lock clears them; the
// install and staging code polls them between steps.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace morva {

inline std::atomic<bool> windows_download_cancel_flag{false};
inline std::atomic<bool> mac_download_cancel_flag{false};

// The Windows downloads running now. A cancel applies to the downloads that
// run when it is asked for: the exit of the last one clears the flag.
inline std::atomic<uint64_t> windows_download_scopes{0};

class WindowsDownloadScope {
 public:
  WindowsDownloadScope() { windows_download_scopes.fetch_add(1); }
  ~WindowsDownloadScope() {
    if (windows_download_scopes.fetch_sub(1) == 1) windows_download_cancel_flag.exchange(false);
  }
  WindowsDownloadScope(const WindowsDownloadScope&) = delete;
  WindowsDownloadScope& operator=(const WindowsDownloadScope&) = delete;
};

// "download cancelled" while the Windows download cancel flag is raised.
inline std::optional<std::string> check_download_cancelled() {
  if (windows_download_cancel_flag.load()) return std::string("download cancelled");
  return std::nullopt;
}

}  // namespace morva
