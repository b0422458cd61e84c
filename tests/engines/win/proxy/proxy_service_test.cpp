#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engines/common/process.hpp"
#include "engines/win/proxy/i18n_proxy.hpp"
#include "engines/win/proxy/proxy_head.hpp"
#include "engines/win/sys.hpp"
#include "tests/engines/win/proxy/raw_client.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"

namespace morva_win_engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using morva::testing::IsolatedHome;
using morva::testing::LogCapture;
using testing::command;
using testing::RawClient;

constexpr std::string_view kHost = "lang.example.test";

I18nProxyConfig config_on(uint16_t port) {
  I18nProxyConfig config;
  config.listen_port = port;
  config.tunnelled_host = std::string(kHost);
  return config;
}

// A listener of another program, holding a port.
class HeldPort {
 public:
  HeldPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0)
      throw std::runtime_error("listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~HeldPort() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The proxy in a process of its own (forked before this process starts any
// thread), its log lines on a pipe.
class ProxyChild {
 public:
  ProxyChild(uint16_t port, std::optional<rlim_t> open_files = std::nullopt) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      if (open_files) {
        const rlimit limit{*open_files, *open_files};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      I18nProxy proxy(config_on(port));
      const std::string line = fmt::format("port={}\n", proxy.state().port);
      if (::write(1, line.data(), line.size()) < 0) ::_exit(2);
      while (true) ::pause();
    }
    ::close(out[1]);
    out_ = out[0];
    // Log lines of the start may come first.
    std::string line;
    for (int i = 0; i < 10 && !line.starts_with("port="); ++i) line = read_line(10s);
    if (!line.starts_with("port=")) {
      stop();
      throw std::runtime_error("the child did not report its port");
    }
    port_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
  }
  ~ProxyChild() {
    stop();
    ::close(out_);
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  uint16_t port() const { return port_; }

  // The lines the child writes within `span`.
  std::vector<std::string> lines_within(std::chrono::milliseconds span) {
    std::vector<std::string> lines;
    const auto until = std::chrono::steady_clock::now() + span;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= 0ms) return lines;
      std::string line = read_line(left);
      if (!line.empty()) lines.push_back(std::move(line));
    }
  }

 private:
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
      if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return "";
      pending_.append(buf, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = 0;
  int out_ = -1;
  uint16_t port_ = 0;
  std::string pending_;
};

const std::string kPac = pac_reply(kHost, kI18nProxyPort);

TEST(I18nProxyService, ServesOnItsOwnNamedThreadAndPublishesTheBoundPort) {
  LogCapture log;
  I18nProxy proxy(config_on(0));
  const uint16_t port = proxy.state().port;
  ASSERT_NE(port, 0);
  EXPECT_EQ(i18n_proxy_pac_url(proxy), fmt::format("http://127.0.0.1:{}/proxy.pac", port));
  EXPECT_TRUE(log.contains(fmt::format("ILVO i18n loopback proxy listening on 127.0.0.1:{}", port)));
  std::vector<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  EXPECT_EQ(std::count(names.begin(), names.end(), "ilvo-i18n-proxy"), 1);
  RawClient client(port);
  client.send("GET /proxy.pac HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.read_to_end(), kPac);
}

TEST(I18nProxyService, StaysOffWhenThePortIsTakenOrTheListenerIsRefused) {
  LogCapture log;
  HeldPort held;
  I18nProxy taken(config_on(held.port()));
  EXPECT_EQ(i18n_proxy_pac_url(taken), "");
  EXPECT_EQ(i18n_proxy_pac_url(taken), "") << "no second attempt";
  EXPECT_TRUE(log.lines().empty()) << "a taken port is not reported";

  I18nProxyConfig refusing = config_on(0);
  refusing.refuse_adoption = true;
  I18nProxy refused(std::move(refusing));
  EXPECT_EQ(i18n_proxy_pac_url(refused), "");
  EXPECT_TRUE(log.contains("failed to bind ILVO i18n proxy listener: "));
}

TEST(I18nProxyService, OutOfDescriptorsItPausesAndServesAgainAfterwards) {
  ProxyChild child(0, 32);
  ASSERT_NE(child.port(), 0);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 48; ++i) clients.push_back(std::make_unique<RawClient>(child.port()));
  const auto lines = child.lines_within(1s);
  const auto warnings = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("ILVO i18n proxy accept failed: ") != std::string::npos;
  });
  EXPECT_GE(warnings, 1) << "the child ran out of descriptors";
  EXPECT_LT(warnings, 100);
  clients.clear();
  RawClient late(child.port());
  late.send("GET /proxy.pac HTTP/1.1\r\n\r\n");
  EXPECT_EQ(late.read_to_end(), kPac);
}

TEST(I18nProxyService, AnInstantRestartBindsTheSamePort) {
  const uint16_t port = testing::free_port();
  {
    ProxyChild first(port);
    ASSERT_EQ(first.port(), port);
    for (int i = 0; i < 3; ++i) {
      RawClient client(port);
      client.send("GET / HTTP/1.1\r\n\r\n");
      EXPECT_EQ(client.read_to_end(), kProxyForbiddenReply) << "the proxy closes first: its side waits in TIME_WAIT";
    }
  }
  ProxyChild second(port);
  EXPECT_EQ(second.port(), port);
}

TEST(I18nProxyService, TheLaunchedAppGetsAPacUrlThatServesAWorkingScript) {
  IsolatedHome home;
  const fs::path root = home.root() / "Apps" / "Morva";
  const fs::path launches = home.root() / "launches.jsonl";
  home.env().set("MORVA_APP_STANDIN_LOG", launches.string());
  testing::write_portable_install(root);
  I18nProxy proxy(config_on(0));
  LaunchOptions options;
  options.proxy_pac_url = i18n_proxy_pac_url(proxy);
  const InstalledWindowsMorva installed{root.string(), "1.4.2", std::nullopt, "portable", std::nullopt, std::nullopt};
  morva::FakeClock clock({.pass_step = 1s, .hold = [&] { return testing::standin_launches(launches).empty(); }});
  ASSERT_TRUE(launch_morva_app(installed, options, morva::platform::system_app_activator(), clock));
  const auto recorded = testing::standin_launches(launches);
  ASSERT_EQ(recorded.size(), 1u);
  const int app = recorded[0]["pid"].get<int>();
  std::string pac_url;
  for (const auto& arg : recorded[0]["args"])
    if (arg.get<std::string>().starts_with("--proxy-pac-url=")) pac_url = arg.get<std::string>().substr(16);
  ::kill(app, SIGKILL);
  ASSERT_EQ(pac_url, fmt::format("http://127.0.0.1:{}/proxy.pac", proxy.state().port));

  const fs::path script = home.root() / "proxy.pac";
  const auto fetched = run_with_watchdog(command("curl", {"-sS", "--fail", "-o", script.string(), pac_url}),
                                         ProcessLimits(std::nullopt, 20s));
  ASSERT_TRUE(fetched && fetched->status == 0) << (fetched ? fetched->std_err : fetched.error().to_string());

  const std::string judge = R"(
const vm = require('vm');
const fs = require('fs');
const sandbox = {};
vm.runInNewContext(fs.readFileSync(process.argv[1], 'utf8'), sandbox);
for (const host of process.argv.slice(2)) console.log(host + ' ' + sandbox.FindProxyForURL('https://' + host + '/', host));
)";
  const std::vector<std::string> hosts = {"lang.example.test",      "LANG.Example.TEST", "x.lang.example.test",
                                          "lang.example.test.evil", "example.test",      "127.0.0.1"};
  std::vector<std::string> args = {"-e", judge, script.string()};
  args.insert(args.end(), hosts.begin(), hosts.end());
  const auto judged = run_with_watchdog(command("node", args), ProcessLimits(std::nullopt, 20s));
  ASSERT_TRUE(judged && judged->status == 0) << (judged ? judged->std_err : judged.error().to_string());
  EXPECT_EQ(judged->std_out,
            "lang.example.test PROXY 127.0.0.1:19443; DIRECT\n"
            "LANG.Example.TEST PROXY 127.0.0.1:19443; DIRECT\n"
            "x.lang.example.test DIRECT\n"
            "lang.example.test.evil DIRECT\n"
            "example.test DIRECT\n"
            "127.0.0.1 DIRECT\n");
}

}  // namespace
}  // namespace morva_win_engine
