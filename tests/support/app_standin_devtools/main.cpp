// The app stand-in's DevTools side (tests/support/app_standin/ starts it
// when the app is started with --remote-debugging-port): Debian's Chromium
// showing one window of the fixture site (tests/support/theme_site/) as the
// app's renderer, with the DevTools front serving it on 127.0.0.1 at the
// app's port, as the app's own endpoint is served.
//
//   morva_app_standin_devtools <port> <page> <folder>
//
// <page> is the site's page with its query ("app.html?appVersion=26.715.3");
// <folder> takes Chromium's profile. The window has loaded before the port
// listens. It ends, the browser with it, on SIGTERM, which the kernel sends
// when the stand-in that started it goes.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/built_paths.hpp"
#include "tests/support/chromium.hpp"
#include "tests/support/devtools_front.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/peer_sanitizer_options.hpp"

namespace fs = std::filesystem;
using morva::testing::LoopbackResource;

namespace {

std::string content_type(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  // Dynamic import takes a module only with a script type.
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".webm") return "video/webm";
  return "application/octet-stream";
}

// Every file of the site under its relative path.
void serve_site(morva::testing::LoopbackServer& server, const fs::path& site) {
  for (const auto& entry : fs::recursive_directory_iterator(site)) {
    if (!entry.is_regular_file()) continue;
    LoopbackResource file = LoopbackResource::from_file(entry.path());
    file.headers.emplace_back("Content-Type", content_type(entry.path()));
    server.route("/" + fs::relative(entry.path(), site).generic_string(), file);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: morva_app_standin_devtools <port> <page> <folder>\n");
    return 2;
  }
  // SIGTERM is taken by sigwait below, never by a handler: blocked before any
  // thread starts, so every thread inherits the mask.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGINT);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 0;
  const auto port = static_cast<uint16_t>(std::stoi(argv[1]));
  const fs::path folder = argv[3];
  try {
    morva::testing::LoopbackServer server(folder / "site");
    serve_site(server, morva::testing::built::theme_site);
    auto chromium = std::make_unique<morva::testing::Chromium>(folder / "chromium");
    chromium->open_window(server.http_url(std::string("/") + argv[2]));
    auto front = std::make_unique<morva::testing::DevToolsFront>(chromium->port(), port);
    int signal = 0;
    sigwait(&term, &signal);
    // The port goes first: once nothing listens, the app has quit.
    front.reset();
    chromium.reset();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "morva_app_standin_devtools: %s\n", e.what());
    return 1;
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return 0;
}
