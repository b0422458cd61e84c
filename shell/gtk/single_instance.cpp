/*
 * Decides by a file lock which start of the program becomes the running manager, and carries text
 * from later starts to it over a Unix socket. acquire_single_instance checks the folder and tries
 * the lock, then either hands over as a client or binds the socket and builds the listener, whose
 * thread takes connections one after another. A connection carries one newline-terminated line
 * each way: the activation, then the acknowledgement. Received texts wait in activations_ under
 * mutex_ until the owner takes them. The lock comes before the socket, because a socket file alone
 * does not prove a living manager.
 */
#include "shell/gtk/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/io_error.hpp"
#include "base/log.hpp"

namespace morva::shell {
namespace {

constexpr size_t kMaxActivation = 64 * 1024;
constexpr std::string_view kAck = "ok\n";
// How long a second start waits for the first one to accept it, and how
// long the first waits for one peer's message.
constexpr int kPeerTimeoutMs = 5000;

std::string failure(std::string_view what, const std::filesystem::path& path, std::string_view error) {
  return fmt::format("{} {}: {}", what, path.string(), error);
}

std::string failure(std::string_view what, const std::filesystem::path& path, int error) {
  return failure(what, path, os_error_text(error));
}

// Creates the folder as a private one, or checks that the existing one is.
Expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(failure("cannot create", folder, errno));
  struct stat info {};
  // lstat does not follow a symbolic link, so a link in place of the folder fails the directory
  // test even when its target is a folder.
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(failure("cannot inspect", folder, errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(fmt::format("{} is not a folder", folder.string()));
  if (info.st_uid != ::geteuid()) return std::unexpected(fmt::format("{} belongs to another user", folder.string()));
  // Any group or other bit counts: 0755 & 077 is 055, so the mode is tightened to 0700, while 0700
  // & 077 is 0 and needs no change.
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    return std::unexpected(failure("cannot make private", folder, errno));
  return {};
}

Expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The terminating null must fit too: sun_path has 108 bytes on Linux, so 107 characters pass and
  // 108 are refused.
  if (text.size() >= sizeof(address.sun_path)) return std::unexpected(fmt::format("socket path too long: {}", text));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t size = sizeof(cred);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::geteuid();
}

// Returns true on a hang-up as well, so that the caller's next recv or send finds out what
// happened. A signal restarts the wait with the full timeout.
bool wait_fd(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r;
  do r = ::poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & (events | POLLHUP)) != 0;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    if (!wait_fd(fd, POLLOUT, kPeerTimeoutMs)) return false;
    // Without MSG_NOSIGNAL a peer that has closed would raise SIGPIPE, which ends the process by
    // default. send may take just a part, so the loop goes on with the rest.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

// Reads until a newline (not kept), the peer's end, or the size limit.
std::optional<std::string> read_line(int fd, size_t limit) {
  std::string text;
  char buffer[4096];
  while (true) {
    if (!wait_fd(fd, POLLIN, kPeerTimeoutMs)) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // An end before the newline discards what was read, so a text cut short is not taken for a
    // whole one.
    if (n == 0) return std::nullopt;
    text.append(buffer, size_t(n));
    if (const size_t nl = text.find('\n'); nl != std::string::npos) {
      text.resize(nl);
      return text;
    }
    // Checked after a chunk without a newline, so a line may exceed the limit by less than one
    // buffer.
    if (text.size() > limit) return std::nullopt;
  }
}

// Hands the activation to the running manager: connect, send one line,
// wait for its answer. The first start may still be binding its socket, so
// a refused or missing socket is retried for a short while.
Expected<void, std::string> hand_over(const std::filesystem::path& socket_path, const std::string& activation) {
  auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());
  int last_error = 0;
  // 100 attempts with 20 ms between them give the first start about two seconds to bind.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(failure("cannot open a socket for", socket_path, errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
      std::string message = activation;
      // The newline ends the message, so inner ones are removed and a text of two lines arrives as
      // one.
      std::erase(message, '\n');
      message += '\n';
      const bool sent = peer_is_same_user(fd) && write_all(fd, message);
      const auto ack = sent ? read_line(fd, 16) : std::nullopt;
      ::close(fd);
      if (ack && *ack + "\n" == kAck) return {};
      return std::unexpected(
          fmt::format("the running manager did not accept the activation on {}", socket_path.string()));
    }
    // Saved before close, which may change errno.
    last_error = errno;
    ::close(fd);
    if (last_error != ECONNREFUSED && last_error != ENOENT) break;
    ::usleep(20'000);
  }
  return std::unexpected(failure("cannot reach the running manager on", socket_path, last_error));
}

}  // namespace

std::filesystem::path single_instance_folder(std::string_view identifier) {
  // A relative value is ignored. The fallback name carries the user id because the temporary
  // folder is shared between users.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime && *runtime && std::filesystem::path(runtime).is_absolute())
    return std::filesystem::path(runtime) / std::string(identifier);
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp / fmt::format("{}-{}", identifier, ::geteuid());
}

Expected<InstanceRole, std::string> acquire_single_instance(const std::filesystem::path& folder,
                                                            const std::string& activation,
                                                            std::function<void()> on_activation) {
  if (auto ok = ensure_private_folder(folder); !ok) return std::unexpected(ok.error());
  const std::filesystem::path lock_path = folder / "instance.lock";
  const std::filesystem::path socket_path = folder / "instance.sock";

  auto lock = platform::FileLock::open(lock_path);
  if (!lock) return std::unexpected(failure("cannot open", lock_path, lock.error().text));
  const auto taken = lock->try_lock();
  if (!taken) return std::unexpected(failure("cannot lock", lock_path, taken.error().text));
  if (!*taken) {
    // A failed hand-over is a role and not an error, so the caller can tell a living lock holder
    // from an unusable folder or lock.
    if (auto handed = hand_over(socket_path, activation); !handed) return InstanceRole{HandOverFailed{handed.error()}};
    return InstanceRole{HandedOver{}};
  }

  // We hold the lock: any socket left behind belongs to a manager that ended.
  ::unlink(socket_path.c_str());
  auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());
  const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int wake[2] = {-1, -1};
  // pipe2 comes last, so when a step fails the listening socket is the one descriptor that may
  // need closing.
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::listen(listen_fd, 16) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
    const int error = errno;
    if (listen_fd >= 0) ::close(listen_fd);
    return std::unexpected(failure("cannot listen on", socket_path, error));
  }
  return InstanceRole{std::unique_ptr<InstanceListener>(
      new InstanceListener(std::move(*lock), listen_fd, wake, socket_path, std::move(on_activation)))};
}

// thread_ is declared last, so serve starts after the members it uses have been built.
InstanceListener::InstanceListener(platform::FileLock lock, int listen_fd, int wake_fd[2],
                                   std::filesystem::path socket_path, std::function<void()> on_activation)
    : lock_(std::move(lock)),
      listen_fd_(listen_fd),
      wake_read_(wake_fd[0]),
      wake_write_(wake_fd[1]),
      socket_path_(std::move(socket_path)),
      on_activation_(std::move(on_activation)),
      thread_([this] { serve(); }) {}

// The byte wakes poll, and the join comes before the closes because the thread still uses the
// descriptors. The socket file goes while lock_ is still held, so it cannot be the file of a
// successor. Must not run on the listener's thread, which cannot join itself.
InstanceListener::~InstanceListener() {
  const char stop = 's';
  (void)!::write(wake_write_, &stop, 1);
  thread_.join();
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

void InstanceListener::serve() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      LOG_ERROR(kSingleInstanceLogTarget, "single-instance listener stopped: {}", os_error_text(errno));
      return;
    }
    // Tested before the listening socket, so a stop wins over a waiting connection.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    answer(client);
    ::close(client);
  }
}

void InstanceListener::answer(int client) {
  if (!peer_is_same_user(client)) {
    LOG_WARN(kSingleInstanceLogTarget, "refused an activation from another user");
    return;
  }
  // An empty line is a valid activation and is queued as an empty text.
  auto activation = read_line(client, kMaxActivation);
  if (!activation) {
    LOG_WARN(kSingleInstanceLogTarget, "dropped an incomplete activation");
    return;
  }
  {
    std::lock_guard lock(mutex_);
    activations_.push_back(std::move(*activation));
  }
  queued_.notify_all();
  LOG_INFO(kSingleInstanceLogTarget, "activation received from a second start");
  // Called without mutex_ held, so the callback may itself call take_activations.
  if (on_activation_) on_activation_();
  // Answered last, so the second start ends only once the activation is ours.
  write_all(client, kAck);
}

std::deque<std::string> InstanceListener::take_activations() {
  std::lock_guard lock(mutex_);
  return std::exchange(activations_, {});
}

// Returns true at once when something is queued already, and takes nothing out: follow it with
// take_activations. The predicate also absorbs spurious wake-ups.
bool InstanceListener::wait_for_activation(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return queued_.wait_for(lock, timeout, [&] { return !activations_.empty(); });
}

}  // namespace morva::shell
