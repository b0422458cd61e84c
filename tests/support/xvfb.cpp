/*
 * Starts a private Xvfb server, connects to it as an ordinary X client and uses that connection to
 * find windows, read pixels and send input. start_server writes a cookie file, forks the server,
 * learns its display number through a pipe and opens the connection; stop_server undoes this, also
 * after a start that failed half-way. Searches for windows by title repeat under wait(), which
 * events from the root window wake early. Requests about other clients' windows run inside an
 * ErrorTrap, because such windows can vanish at any moment. Screenshots are cut from the root
 * window and can be saved by the small PNG writer below.
 */
#include "tests/support/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <openssl/rand.h>

namespace morva::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Goes both into the authority file and to XSetAuthorization; the server matches a client by this
// name and the cookie together.
constexpr std::string_view kCookieName = "MIT-MAGIC-COOKIE-1";
// The descriptor on which the server writes its display number when ready.
constexpr int kDisplayFd = 3;
// One deadline for both the display number and the first connection. The message thrown on a
// timeout names the same 20 seconds.
constexpr auto kStartPatience = std::chrono::seconds(20);
constexpr auto kStopPatience = std::chrono::seconds(5);

// Appends the end of the server's log, at most its last 4000 bytes. A log that is missing or empty
// adds nothing.
std::runtime_error failure(const std::string& what, const std::filesystem::path& log) {
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  std::string output = text.str();
  if (output.size() > 4000) output = "…" + output.substr(output.size() - 4000);
  return std::runtime_error("Xvfb: " + what + (output.empty() ? "" : "; its output:\n" + output));
}

// An authorization file with one cookie for any display of any host: the
// server loads every cookie of the file it is given, and clients pick the
// wildcard entry whatever display number the server ends up with.
void write_xauthority(const std::filesystem::path& file, const std::array<unsigned char, 16>& cookie) {
  std::string entry;
  // Each field is a two-byte length, high byte first, then its bytes: the cookie name has 18
  // characters and so starts with 00 12. An empty field is just 00 00.
  auto field = [&entry](std::string_view bytes) {
    entry.push_back(static_cast<char>(bytes.size() >> 8));
    entry.push_back(static_cast<char>(bytes.size() & 0xff));
    entry.append(bytes);
  };
  entry.append("\xff\xff", 2);  // FamilyWild
  field("");                    // any address
  field("");                    // any display number
  field(kCookieName);
  field(std::string_view(reinterpret_cast<const char*>(cookie.data()), cookie.size()));

  // Mode 0600 applies from the moment the file is created, so the cookie is not readable by other
  // users even briefly.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("Xvfb: cannot create " + file.string() + ": " + std::strerror(errno));
  // A short write counts as a failure, since half an entry would be useless to the server.
  const bool written = ::write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
  ::close(fd);
  if (!written) throw std::runtime_error("Xvfb: cannot write " + file.string());
}

// The full path of `name` on PATH, or "" when there is none.
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    // An empty entry stands for the current folder: "/a::/b" tries /a/Xvfb, ./Xvfb and /b/Xvfb.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Reaps `pid` if it has exited within `patience`.
bool reaped(pid_t pid, std::chrono::milliseconds patience) {
  const auto until = Clock::now() + patience;
  while (true) {
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    // ECHILD means that the process is no longer ours to wait for, which counts as gone. A result
    // of 0 means that it still runs.
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    // Tested after waitpid, so even a patience of zero looks once.
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// X errors are asynchronous and Xlib's default handler ends the process.
// Windows of other clients may vanish between two requests, so the look-ups
// run inside a trap that only records errors. Process-wide, like Xlib's
// handler itself; the previous handler comes back afterwards.
int g_trapped_error = 0;
int record_error(Display*, XErrorEvent* event) {
  g_trapped_error = event->error_code;
  return 0;
}

// Redirects X errors to g_trapped_error for the length of a scope. To learn whether a request
// failed, call XSync inside the scope and then read the variable. Traps share that one variable,
// and a new trap resets it, so it must be read before another is opened.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display) {
    // Lets errors of earlier requests arrive while the previous handler is still in place, so they
    // are not blamed on this scope.
    XSync(display_, False);
    g_trapped_error = 0;
    previous_ = XSetErrorHandler(record_error);
  }
  ~ErrorTrap() {
    // Collects the errors of this scope's own requests before the handler changes back; a late one
    // would otherwise reach the default handler and end the process.
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

 private:
  Display* display_;
  int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // Latin-1 bytes equal their code points, so two UTF-8 bytes suffice: 0xE9 becomes 0xC3 0xA9.
      out.push_back(static_cast<char>(0xc0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }
  return out;
}

// ---- PNG without a compression library: stored deflate blocks ----

uint32_t crc32(const unsigned char* data, std::size_t size, uint32_t crc = 0) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      // Entry n is the CRC of the single byte n, worked out bit by bit with the reflected
      // polynomial that PNG uses. The table is built once, on the first call.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // Inverted on entry and again on return, so a result can be passed back as `crc` to continue
  // over more data; 0 starts a new sum.
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

void put_u32(std::string& out, uint32_t v) {
  // PNG and the zlib trailer both want the high byte first: 0x01020304 is written as 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  // The length covers the data alone, while the CRC covers type and data. An empty IEND thus has
  // length 0 and a CRC over its four letters.
  put_u32(out, static_cast<uint32_t>(data.size()));
  std::string body(type);
  body.append(data);
  out.append(body);
  put_u32(out, crc32(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
}

std::string zlib_stored(std::string_view raw) {
  std::string out("\x78\x01", 2);
  std::size_t offset = 0;
  // A do-while, so that empty input still produces the one final block which the format requires.
  do {
    // A stored block has a 16-bit length. 70000 bytes become a block of 65535 marked 0 and a last
    // one of 4465 marked 1.
    const std::size_t n = std::min<std::size_t>(raw.size() - offset, 65535);
    const bool last = offset + n == raw.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<char>(n & 0xff));
    out.push_back(static_cast<char>(n >> 8));
    // The length is repeated with its bits inverted, which a decoder checks before it copies the
    // block.
    out.push_back(static_cast<char>(~n & 0xff));
    out.push_back(static_cast<char>((~n >> 8) & 0xff));
    out.append(raw.substr(offset, n));
    offset += n;
  } while (offset < raw.size());
  // Adler-32 of the uncompressed bytes. Reducing at every step keeps both sums below 65521, so
  // they fit the 16-bit halves of the trailer.
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put_u32(out, (b << 16) | a);
  return out;
}

bool write_binary(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushed before the state is tested, so a full disk shows up here; a file that could not be
  // opened also gives false.
  return static_cast<bool>(out.flush());
}

// The pixels of an area of the screen, read from its root window.
Screenshot read_area(Display* d, Window root, int left, int top, unsigned width, unsigned height) {
  Screenshot shot;
  // The area must lie within the screen, otherwise the server answers with an error. Callers
  // therefore clip first and hold an ErrorTrap; a failure yields an empty shot.
  XImage* image = XGetImage(d, root, left, top, width, height, AllPlanes, ZPixmap);
  if (!image) return shot;
  // One channel of a pixel value, scaled to 8 bits whatever its mask.
  auto channel = [](unsigned long pixel, unsigned long mask) -> uint8_t {
    if (!mask) return 0;
    // For mask 0xff0000 the shift is 16 and the maximum 255, so values pass unchanged. For 0xf800
    // the maximum is 31, so 31 becomes 255 and 16 becomes 131.
    const int shift = __builtin_ctzl(mask);
    const unsigned long max = mask >> shift;
    return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
  };
  shot.width = width;
  shot.height = height;
  shot.rgb.reserve(shot.pixel_count() * 3);
  for (unsigned y = 0; y < shot.height; ++y)
    for (unsigned x = 0; x < shot.width; ++x) {
      const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
      shot.rgb.push_back(channel(pixel, image->red_mask));
      shot.rgb.push_back(channel(pixel, image->green_mask));
      shot.rgb.push_back(channel(pixel, image->blue_mask));
    }
  XDestroyImage(image);
  return shot;
}

}  // namespace

// ---- screenshots ----

Rgb Screenshot::at(unsigned x, unsigned y) const {
  // Three bytes per pixel, row by row: at width 1280, pixel (2, 1) starts at byte 3846. Nothing
  // checks the range, so x and y must lie inside the shot.
  const std::size_t i = (std::size_t{y} * width + x) * 3;
  return Rgb{rgb[i], rgb[i + 1], rgb[i + 2]};
}

bool Screenshot::save_png(const std::filesystem::path& file) const {
  std::string raw;
  raw.reserve((std::size_t{width} * 3 + 1) * height);
  for (unsigned y = 0; y < height; ++y) {
    // Each row of PNG data starts with a filter byte, hence the extra byte per row in the
    // reservation above.
    raw.push_back(0);  // filter: none
    raw.append(reinterpret_cast<const char*>(rgb.data()) + std::size_t{y} * width * 3, std::size_t{width} * 3);
  }
  std::string header;
  put_u32(header, width);
  put_u32(header, height);
  // The explicit length is needed because the literal contains zero bytes. With the two sizes it
  // makes up the 13 bytes of an IHDR.
  header.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", zlib_stored(raw));
  put_chunk(png, "IEND", "");
  return write_binary(file, png);
}

bool Screenshot::save_ppm(const std::filesystem::path& file) const {
  std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  // Binary PPM has the same layout as `rgb`, so the buffer goes out as it is.
  ppm.append(reinterpret_cast<const char*>(rgb.data()), rgb.size());
  return write_binary(file, ppm);
}

std::optional<Screenshot> screenshot_of_screen(const std::string& name) {
  // Uses a connection of its own and the cookie found through the process's environment, so it
  // also works without an XvfbDisplay object.
  Display* d = XOpenDisplay(name.c_str());
  if (!d) return std::nullopt;
  std::optional<Screenshot> shot;
  {
    // The inner scope ends the trap before XCloseDisplay, because its destructor still talks to
    // the server.
    ErrorTrap trap(d);
    const int screen = DefaultScreen(d);
    shot = read_area(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(DisplayWidth(d, screen)),
                     static_cast<unsigned>(DisplayHeight(d, screen)));
  }
  XCloseDisplay(d);
  // An empty shot means that the read failed, and it is reported in the same way as a display that
  // could not be opened.
  if (shot->pixel_count() == 0) return std::nullopt;
  return shot;
}

std::size_t count_near(const Screenshot& shot, Rgb colour, int tolerance) {
  // Each channel is compared by itself, as int so that the difference cannot wrap: with tolerance
  // 2 a wanted 100 accepts 98 to 102.
  auto near = [tolerance](uint8_t a, uint8_t b) { return std::abs(int{a} - int{b}) <= tolerance; };
  std::size_t count = 0;
  for (std::size_t i = 0; i + 2 < shot.rgb.size(); i += 3)
    if (near(shot.rgb[i], colour.r) && near(shot.rgb[i + 1], colour.g) && near(shot.rgb[i + 2], colour.b)) ++count;
  return count;
}

// ---- the connection of the test ----

struct XvfbDisplay::Connection {
  Display* display = nullptr;
  Window root = 0;
  Atom net_wm_name = 0, utf8_string = 0, wm_protocols = 0, wm_delete_window = 0;

  ~Connection() {
    // `display` is still null when the start failed before a connection was made.
    if (display) XCloseDisplay(display);
  }

  std::string title_of(Window w) {
    // Prefers the UTF-8 title; a window without one falls back to the older WM_NAME, and one with
    // neither has an empty title.
    if (auto name = text_property(w, net_wm_name, utf8_string)) return *name;
    return text_property(w, XA_WM_NAME, AnyPropertyType).value_or("");
  }

  std::optional<std::string> text_property(Window w, Atom property, Atom wanted) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The 4096 counts 32-bit units, so up to 16384 bytes are read and a longer text is cut there.
    // An absent property leaves `data` null.
    if (XGetWindowProperty(display, w, property, 0, 4096, False, wanted, &type, &format, &items, &after, &data) !=
            Success ||
        !data)
      return std::nullopt;
    std::string text;
    if (format == 8) text.assign(reinterpret_cast<const char*>(data), items);
    XFree(data);
    // Tested after XFree, so that a property of another format does not leak its buffer.
    if (format != 8) return std::nullopt;
    // Only the STRING type is defined as Latin-1; other types are passed on as they are.
    return type == XA_STRING ? latin1_to_utf8(text) : text;
  }

  std::optional<XWindow> describe(Window w) {
    XWindowAttributes attributes{};
    // A window counts only while it and its ancestors are mapped. The call fails for one that has
    // vanished, so callers must hold an ErrorTrap.
    if (!XGetWindowAttributes(display, w, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
    XWindow out;
    out.id = w;
    out.width = static_cast<unsigned>(attributes.width);
    out.height = static_cast<unsigned>(attributes.height);
    Window child = 0;
    // Positions in the attributes are relative to the parent; this gives the place of the window's
    // own corner on the screen, inside any border.
    if (!XTranslateCoordinates(display, w, root, 0, 0, &out.x, &out.y, &child)) return std::nullopt;
    out.title = title_of(w);
    return out;
  }

  std::vector<XWindow> mapped() {
    ErrorTrap trap(display);
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<XWindow> out;
    // Looks at direct children of the root only. No window manager is started here that would wrap
    // windows in frames.
    if (!XQueryTree(display, root, &root_return, &parent, &children, &count)) return out;
    for (unsigned i = 0; i < count; ++i)
      if (auto window = describe(children[i])) out.push_back(std::move(*window));
    if (children) XFree(children);
    return out;
  }

  // Discards the queued events; true when there were any.
  bool drain() {
    bool any = false;
    XEvent event;
    // XPending also sends out buffered requests and reads from the socket, but does not block.
    while (XPending(display) > 0) {
      XNextEvent(display, &event);
      any = true;
    }
    return any;
  }

  // Sleeps until the server sends something or `limit` passes.
  void await_event(std::chrono::milliseconds limit) {
    // poll sees the socket only and not events that Xlib has already queued, which is why wait()
    // drains the queue first.
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(std::max<long>(0, limit.count())));
  }

  // Polls `found` on every event from the server (the root window reports
  // each map and unmap of a top-level window), and every few milliseconds
  // for changes that send none to this client (a title set after the map).
  template <typename Found>
  bool wait(std::chrono::milliseconds timeout, Found found) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
      // Tried before the deadline is looked at, so a timeout of zero still makes one attempt.
      if (found()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      // An event read during the look-up may stand for a change it missed.
      if (drain()) continue;
      // At most 10 ms, so changes that send no event are noticed soon; an event ends the sleep
      // earlier.
      await_event(std::min(left, std::chrono::milliseconds(10)));
      drain();
    }
  }
};

// ---- the server ----

XvfbDisplay::XvfbDisplay() {
  try {
    start_server();
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so a server that was
    // already forked has to be stopped here.
    stop_server();
    throw;
  }
}

XvfbDisplay::~XvfbDisplay() { stop_server(); }

void XvfbDisplay::start_server() {
  std::array<unsigned char, 16> cookie{};
  if (RAND_bytes(cookie.data(), static_cast<int>(cookie.size())) != 1)
    throw std::runtime_error("Xvfb: no random bytes for the authorization cookie");
  xauthority_ = scratch_ / "Xauthority";
  server_log_ = scratch_ / "xvfb.log";
  write_xauthority(xauthority_, cookie);

  const std::string program = find_program("Xvfb");
  if (program.empty()) throw std::runtime_error("Xvfb: no Xvfb program on PATH (is the xvfb package installed?)");
  // -displayfd lets the server choose a free display number itself, so tests running side by side
  // do not compete for one.
  std::vector<std::string> args = {
      "Xvfb", "-displayfd", std::to_string(kDisplayFd), "-screen", "0", "1280x800x24", "-nolisten",
      "tcp",  "-auth",      xauthority_.string()};
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must stay unchanged until exec.
  // Everything that allocates is done before the fork.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  // Both ends close on exec, so other programs started by the test do not hold the pipe open; the
  // server gets its copy explicitly.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("Xvfb: pipe failed");
  const pid_t parent = ::getpid();
  // fork rather than posix_spawn for the parent-death signal: when the
  // test process dies without running the destructor, the server goes too,
  // and with it every window program still connected to it. Only
  // async-signal-safe calls between fork and exec.
  pid_ = ::fork();
  if (pid_ == 0) {
    // A signal mask or handler of the test's thread must not keep the
    // server from stopping.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGTERM, SIG_DFL);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before the death signal was set up, that signal will not come. A changed
    // parent shows this, and the child leaves.
    if (::getppid() != parent) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = ::open(server_log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Copies made by dup2 do not inherit close-on-exec, so these three stay open in the server
    // while `in` and `out` close.
    if (in < 0 || out < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
        ::dup2(out, STDERR_FILENO) < 0)
      ::_exit(127);
    // dup2 onto the same number does nothing and would leave close-on-exec set, so when the pipe
    // already sits on descriptor 3 only the flag is cleared.
    const bool fd_ready = pipe_fds[1] == kDisplayFd ? ::fcntl(kDisplayFd, F_SETFD, 0) == 0
                                                    : ::dup2(pipe_fds[1], kDisplayFd) == kDisplayFd;
    if (!fd_ready) ::_exit(127);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  if (pid_ < 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error(std::string("Xvfb: fork failed: ") + std::strerror(errno));
  }

  // The server writes "N\n" once it listens; end of file means it died.
  const auto deadline = Clock::now() + kStartPatience;
  std::string number;
  // The number may arrive in pieces, so reading goes on until the newline.
  while (number.empty() || number.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd fd{pipe_fds[0], POLLIN, 0};
    // When no time is left, poll is skipped and 0 stands for its timeout; a negative argument
    // would make it wait without limit.
    const int ready = left.count() <= 0 ? 0 : ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ::close(pipe_fds[0]);
      throw failure("no display number within 20 s", server_log_);
    }
    char buffer[32];
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file can be seen only because the parent closed its own write end after the fork.
    if (n <= 0) {
      ::close(pipe_fds[0]);
      throw failure("the server ended before it was ready", server_log_);
    }
    number.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  // "7\n" becomes display ":7".
  number.pop_back();
  name_ = ":" + number;

  // Connect with the cookie itself rather than through XAUTHORITY, which
  // belongs to the test's environment.
  connection_ = std::make_unique<Connection>();
  XSetAuthorization(const_cast<char*>(kCookieName.data()), static_cast<int>(kCookieName.size()),
                    reinterpret_cast<char*>(cookie.data()), static_cast<int>(cookie.size()));
  // Tried again every 20 ms until the shared deadline, in case the server does not accept
  // connections at once.
  while (!(connection_->display = XOpenDisplay(name_.c_str()))) {
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The setting is global to Xlib, so it is cleared again and later connections look up their
  // cookie in the usual way.
  XSetAuthorization(nullptr, 0, nullptr, 0);
  if (!connection_->display) throw failure("display " + name_ + " accepts no connection", server_log_);

  Display* d = connection_->display;
  connection_->root = DefaultRootWindow(d);
  // False creates an atom that does not exist yet, so these are valid before any client has used
  // the names.
  connection_->net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  connection_->utf8_string = XInternAtom(d, "UTF8_STRING", False);
  connection_->wm_protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  connection_->wm_delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
  // Every map, unmap and configure of a top-level window becomes an event.
  XSelectInput(d, connection_->root, SubstructureNotifyMask);
  // Returns once the server has handled the event selection, so windows mapped from now on are
  // reported.
  XSync(d, False);
}

void XvfbDisplay::stop_server() {
  connection_.reset();
  // Makes a second call harmless, and keeps kill from being called with 0 or -1, which would
  // address whole groups of processes.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // SIGKILL cannot be ignored, so the waitpid after it needs no time limit.
  if (!reaped(pid_, kStopPatience)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

void XvfbDisplay::export_to(EnvOverride& env) const {
  // Without WAYLAND_DISPLAY, toolkits that prefer Wayland do not open their windows on the desktop
  // of whoever runs the test.
  env.set("DISPLAY", name_).set("XAUTHORITY", xauthority_.string()).unset("WAYLAND_DISPLAY");
}

std::vector<XWindow> XvfbDisplay::mapped_windows() { return connection_->mapped(); }

std::vector<std::string> XvfbDisplay::mapped_window_titles() {
  std::vector<std::string> titles;
  for (auto& window : connection_->mapped()) titles.push_back(std::move(window.title));
  return titles;
}

// The title must match exactly. The window is returned as it was at that look, so its position can
// be out of date later.
std::optional<XWindow> XvfbDisplay::wait_for_window(std::string_view title, std::chrono::milliseconds timeout) {
  std::optional<XWindow> result;
  connection_->wait(timeout, [&] {
    for (auto& window : connection_->mapped())
      if (window.title == title) {
        result = std::move(window);
        return true;
      }
    return false;
  });
  return result;
}

bool XvfbDisplay::wait_for_window_gone(std::string_view title, std::chrono::milliseconds timeout) {
  // Also true at once when no such window was ever there, so a test should have seen the window
  // first.
  return connection_->wait(timeout, [&] {
    auto windows = connection_->mapped();
    return std::none_of(windows.begin(), windows.end(), [&](const XWindow& w) { return w.title == title; });
  });
}

Screenshot XvfbDisplay::screenshot(const XWindow& window) {
  Display* d = connection_->display;
  Screenshot shot;
  ErrorTrap trap(d);
  // The window as it is now: it may have moved or changed size since it
  // was found.
  const auto now = connection_->describe(window.id);
  if (!now) return shot;
  const int screen_w = DisplayWidth(d, DefaultScreen(d));
  const int screen_h = DisplayHeight(d, DefaultScreen(d));
  // Clipped to the screen: a window at x = -10 and 100 wide gives a shot 90 wide, whose first
  // column is the window's column 10.
  const int x0 = std::max(now->x, 0), y0 = std::max(now->y, 0);
  const int x1 = std::min(now->x + static_cast<int>(now->width), screen_w);
  const int y1 = std::min(now->y + static_cast<int>(now->height), screen_h);
  if (x1 <= x0 || y1 <= y0) return shot;

  // Read from the root, so another window lying on top shows up in the shot as it would on the
  // screen.
  return read_area(d, connection_->root, x0, y0, static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0));
}

Screenshot XvfbDisplay::wait_for_colour(const XWindow& window, Rgb colour, double fraction,
                                        std::chrono::milliseconds timeout, int tolerance) {
  Screenshot shot;
  connection_->wait(timeout, [&] {
    shot = screenshot(window);
    // A vanished window gives an empty shot, for which 0 >= 0 would pass without the first test.
    // With fraction 0.5 and 200 pixels, 100 must match.
    return shot.pixel_count() > 0 && static_cast<double>(count_near(shot, colour, tolerance)) >=
                                         fraction * static_cast<double>(shot.pixel_count());
  });
  // The last shot comes back on a timeout as well, so the caller has to check the colour itself; a
  // failing test can save what was there.
  return shot;
}

std::optional<Screenshot> XvfbDisplay::wait_for_still(const XWindow& window, std::chrono::milliseconds timeout,
                                                      std::chrono::milliseconds hold) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  Screenshot last = screenshot(window);
  // The time of the last change seen. With a hold of 200 ms and a change noticed at 300 ms, the
  // shot is returned at the first look from 500 ms on.
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Screenshot now = screenshot(window);
    // Two empty shots are equal too, so a window that stays away for `hold` yields an empty shot
    // and not nullopt.
    if (now.rgb != last.rgb) {
      since = std::chrono::steady_clock::now();
      last = std::move(now);
    } else if (std::chrono::steady_clock::now() - since >= hold) {
      return now;
    }
  }
  return std::nullopt;
}

bool XvfbDisplay::request_close(const XWindow& window) {
  Display* d = connection_->display;
  ErrorTrap trap(d);
  Atom* protocols = nullptr;
  int count = 0;
  if (!XGetWMProtocols(d, window.id, &protocols, &count)) return false;
  const bool takes_delete = std::find(protocols, protocols + count, connection_->wm_delete_window) != protocols + count;
  XFree(protocols);
  // A window that does not offer WM_DELETE_WINDOW gets no message, as it would have no way to
  // understand it.
  if (!takes_delete) return false;

  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window.id;
  event.xclient.message_type = connection_->wm_protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(connection_->wm_delete_window);
  event.xclient.data.l[1] = CurrentTime;
  // No event mask: the event goes to the client that created the window.
  const bool sent = XSendEvent(d, window.id, False, NoEventMask, &event) != 0;
  XSync(d, False);
  // XSync has brought back any error by now, such as one for a vanished window. True means that
  // the request was sent; whether the window closes is for wait_for_window_gone to tell.
  return sent && g_trapped_error == 0;
}

void XvfbDisplay::press_keys(const XWindow& window, const std::vector<std::string>& keys) {
  Display* d = connection_->display;
  ErrorTrap trap(d);
  // The pointer rests inside the window and the window has the input focus,
  // as after the user clicked into it.
  XTestFakeMotionEvent(d, -1, window.x + static_cast<int>(window.width) / 2, window.y + 4, CurrentTime);
  // Set by hand, since no window manager runs here to hand out the focus.
  XSetInputFocus(d, window.id, RevertToParent, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const std::string& key : keys) {
    // "shift+Tab": the key with Shift held.
    const bool shifted = key.starts_with("shift+");
    // "shift+" is six characters long, so "shift+Tab" leaves "Tab".
    const std::string name = shifted ? key.substr(6) : key;
    const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(name.c_str()));
    const KeyCode shift = XKeysymToKeycode(d, XStringToKeysym("Shift_L"));
    // A name that Xlib does not know, or one without a key on this keyboard, is skipped silently
    // and the rest still go out.
    if (code == 0 || (shifted && shift == 0)) continue;
    if (shifted) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    // The key code is that of the physical key, so "A" alone types a small a; "shift+a" gives the
    // capital.
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    // Shift is released after the key, and has to be, or it would stay down for the keys that
    // follow.
    if (shifted) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XSync(d, False);
    // Each key is handled before the next: focus moves run a frame later.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
}

bool XvfbDisplay::resize(const XWindow& window, unsigned width, unsigned height) {
  Display* d = connection_->display;
  ErrorTrap trap(d);
  XResizeWindow(d, window.id, width, height);
  XSync(d, False);
  // True means that the server accepted the request. The client may lay out and draw later, so use
  // wait_for_geometry before relying on the size.
  return g_trapped_error == 0;
}

std::optional<XWindow> XvfbDisplay::wait_for_geometry(const XWindow& window, unsigned width, unsigned height,
                                                      std::chrono::milliseconds timeout) {
  std::optional<XWindow> result;
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (auto& mapped : connection_->mapped())
      if (mapped.id == window.id) result = std::move(mapped);
    if (result && result->width == width && result->height == height) return result;
    if (std::chrono::steady_clock::now() >= until) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace morva::testing
