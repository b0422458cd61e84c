/*
 * Runs a headless Chromium as a child process and drives its pages over one blocking WebSocket to
 * the browser's endpoint. start() forks the browser, polls its profile for the port and then opens
 * the connection; window calls go through session_for(), which attaches to a target once and
 * remembers the session, and then through Connection::call(). Events that arrive while a reply is
 * awaited are queued on the connection, where reload() looks for its load event. kill() drops
 * connection and process together, so window calls throw until restart() has made new ones.
 */
#include "tests/support/chromium.hpp"

#include "tests/support/http_answer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

extern char** environ;

namespace morva::testing {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
using json::Json;

namespace {

// An empty MORVA_CHROMIUM counts as unset.
std::string chromium_program() {
  const char* named = std::getenv("MORVA_CHROMIUM");
  return named && *named ? named : "/usr/bin/chromium";
}

// A file that cannot be opened gives an empty string, which lets start() poll for one that does
// not exist yet.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One GET to the browser's endpoint.
std::string http_get(uint16_t port, const std::string& path) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  const auto answer = read_http_answer(socket.native_handle());
  if (!answer) throw std::runtime_error("chromium: no answer to " + path);
  return answer->body;
}

}  // namespace

// The harness's own connection to the browser endpoint, with flattened
// sessions for the pages it works on.
struct Chromium::Connection {
  // Never run, since every operation on the socket is synchronous. It stands before ws, which is
  // built on it and must be destroyed first.
  asio::io_context io;
  beast::websocket::stream<asio::ip::tcp::socket> ws{io};
  uint64_t next_id = 1;
  // Messages without an id, in order of arrival. One that nobody waits for stays here until
  // reload() clears its session or the connection goes.
  std::deque<Json> events;

  explicit Connection(uint16_t port) {
    const Json version = json::parse(http_get(port, "/json/version")).value();
    const std::string url = version["webSocketDebuggerUrl"].get<std::string>();
    const std::string path = url.substr(url.find('/', std::string("ws://").size()));
    beast::get_lowest_layer(ws).connect({asio::ip::address_v4::loopback(), port});
    // 256 MiB; a larger message makes read() throw.
    ws.read_message_max(256u << 20);
    ws.handshake("127.0.0.1:" + std::to_string(port), path);
  }

  // Blocks without a time limit until a whole message is there, and throws when the connection is
  // lost.
  Json read() {
    beast::flat_buffer message;
    ws.read(message);
    return json::parse_prefix(beast::buffers_to_string(message.data())).value();
  }

  // Sends one command and reads until the reply with its id comes. If the command has id 7 and an
  // event arrives before reply 7, the event is queued and reading goes on. An empty session
  // addresses the browser itself rather than a page.
  Json call(const std::string& method, Json params = Json::object(), const std::string& session = {}) {
    const uint64_t id = next_id++;
    Json command{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) command["sessionId"] = session;
    ws.text(true);
    ws.write(asio::buffer(json::compact(command)));
    while (true) {
      Json message = read();
      if (!message.contains("id")) {
        events.push_back(std::move(message));
        continue;
      }
      if (message["id"] != id) continue;
      if (message.contains("error"))
        throw std::runtime_error("chromium: " + method + ": " + json::compact(message["error"]));
      return message.value("result", Json::object());
    }
  }

  // Searches the queue before reading, because the event may have come in ahead of the reply to
  // the command that caused it. The match is removed, so a second wait needs a new event. There is
  // no time limit.
  void wait_event(const std::string& method, const std::string& session) {
    while (true) {
      for (auto it = events.begin(); it != events.end(); ++it) {
        if ((*it)["method"] == method && it->value("sessionId", "") == session) {
          events.erase(it);
          return;
        }
      }
      events.push_back(read());
    }
  }
};

Chromium::Chromium(fs::path folder) : folder_(std::move(folder)) {
  fs::create_directories(folder_);
  start();
}

// The browser is killed before its profile is deleted. The log stays in the folder.
Chromium::~Chromium() {
  kill();
  std::error_code ignored;
  fs::remove_all(folder_ / "profile", ignored);
}

void Chromium::start() {
  const fs::path profile = folder_ / "profile";
  fs::create_directories(profile);
  // A restart keeps the profile, and a file left by the previous run would give the loop below the
  // old port.
  fs::remove(profile / "DevToolsActivePort");
  std::vector<std::string> args{chromium_program(),
                                "--headless",
                                "--remote-debugging-port=0",
                                "--user-data-dir=" + profile.string(),
                                "--no-first-run",
                                "--disable-gpu",
                                "--disable-quic",
                                "--disable-background-networking",
                                "--disable-component-update",
                                "--disable-sync"};
  // Chromium refuses to run as root with its sandbox on.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back("about:blank");
  // These pointers lead into args, which must not change from here on; the same holds for envp and
  // env_text.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string log = (folder_ / "chromium.log").string();
  // Its home is the harness's folder, whatever it writes there.
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    if (!text.starts_with("HOME=") && !text.starts_with("XDG_CONFIG_HOME=") && !text.starts_with("XDG_CACHE_HOME="))
      env_text.emplace_back(text);
  }
  for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME="}) env_text.push_back(name + folder_.string());
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // Taken before the fork for the child's check below. Strings and arrays are also ready by now,
  // since the child of a threaded process should not allocate before execve.
  const pid_t parent = ::getpid();
  // Parent and child both call setpgid, so the group exists whichever runs first; kill() signals
  // that group.
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("chromium: fork failed");
  if (pid == 0) {
    // A group of its own, so that the whole browser goes with one signal,
    // and gone with the test should the test die first.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal will come, but the parent id
    // has changed.
    if (::getppid() != parent) ::_exit(1);
    // Appending keeps the output of earlier runs across restart().
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  pid_ = pid;
  // Chromium's own start: its port is in the profile once it listens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (true) {
    const std::string active = file_text(profile / "DevToolsActivePort");
    // Waits for the line's end, so that a half-written number is not taken for the port: "412" is
    // read again later, "41234\n" gives 41234.
    if (const size_t line = active.find('\n'); line != std::string::npos) {
      port_ = static_cast<uint16_t>(std::stoi(active.substr(0, line)));
      break;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has already reaped the child, so kill() must not signal an id the system may
      // reuse.
      pid_ = -1;
      throw std::runtime_error("chromium ended before it listened:\n" + output());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // Needed here because a constructor that throws never reaches the destructor.
      kill();
      throw std::runtime_error("chromium did not listen within 60 s:\n" + output());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  browser_ = std::make_unique<Connection>(port_);
  // The sessions belonged to the previous connection and mean nothing to the new browser.
  sessions_.clear();
}

// Does nothing to the process when none is running, so repeated calls are harmless. The negative
// id signals the whole group; port_ keeps its old value.
void Chromium::kill() {
  browser_.reset();
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void Chromium::restart() {
  kill();
  start();
}

std::string Chromium::output() const { return file_text(folder_ / "chromium.log"); }

Chromium::Connection& Chromium::browser() {
  if (!browser_) throw std::runtime_error("chromium is not running");
  return *browser_;
}

std::string Chromium::session_for(const std::string& target_id) {
  for (const auto& [target, session] : sessions_)
    if (target == target_id) return session;
  // With flatten, the page's messages share this WebSocket and carry a sessionId, by which
  // wait_event() tells the pages apart.
  const Json attached = browser().call("Target.attachToTarget", Json{{"targetId", target_id}, {"flatten", true}});
  const std::string session = attached["sessionId"].get<std::string>();
  // Without this the page sends no Page.loadEventFired, and reload() would wait forever.
  browser().call("Page.enable", Json::object(), session);
  sessions_.emplace_back(target_id, session);
  return session;
}

std::string Chromium::open_window(const std::string& url) {
  const std::string id = browser().call("Target.createTarget", Json{{"url", url}})["targetId"].get<std::string>();
  // Returns once the page has loaded (the browser's own time).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // A new target can still show its initial about:blank, already "complete", so the address is
  // tested too. Opening about:blank itself would therefore end in the timeout.
  while (evaluate(id, "location.href !== 'about:blank' && document.readyState === 'complete'") != Json(true)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("chromium: " + url + " did not load");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return id;
}

void Chromium::close_window(const std::string& target_id) {
  browser().call("Target.closeTarget", Json{{"targetId", target_id}});
  std::erase_if(sessions_, [&](const auto& entry) { return entry.first == target_id; });
}

void Chromium::reload(const std::string& target_id) {
  const std::string session = session_for(target_id);
  // A load event left from an earlier load would otherwise satisfy the wait below before the page
  // has reloaded.
  std::erase_if(browser().events, [&](const Json& event) { return event.value("sessionId", "") == session; });
  browser().call("Page.reload", Json::object(), session);
  browser().wait_event("Page.loadEventFired", session);
}

Json Chromium::evaluate(const std::string& target_id, const std::string& expression) {
  const std::string session = session_for(target_id);
  const Json result = browser().call(
      "Runtime.evaluate", Json{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}, session);
  if (result.contains("exceptionDetails"))
    throw std::runtime_error("chromium: evaluation failed: " + json::compact(result["exceptionDetails"]));
  // An expression that yields undefined has no value in the reply and comes back as null.
  return result.contains("result") ? result["result"].value("value", Json()) : Json();
}

}  // namespace morva::testing
