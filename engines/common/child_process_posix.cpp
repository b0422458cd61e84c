// POSIX side of the child-process runner. A child is started with
// posix_spawn in a process group of its own (so that the whole tree can be
// ended with one signal), its output comes through non-blocking pipes, and
// its exit is watched through a pidfd, which poll() reports the moment the
// child ends. The child is reaped only at the very end, so its process group
// id cannot be reused while the runner may still signal it.
#include "engines/common/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include "base/io_error.hpp"

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace morva_engine::detail {
namespace {

using morva::os_error_text;

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// The manager's environment with the command's variables set on top.
std::vector<std::string> child_environment(const Command& command) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : command.env) replaced = replaced || key == name;
    for (const auto& key : command.env_removed) replaced = replaced || key == name;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [key, value] : command.env) out.push_back(key + "=" + value);
  return out;
}

// Owns the spawn attributes and file actions for the duration of one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;

  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // Own process group; no blocked signals and default dispositions, so a
    // signal the manager ignores (SIGPIPE) is not ignored by the child.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

Expected<std::unique_ptr<Child>, ProcessError> Child::spawn(const Command& command, Output output) {
  // An argument with a NUL byte cannot be passed whole; refuse it rather
  // than run a truncated command line.
  bool nul = has_nul(command.program);
  for (const auto& a : command.args) nul = nul || has_nul(a);
  for (const auto& [k, v] : command.env) nul = nul || has_nul(k) || has_nul(v) || k.find('=') != std::string::npos;
  if (nul) return std::unexpected(ProcessError::spawn(os_error_text(EINVAL)));
  if (command.program.empty()) return std::unexpected(ProcessError::spawn(os_error_text(ENOENT)));

  std::unique_ptr<Child> child(new Child());
  SpawnSetup setup;
  int in_pipe[2] = {-1, -1};
  if (command.std_in) {
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return std::unexpected(ProcessError::spawn(os_error_text(errno)));
    posix_spawn_file_actions_adddup2(&setup.actions, in_pipe[0], STDIN_FILENO);
  }
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (output == Output::Capture) {
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
      const int err = errno;
      for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]})
        if (fd >= 0) close(fd);
      return std::unexpected(ProcessError::spawn(os_error_text(err)));
    }
    posix_spawn_file_actions_adddup2(&setup.actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, err_pipe[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  char** env = environ;
  if (!command.env.empty() || !command.env_removed.empty()) {
    env_storage = child_environment(command);
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(), env);
  if (output == Output::Capture) {
    close(out_pipe[1]);
    close(err_pipe[1]);
  }
  close_fd(in_pipe[0]);
  if (rc != 0) {
    if (output == Output::Capture) {
      close(out_pipe[0]);
      close(err_pipe[0]);
    }
    close_fd(in_pipe[1]);
    return std::unexpected(ProcessError::spawn(os_error_text(rc)));
  }
  child->pid_ = pid;
  if (command.std_in) {
    child->in_fd_ = in_pipe[1];
    child->in_ = *command.std_in;
    fcntl(child->in_fd_, F_SETFL, fcntl(child->in_fd_, F_GETFL) | O_NONBLOCK);
    child->write_some();
  }
  if (output == Output::Capture) {
    child->out_fd_ = out_pipe[0];
    child->err_fd_ = err_pipe[0];
    for (int fd : {child->out_fd_, child->err_fd_}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }

  const long pidfd = syscall(SYS_pidfd_open, pid, 0);
  if (pidfd < 0) {
    const int err = errno;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    child->reaped_ = true;
    return std::unexpected(ProcessError::spawn(os_error_text(err)));
  }
  child->pidfd_ = static_cast<int>(pidfd);
  return child;
}

Child::~Child() {
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
  if (pidfd_ < 0) return;
  if (reaped_) {
    close_fd(pidfd_);
    return;
  }
  // Still running (a liveness check handed it on): reap it when it ends.
  std::thread([pidfd = pidfd_] {
    siginfo_t info{};
    while (waitid(static_cast<idtype_t>(P_PIDFD), pidfd, &info, WEXITED) != 0 && errno == EINTR) {
    }
    close(pidfd);
  }).detach();
  pidfd_ = -1;
}

bool Child::output_done() const { return out_fd_ < 0 && err_fd_ < 0; }

Expected<bool, std::string> Child::has_exited() {
  if (exit_seen_) return true;
  siginfo_t info{};
  while (waitid(static_cast<idtype_t>(P_PIDFD), pidfd_, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return std::unexpected(os_error_text(errno));
  }
  exit_seen_ = info.si_pid != 0;
  return exit_seen_;
}

bool Child::read_some(int& fd, std::string& into) {
  // A bounded number of reads per wake-up, so that a child flooding one
  // pipe cannot starve the other.
  char buffer[64 * 1024];
  const bool limited = &fd == &out_fd_ && out_limit_;
  for (int i = 0; i < 16; ++i) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      size_t take = static_cast<size_t>(n);
      if (limited && into.size() + take > *out_limit_) {
        // One byte past the limit is kept as the proof that there was more;
        // the rest is never read.
        take = std::min(take, *out_limit_ + 1 - into.size());
        into.append(buffer, take);
        out_overflow_ = true;
        close_fd(fd);
        return false;
      }
      into.append(buffer, take);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    close_fd(fd);  // end of stream, or a read error that ends it
    return false;
  }
  return true;
}

void Child::write_some() {
  // A child that stops reading closes the pipe: the write fails with EPIPE
  // rather than the manager taking the SIGPIPE it raises.
  sigset_t pipe_signal, old_mask, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  while (in_fd_ >= 0 && in_written_ < in_.size()) {
    const size_t chunk = std::min<size_t>(in_.size() - in_written_, 64 * 1024);
    const ssize_t n = write(in_fd_, in_.data() + in_written_, chunk);
    if (n > 0) {
      in_written_ += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EPIPE) {
      if (!was_pending) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &none) < 0 && errno == EINTR) {
        }
      }
    } else {
      in_error_ = os_error_text(n < 0 ? errno : EIO);
    }
    close_fd(in_fd_);
  }
  if (in_fd_ >= 0 && in_written_ == in_.size()) close_fd(in_fd_);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

void Child::pump(std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  while (!(exit_seen_ && output_done())) {
    pollfd fds[4];
    int count = 0;
    int exit_slot = -1, out_slot = -1, err_slot = -1, in_slot = -1;
    if (!exit_seen_) exit_slot = count, fds[count++] = {pidfd_, POLLIN, 0};
    if (out_fd_ >= 0) out_slot = count, fds[count++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) err_slot = count, fds[count++] = {err_fd_, POLLIN, 0};
    if (in_fd_ >= 0) in_slot = count, fds[count++] = {in_fd_, POLLOUT, 0};

    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    const int wait_ms = static_cast<int>(std::max<int64_t>(0, left.count()));
    const int n = poll(fds, static_cast<nfds_t>(count), wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return;  // the pass is over
    if (n < 0) {
      // Out of kernel memory, say: wait out the pass rather than spin; the
      // next pass asks again.
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      return;
    }

    if (in_slot >= 0 && fds[in_slot].revents) write_some();
    if (out_slot >= 0 && fds[out_slot].revents) read_some(out_fd_, out_);
    if (out_overflow_) return;  // the watch loop ends the child at once
    if (err_slot >= 0 && fds[err_slot].revents) read_some(err_fd_, err_);
    if (exit_slot >= 0 && fds[exit_slot].revents) {
      exit_seen_ = true;
      close_fd(in_fd_);  // nobody reads the rest
      return;
    }
  }
}

void Child::kill_tree() {
  if (reaped_) return;
  // The child is not reaped yet, so its pid still names its process group.
  killpg(pid_, SIGKILL);
  syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
  (void)reap();
}

Expected<Child::Exit, std::string> Child::reap() {
  if (reaped_) return exit_;
  siginfo_t info{};
  while (waitid(static_cast<idtype_t>(P_PIDFD), pidfd_, &info, WEXITED) != 0) {
    if (errno != EINTR) return std::unexpected(os_error_text(errno));
  }
  reaped_ = true;
  exit_seen_ = true;
  if (info.si_code == CLD_EXITED)
    exit_ = Exit{static_cast<uint32_t>(info.si_status), false};
  else
    exit_ = Exit{128u + static_cast<uint32_t>(info.si_status), true};
  return exit_;
}

}  // namespace morva_engine::detail
