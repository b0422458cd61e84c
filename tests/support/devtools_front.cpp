/*
 * Stands between DevTools clients and a Chromium debugging port on loopback. One thread accepts
 * connections and gives each its own worker, which either answers a /json request with rewritten
 * addresses or relays a /devtools/ connection in both directions. The rewriting makes clients come
 * back through this port. Raising generation_ tells workers to give up delayed answers and open
 * relays, while mutex_ guards the worker list, the connection record and the settings for lists
 * and refusals.
 */
#include "tests/support/devtools_front.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "base/json.hpp"
#include "tests/support/http_answer.hpp"

namespace morva::testing {

namespace {

using json::Json;

// Also true on a hang-up or error; the read that follows then reports it.
bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

// A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into a
// false result instead of a SIGPIPE that would end the process.
bool send_all(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The caller owns the returned descriptor and closes it.
int connect_loopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The body of a GET to Chromium's endpoint, or nothing.
std::optional<std::string> fetch(uint16_t port, const std::string& path) {
  const int fd = connect_loopback(port);
  if (fd < 0) return std::nullopt;
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  const auto answer = send_all(fd, request) ? read_http_answer(fd) : std::nullopt;
  ::close(fd);
  if (!answer || !answer->head.starts_with("HTTP/1.1 200")) return std::nullopt;
  return answer->body;
}

// "scheme://127.0.0.1:port" followed by the rest, with another front part.
std::string rebased(const std::string& url, const std::string& from_scheme, const std::string& to) {
  const std::string lead = from_scheme + "://127.0.0.1:";
  if (!url.starts_with(lead)) return url;
  const size_t rest = url.find('/', lead.size());
  return to + (rest == std::string::npos ? "/" : url.substr(rest));
}

}  // namespace

// Listening starts before the thread does, so a failure throws with no thread to join, and port_
// is final once construction ends.
DevToolsFront::DevToolsFront(uint16_t upstream, uint16_t port) : port_(port), upstream_(upstream) {
  open_listener();
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The acceptor is joined first, so no worker can be added afterwards. The workers are joined
// outside the lock because they may need mutex_ to finish.
DevToolsFront::~DevToolsFront() {
  stop_ = true;
  ++generation_;
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
  if (listener_ >= 0) ::close(listener_);
}

void DevToolsFront::open_listener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Lets the same port be bound again after quit() while old connections linger in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("devtools front: cannot listen on 127.0.0.1:" + std::to_string(port_));
  }
  // Port 0 lets the system choose. The chosen number is stored, so a later reopening uses the same
  // port and earlier URLs stay valid.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Set last, since come_back() takes a non-negative value to mean that the port is listening.
  listener_ = fd;
}

std::string DevToolsFront::ws_url(const std::string& id) const {
  return "ws://127.0.0.1:" + std::to_string(port_) + "/devtools/page/" + id;
}

// Applies to later fetches and connections; a relay already open keeps its socket to the old port.
void DevToolsFront::set_upstream(uint16_t upstream) { upstream_ = upstream; }

// Each element is JSON text pasted into the list answer without parsing, so it must be one
// complete value.
void DevToolsFront::set_extra_targets(std::vector<std::string> elements) {
  std::lock_guard lock(mutex_);
  extra_ = std::move(elements);
}

void DevToolsFront::set_list_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

// Counts list requests still to be closed without an answer; other /json paths do not use it up.
void DevToolsFront::drop_lists(size_t count) {
  std::lock_guard lock(mutex_);
  drops_ = count;
}

void DevToolsFront::set_refused_targets(std::vector<std::string> ids) {
  std::lock_guard lock(mutex_);
  refused_ = std::move(ids);
}

// The listener is closed and opened again by the accepting thread itself;
// these wait until it has.
void DevToolsFront::quit() {
  // Set before generation_ rises, which makes relays and delayed answers end at their next check.
  quit_ = true;
  ++generation_;
  while (listener_ >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void DevToolsFront::come_back() {
  quit_ = false;
  while (listener_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// A copy in order of arrival, refused targets included.
std::vector<std::string> DevToolsFront::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void DevToolsFront::accept_loop() {
  while (!stop_) {
    // Closing happens on this thread so that its poll and accept never work on a descriptor
    // another thread has closed.
    if (quit_ && listener_ >= 0) ::close(listener_.exchange(-1));
    if (!quit_ && listener_ < 0) {
      try {
        open_listener();
      } catch (const std::runtime_error&) {
        // The port may be taken for the moment; the attempt repeats, and come_back() waits
        // meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
    }
    const int fd = listener_;
    // The 20 ms limit bounds how long a stop or quit goes unnoticed.
    if (fd < 0 || !readable(fd, 20)) {
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    const int client = ::accept(fd, nullptr, nullptr);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    // The worker owns the client socket and closes it however serve() returns. Finished threads
    // stay in workers_ until the destructor joins them.
    workers_.emplace_back([this, client] {
      serve(client);
      ::close(client);
    });
  }
}

void DevToolsFront::serve(int client) {
  std::string head;
  char buffer[8192];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (stop_) return;
    if (!readable(client, 20)) continue;
    const ssize_t n = ::read(client, buffer, sizeof buffer);
    if (n <= 0) return;
    // May hold bytes beyond the blank line; pipe() forwards them along with the head.
    head.append(buffer, static_cast<size_t>(n));
  }
  const size_t space = head.find(' ');
  const size_t end = head.find(' ', space + 1);
  if (space == std::string::npos || end == std::string::npos) return;
  // For "GET /json/list HTTP/1.1" the spaces are at 3 and 14, which gives the 10 characters
  // "/json/list".
  const std::string path = head.substr(space + 1, end - space - 1);
  if (path.starts_with("/json")) return answer_json(client, path);
  // "/devtools/page/AB12" yields the target "AB12". A path of neither kind falls through, and its
  // connection closes unanswered.
  if (path.starts_with("/devtools/")) return pipe(client, head, path.substr(path.rfind('/') + 1));
}

void DevToolsFront::answer_json(int client, const std::string& path) {
  const bool list = path == "/json/list" || path == "/json";
  std::chrono::milliseconds delay{0};
  std::vector<std::string> extra;
  if (list) {
    ++list_requests_;
    std::lock_guard lock(mutex_);
    if (drops_ > 0) {
      --drops_;
      return;
    }
    // Copied under the lock so that the wait below does not hold it.
    delay = delay_;
    extra = extra_;
  }
  const uint64_t generation = generation_;
  // Sleeps in 5 ms steps to notice a quit early; a delay of 12 ms takes three steps, 15 ms or
  // slightly more.
  for (auto waited = std::chrono::milliseconds(0); waited < delay; waited += std::chrono::milliseconds(5)) {
    if (generation_ != generation) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto body = fetch(upstream_, path);
  if (!body) return;
  const std::string self = "ws://127.0.0.1:" + std::to_string(port_);
  auto parsed = json::parse_prefix(*body);
  if (!parsed) return;
  std::string answer;
  if (parsed->is_array()) {
    std::vector<std::string> elements;
    for (Json& target : *parsed) {
      if (target.contains("url") && target["url"].is_string())
        target["url"] = rebased(target["url"].get<std::string>(), "http", "app://-");
      if (target.contains("webSocketDebuggerUrl") && target["webSocketDebuggerUrl"].is_string())
        target["webSocketDebuggerUrl"] = rebased(target["webSocketDebuggerUrl"].get<std::string>(), "ws", self);
      elements.push_back(json::compact(target));
    }
    elements.insert(elements.end(), extra.begin(), extra.end());
    answer = "[";
    for (size_t i = 0; i < elements.size(); ++i) answer += (i ? "," : "") + elements[i];
    answer += "]";
  } else {
    if (parsed->contains("webSocketDebuggerUrl"))
      (*parsed)["webSocketDebuggerUrl"] = rebased((*parsed)["webSocketDebuggerUrl"].get<std::string>(), "ws", self);
    answer = json::compact(*parsed);
  }
  // The length is that of the rewritten text, which differs from what Chromium sent.
  send_all(client, "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\nContent-Length: " +
                       std::to_string(answer.size()) + "\r\n\r\n" + answer);
}

void DevToolsFront::pipe(int client, const std::string& head, const std::string& target) {
  {
    std::lock_guard lock(mutex_);
    // Recorded before the refusal check, so tests can see attempts on refused targets too.
    connections_.push_back(target);
    if (std::ranges::find(refused_, target) != refused_.end()) return;
  }
  // Taken before connecting, so a quit during the connect still ends the relay.
  const uint64_t generation = generation_;
  const int upstream = connect_loopback(upstream_);
  if (upstream < 0) return;
  // Chromium gets the client's handshake unchanged, and its reply returns through the loop below.
  if (send_all(upstream, head)) {
    char buffer[65536];
    while (generation_ == generation) {
      pollfd both[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      if (::poll(both, 2, 20) <= 0) continue;
      bool ended = false;
      for (int side = 0; side < 2 && !ended; ++side) {
        // Hang-ups and errors are read as well, since the failing read is what ends the relay.
        if (!(both[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(both[side].fd, buffer, sizeof buffer);
        // 1 - side is the opposite socket. Testing n first keeps a negative count from becoming a
        // huge string length.
        ended = n <= 0 || !send_all(both[1 - side].fd, std::string(buffer, static_cast<size_t>(n)));
      }
      if (ended) break;
    }
  }
  ::close(upstream);
}

}  // namespace morva::testing
