/*
 * Runs the proxy as a service and checks how it starts, stays off, restarts and holds up under
 * load. Tests that need only sockets and log lines keep the proxy in this process, under a log
 * capture; those about descriptor limits or a killed process put it in a forked child, which has
 * to be started before this process has threads of its own. Clients are real loopback connections,
 * and what they see is compared with the proxy's log lines. One test follows the PAC address
 * through a launched app, curl and node to show that the script works outside the proxy.
 */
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
#include "tests/engines/win/proxy/flood.hpp"
#include "tests/engines/win/proxy/proxy_child.hpp"
#include "tests/engines/win/proxy/raw_client.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"

namespace morva_win_engine {

using namespace morva_engine;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using morva::testing::eventually;
using morva::testing::IsolatedHome;
using morva::testing::LogCapture;
using testing::command;
using testing::DescriptorPeak;
using testing::Flood;
using testing::ProxyChild;
using testing::ProxyChildOptions;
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
    // Listening matters as well as binding: on Linux a listening socket keeps others off the port
    // even when both sides set SO_REUSEADDR.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0)
      throw std::runtime_error("listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // The bind asked for port 0, so the number is known only once the system has chosen it.
    port_ = ntohs(addr.sin_port);
  }
  ~HeldPort() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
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
  // Each entry is a thread of this process. Linux keeps 15 characters of a thread's name, and the
  // expected one has exactly 15, so it appears whole.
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
  // Checked before the second proxy is made, because that one's refusal does write a line.
  EXPECT_TRUE(log.lines().empty()) << "a taken port is not reported";

  I18nProxyConfig refusing = config_on(0);
  // Unlike a taken port, a listener refused this way is reported, though the address is empty in
  // both cases.
  refusing.refuse_adoption = true;
  I18nProxy refused(std::move(refusing));
  EXPECT_EQ(i18n_proxy_pac_url(refused), "");
  EXPECT_TRUE(log.contains("failed to bind ILVO i18n proxy listener: "));
}

TEST(I18nProxyService, OutOfDescriptorsItPausesAndServesAgainAfterwards) {
  // The child may hold 32 files, so 48 clients are more than it can accept. Their connects can
  // still succeed, because the kernel completes them in the listen queue before the proxy accepts.
  ProxyChild child(0, 32);
  ASSERT_NE(child.port(), 0);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 48; ++i) clients.push_back(std::make_unique<RawClient>(child.port()));
  const auto lines = child.lines_within(1s);
  const auto warnings = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("ILVO i18n proxy accept failed: ") != std::string::npos;
  });
  EXPECT_GE(warnings, 1) << "the child ran out of descriptors";
  // A loop that retried at once without pausing would log far more than this in a second.
  EXPECT_LT(warnings, 100);
  // Closing the clients lets the child free their descriptors, which the late client needs to be
  // accepted.
  clients.clear();
  RawClient late(child.port());
  late.send("GET /proxy.pac HTTP/1.1\r\n\r\n");
  EXPECT_EQ(late.read_to_end(), kPac);
}

TEST(I18nProxyService, AnInstantRestartBindsTheSamePort) {
  const uint16_t port = testing::free_port();
  {
    // Leaving the block kills the child and waits for it, so the listener is gone while the
    // connections in TIME_WAIT stay with the kernel. A bind without SO_REUSEADDR would then fail.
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
  // The prefix tested below is 16 characters long, hence substr(16) for the value after the equals
  // sign.
  std::string pac_url;
  for (const auto& arg : recorded[0]["args"])
    if (arg.get<std::string>().starts_with("--proxy-pac-url=")) pac_url = arg.get<std::string>().substr(16);
  ::kill(app, SIGKILL);
  // The app is killed before this check, so a wrong address does not leave it running.
  ASSERT_EQ(pac_url, fmt::format("http://127.0.0.1:{}/proxy.pac", proxy.state().port));

  const fs::path script = home.root() / "proxy.pac";
  // With --fail an HTTP error such as the proxy's 403 gives a non-zero status; without it curl
  // would save the error reply and report success.
  const auto fetched = run_with_watchdog(command("curl", {"-sS", "--fail", "-o", script.string(), pac_url}),
                                         ProcessLimits(std::nullopt, 20s));
  ASSERT_TRUE(fetched && fetched->status == 0) << (fetched ? fetched->std_err : fetched.error().to_string());

  // The script runs in an empty context, so it cannot lean on the helper functions a browser
  // offers to PAC files. With node -e, argv[1] is the first argument after the code, here the
  // script's path, and the hosts follow from argv[2].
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
  // The port is the fixed kI18nProxyPort, not the one this proxy was given. Only the exact host,
  // in whatever case, goes to the proxy; a subdomain or a longer name goes direct.
  EXPECT_EQ(judged->std_out,
            "lang.example.test PROXY 127.0.0.1:19443; DIRECT\n"
            "LANG.Example.TEST PROXY 127.0.0.1:19443; DIRECT\n"
            "x.lang.example.test DIRECT\n"
            "lang.example.test.evil DIRECT\n"
            "example.test DIRECT\n"
            "127.0.0.1 DIRECT\n");
}

// How many lines hold `fragment`.
size_t count_lines(const std::vector<std::string>& lines, std::string_view fragment) {
  return static_cast<size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& line) { return line.find(fragment) != std::string::npos; }));
}

// A PAC request and what came of it.
std::string ask_for_pac(uint16_t port) {
  // read_to_ending hands back the bytes so far on a reset instead of throwing, so a request that
  // was cut shows up as a reply unequal to kPac.
  RawClient client(port);
  client.send("GET /proxy.pac HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  return client.read_to_ending().bytes;
}

TEST(I18nProxyService, EveryHeadHasADeadlineHoweverItsBytesArePaced) {
  LogCapture log;
  I18nProxyConfig config = config_on(0);
  config.limits.head = 400ms;
  I18nProxy proxy(config);
  const uint16_t port = proxy.state().port;
  ASSERT_NE(port, 0);
  // Taken before the first client connects, so the time since then is never shorter than a head's
  // own age and a cut made on time passes the check below.
  const auto start = std::chrono::steady_clock::now();
  RawClient silent(port);
  // A byte every 50 ms: never a pause long enough to look idle.
  RawClient trickling(port);
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    // Past its last character the loop repeats that character, a space, so the header line grows
    // and the head never ends. It stops by itself once try_send finds the connection gone.
    const std::string_view head = "GET /proxy.pac HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
    for (size_t i = 0; !stop && trickling.try_send(head.substr(std::min(i, head.size() - 1), 1)); ++i)
      std::this_thread::sleep_for(50ms);
  });
  // Ended by line feeds alone: the end of a head is CR LF CR LF, nothing else.
  RawClient bare_line_feeds(port);
  bare_line_feeds.send("GET /proxy.pac HTTP/1.1\n\n");
  for (RawClient* client : {&silent, &trickling, &bare_line_feeds}) {
    // A trickling send may take the reset before this read does, which then sees a plain end; both
    // count as ended.
    EXPECT_TRUE(client->ended_without_reply(10s)) << "peer " << client->local_port();
    EXPECT_GE(std::chrono::steady_clock::now() - start, config.limits.head) << "cut before its deadline";
    EXPECT_TRUE(eventually(
        [&] {
          return log.contains(
              fmt::format("ILVO i18n proxy peer=127.0.0.1:{} closed: deadline has elapsed", client->local_port()));
        },
        10s));
  }
  stop = true;
  trickle.join();
  // A head that comes whole within the deadline is served, in pieces too.
  RawClient paced(port);
  // Two pauses of 30 ms come before the last piece, well inside the 400 ms.
  paced.send_in_pieces({"GET /proxy.pac HTTP/1.1\r\n", "Host: 127.0.0.1\r\n", "\r\n"});
  EXPECT_EQ(paced.read_to_end(), kPac);
}

TEST(I18nProxyService, AtTheConnectionLimitTheOldestHeadMakesRoomAndOneWarningTellsOfTheBurst) {
  LogCapture log;
  I18nProxyConfig config = config_on(0);
  config.limits.connections = 4;
  I18nProxy proxy(config);
  const uint16_t port = proxy.state().port;
  ASSERT_NE(port, 0);
  const std::string warning = "ILVO i18n proxy connection limit reached open=4";
  // Ten silent clients, one after another: each past the fourth cuts the
  // one that has waited longest, with a reset.
  std::vector<std::unique_ptr<RawClient>> clients;
  // With room for four, clients 4 to 9 push out clients 0 to 5, leaving 6 to 9; the PAC request
  // then pushes out client 6.
  for (int i = 0; i < 10; ++i) clients.push_back(std::make_unique<RawClient>(port));
  // The PAC request cuts the seventh, and is answered.
  EXPECT_EQ(ask_for_pac(port), kPac);
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(clients[i]->ended_without_reply(10s)) << i;
  for (int i = 7; i < 10; ++i) EXPECT_FALSE(clients[i]->ended_without_reply(100ms)) << i;
  EXPECT_EQ(count_lines(log.lines(), warning), 1u) << "one warning for the burst";
  // This has to come before the survivors are closed, since their leaving does write such lines.
  EXPECT_FALSE(log.contains("ILVO i18n proxy peer=")) << "the cut connections are not logged one by one";

  // Once the burst is over (half the limit or fewer open), the next one is
  // told of again.
  clients.clear();
  // Even if the three survivors are still counted, this request is only the fourth connection, so
  // it fits without a new warning.
  EXPECT_TRUE(eventually([&] { return ask_for_pac(port) == kPac && count_lines(log.lines(), warning) == 1; }, 10s));
  for (int i = 0; i < 5; ++i) clients.push_back(std::make_unique<RawClient>(port));
  EXPECT_TRUE(clients.front()->ended_without_reply(10s));
  EXPECT_TRUE(eventually([&] { return count_lines(log.lines(), warning) == 2; }, 10s));
  // The proxy sees the last four go before the test ends.
  clients.clear();
  // Three clients survived the first round and four the second. Cut and answered connections add
  // no such line.
  EXPECT_TRUE(eventually([&] { return count_lines(log.lines(), "closed: proxy client closed") == 3 + 4; }, 10s));
}

TEST(I18nProxyService, AFloodOfIdleClientsLeavesThePacAnswerAndTheProcesssFiles) {
  // The clients' ends live in this process: it needs room for them.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  // The flood alone takes 2200 descriptors here; the rest is room for the PAC requests and what
  // the process already holds.
  ASSERT_GE(limit.rlim_cur, 2400u) << "this process cannot hold the flood's clients";

  // The production limits, but for a short head deadline.
  I18nProxyConfig config = ProxyChild::config_on(0, std::string(kHost));
  config.limits.head = 1000ms;
  // Forked before the sampler and the flood start their threads.
  ProxyChild child(config, ProxyChildOptions{.open_files = 1024, .quiet = true});
  ASSERT_NE(child.port(), 0);
  // Declared after the child it refers to, so its thread is joined before the child is destroyed.
  DescriptorPeak descriptors(child);
  const auto start = std::chrono::steady_clock::now();
  size_t answered = 0, asked = 0;
  // A PAC request after every hundred clients, while they connect.
  Flood flood(child.port(), 1100, 1100, 200ms, [&](size_t) {
    ++asked;
    answered += ask_for_pac(child.port()) == kPac;
  });
  // And while they all hold their connections.
  while (std::chrono::steady_clock::now() - start < config.limits.head / 2) {
    ++asked;
    answered += ask_for_pac(child.port()) == kPac;
  }
  EXPECT_EQ(answered, asked);
  // 2200 clients give 22 calls, one per hundred. The loop above adds requests only if connecting
  // took less than half the deadline, so no more can be demanded.
  EXPECT_GE(asked, 22u);

  // By the deadline every one of them is gone, without a reply.
  const auto ended = flood.ended_without_reply(config.limits.head + 5s);
  // Clients pushed out by the connection limit and clients whose deadline passed count alike.
  EXPECT_EQ(ended.silent, 1100u);
  EXPECT_EQ(ended.trickling, 1100u);
  EXPECT_EQ(ask_for_pac(child.port()), kPac);

  // Log lines met while waiting for this answer are kept, so lines_within below still returns
  // them.
  const auto opens = child.file_opens();
  // Shows that the child did try to open files; without that, zero failures would mean nothing.
  EXPECT_GT(opens.ok, 0u);
  EXPECT_EQ(opens.failed, 0u) << "the proxy took the descriptors the process needs";
  EXPECT_LT(descriptors.peak(), 1024u);
  EXPECT_LE(descriptors.peak(), config.limits.connections + 64) << "the connections and what the process holds anyway";
  const auto lines = child.lines_within(200ms);
  // A second warning would mean that the open connections had dropped to half the limit, 128, and
  // then filled it again.
  EXPECT_EQ(count_lines(lines, "ILVO i18n proxy connection limit reached open=256"), 1u);
  EXPECT_EQ(count_lines(lines, "accept failed"), 0u);
}

}  // namespace
}  // namespace morva_win_engine
