#pragma once
// The proxy in a process of its own, for what only a whole process shows:
// its limit of open files, its descriptors, its threads. The child is
// forked before the calling process starts any thread; its log lines come
// on a pipe. While the proxy serves, the child's main thread keeps opening
// a file, as the rest of the manager would, and says on request how those
// opens went.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "engines/win/proxy/i18n_proxy.hpp"

namespace morva_win_engine::testing {

struct ProxyChildOptions {
  // The child's limit of open files (soft and hard).
  std::optional<rlim_t> open_files;
  // The proxy's lines at info level and above only: under a flood its debug
  // lines (one per connection it cuts) would fill the pipe.
  bool quiet = false;
  // The file the child keeps opening.
  std::filesystem::path probe = "/proc/self/stat";
};

class ProxyChild {
 public:
  explicit ProxyChild(I18nProxyConfig config, ProxyChildOptions options = {}) {
    int out[2], in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::close(in[1]);
      if (options.open_files) {
        const rlimit limit{*options.open_files, *options.open_files};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      if (options.quiet) morva::log::set_target_min_level(kI18nProxyLogTarget, morva::log::Level::Info);
      I18nProxy proxy(std::move(config));
      say(fmt::format("port={}\n", proxy.state().port));
      probe_files(in[0], options.probe);
    }
    ::close(out[1]);
    ::close(in[0]);
    out_ = out[0];
    in_ = in[1];
    // Log lines of the start may come first.
    std::string line;
    for (int i = 0; i < 10 && !line.starts_with("port="); ++i) {
      line = read_line(std::chrono::seconds(10));
      if (!line.starts_with("port=")) kept_.push_back(line);
    }
    if (!line.starts_with("port=")) {
      stop();
      throw std::runtime_error("the child did not report its port");
    }
    port_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
  }
  // The proxy of `port`, the rest as the production record has it.
  explicit ProxyChild(uint16_t port, std::optional<rlim_t> open_files = std::nullopt,
                      std::string tunnelled_host = "lang.example.test")
      : ProxyChild(config_on(port, std::move(tunnelled_host)), ProxyChildOptions{open_files}) {}
  ~ProxyChild() {
    stop();
    ::close(out_);
    ::close(in_);
  }
  ProxyChild(const ProxyChild&) = delete;
  ProxyChild& operator=(const ProxyChild&) = delete;

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  pid_t pid() const { return pid_; }
  uint16_t port() const { return port_; }

  // The lines the child writes within `span`, after those it wrote before
  // and no call has returned yet.
  std::vector<std::string> lines_within(std::chrono::milliseconds span) {
    std::vector<std::string> lines = std::exchange(kept_, {});
    const auto until = std::chrono::steady_clock::now() + span;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0)) return lines;
      std::string line = read_line(left);
      if (!line.empty()) lines.push_back(std::move(line));
    }
  }

  // How the child's own file opens went so far.
  struct FileOpens {
    uint64_t ok = 0;
    uint64_t failed = 0;
  };
  FileOpens file_opens() {
    if (::write(in_, "r", 1) != 1) throw std::runtime_error("the child does not listen");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      std::string line = read_line(std::chrono::seconds(10));
      unsigned long long ok = 0, failed = 0;
      if (std::sscanf(line.c_str(), "file-opens ok=%llu failed=%llu", &ok, &failed) == 2) return {ok, failed};
      if (!line.empty()) kept_.push_back(std::move(line));
    }
    throw std::runtime_error("the child did not report its file opens");
  }

  // The descriptors the child holds now.
  size_t open_descriptors() const {
    DIR* dir = ::opendir(fmt::format("/proc/{}/fd", pid_).c_str());
    if (!dir) return 0;
    size_t count = 0;
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count;
  }

  static I18nProxyConfig config_on(uint16_t port, std::string tunnelled_host = "lang.example.test") {
    I18nProxyConfig config;
    config.listen_port = port;
    config.tunnelled_host = std::move(tunnelled_host);
    return config;
  }

 private:
  static void say(const std::string& line) {
    if (::write(1, line.data(), line.size()) < 0) ::_exit(2);
  }

  // The child's main thread from here on: a file open every millisecond,
  // and on each request from the parent the count of those that worked
  // and failed.
  [[noreturn]] static void probe_files(int requests, const std::filesystem::path& probe) {
    uint64_t ok = 0, failed = 0;
    while (true) {
      pollfd p{requests, POLLIN, 0};
      const int ready = ::poll(&p, 1, 1);
      if (ready > 0) {
        char request;
        if (::read(requests, &request, 1) != 1) ::_exit(0);  // the parent is gone
        say(fmt::format("file-opens ok={} failed={}\n", ok, failed));
        continue;
      }
      const int fd = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        ++failed;
      } else {
        ++ok;
        ::close(fd);
      }
    }
  }

  // One line, or what came of it within `patience`.
  std::string read_line(std::chrono::milliseconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (true) {
      const size_t lf = pending_.find('\n');
      if (lf != std::string::npos) {
        std::string line = pending_.substr(0, lf);
        pending_.erase(0, lf + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left <= std::chrono::milliseconds(0) || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return "";
      pending_.append(buf, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = 0;
  int out_ = -1;
  int in_ = -1;
  uint16_t port_ = 0;
  std::string pending_;
  std::vector<std::string> kept_;
};

// The most descriptors a process held, sampled every two milliseconds
// while this lives (a listing of /proc/{pid}/fd costs the process's own
// descriptor work some time; a faster sampler slows what it measures).
class DescriptorPeak {
 public:
  explicit DescriptorPeak(const ProxyChild& child)
      : thread_([this, &child] {
          while (!stop_) {
            const size_t now = child.open_descriptors();
            if (now > peak_) peak_ = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~DescriptorPeak() {
    stop_ = true;
    thread_.join();
  }
  size_t peak() const { return peak_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<size_t> peak_{0};
  std::thread thread_;
};

}  // namespace morva_win_engine::testing
