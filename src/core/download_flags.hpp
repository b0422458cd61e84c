#pragma once
// The process-wide download cancel flags. An accepted quit and the cancel
// commands raise them; every release of the operation lock clears them; the
// install and staging code polls them between steps.
#include <atomic>

namespace morva {

inline std::atomic<bool> windows_download_cancel_flag{false};
inline std::atomic<bool> mac_download_cancel_flag{false};

}  // namespace morva
