#pragma once
// One running manager per user. The first start holds a lock file and
// listens on a Unix socket in a private folder; a later start finds the lock
// taken, hands its activation (a short text) to the first over the socket and
// ends. The first queues each activation it receives and wakes its owner.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "base/expected.hpp"
#include "platform/file_lock.hpp"

namespace morva::shell {

inline constexpr std::string_view kSingleInstanceLogTarget = "morva_app_manager_lib::shell::single_instance";

// The per-user folder of the socket: "$XDG_RUNTIME_DIR/<identifier>" when the
// runtime folder is set, else "<temp>/<identifier>-<uid>".
std::filesystem::path single_instance_folder(std::string_view identifier);

class InstanceListener;

// The second start gave its activation to the running manager.
struct HandedOver {};

// Another start holds the instance lock, but did not take the activation:
// this start must not run as a second manager.
struct HandOverFailed {
  std::string reason;
};

using InstanceRole = std::variant<std::unique_ptr<InstanceListener>, HandedOver, HandOverFailed>;

// Becomes the running manager, or hands `activation` to it. The folder is
// created with mode 0700 and refused when another user owns it or others
// may enter it. `on_activation` runs on the listener's thread after each
// activation has been queued. An error means that no start holds the lock
// and none could take it (the folder or the lock cannot be used).
Expected<InstanceRole, std::string> acquire_single_instance(const std::filesystem::path& folder,
                                                            const std::string& activation,
                                                            std::function<void()> on_activation = {});

class InstanceListener {
 public:
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  // Takes the activations received so far, oldest first.
  std::deque<std::string> take_activations();
  // Waits until at least one activation is queued or `timeout` passes.
  bool wait_for_activation(std::chrono::milliseconds timeout);

 private:
  friend Expected<InstanceRole, std::string> acquire_single_instance(const std::filesystem::path&, const std::string&,
                                                                     std::function<void()>);
  InstanceListener(platform::FileLock lock, int listen_fd, int wake_fd[2], std::filesystem::path socket_path,
                   std::function<void()> on_activation);
  void serve();
  void answer(int client);

  platform::FileLock lock_;  // released last, after the socket is gone
  int listen_fd_;
  int wake_read_;
  int wake_write_;
  std::filesystem::path socket_path_;
  std::function<void()> on_activation_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::string> activations_;
  std::thread thread_;
};

}  // namespace morva::shell
