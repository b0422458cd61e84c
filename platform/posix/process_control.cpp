#include "platform/process_control.hpp"

#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include "base/io_error.hpp"

namespace morva::platform {
namespace {

int send_signal(const ProcessHandle& handle, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, handle.native(), signal, nullptr, 0));
}

Expected<void, std::string> signal_process(const ProcessHandle& handle, int signal) {
  if (send_signal(handle, signal) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace

std::optional<std::filesystem::path> process_image(const ProcessHandle& handle) {
  std::error_code ec;
  const auto exe =
      std::filesystem::read_symlink(std::filesystem::path("/proc") / std::to_string(handle.pid()) / "exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  // Still alive after the read: the id cannot have been handed to another
  // process, so the path is this process's image.
  const auto alive = handle.wait(std::chrono::milliseconds(0));
  if (!alive || *alive != ProcessHandle::Wait::TimedOut) return std::nullopt;
  // The kernel marks the image of a replaced or deleted file.
  std::string text = exe.string();
  constexpr std::string_view deleted = " (deleted)";
  if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
  return std::filesystem::path(text);
}

bool can_terminate(const ProcessHandle& handle) {
  // Signal 0 checks the permission without sending anything.
  return send_signal(handle, 0) == 0;
}

Expected<void, std::string> request_close(const ProcessHandle& handle) { return signal_process(handle, SIGTERM); }

Expected<void, std::string> terminate_process(const ProcessHandle& handle, uint32_t) {
  return signal_process(handle, SIGKILL);
}

}  // namespace morva::platform
