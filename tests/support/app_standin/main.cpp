// A stand-in for the managed app's entry executable in tests. Tests copy it
// into an install folder (or pack it into a package) as Morva.exe.
//
// On start it appends one JSON line {"pid", "exe", "args", "env"} to the file
// named by MORVA_APP_STANDIN_LOG (when set), so tests can see exactly how it
// was launched. What it does next comes from "standin.json" beside its own
// image (every member optional):
//
//   "exitCode"      exit at once with this code
//   "ignoreTerm"    ignore SIGTERM (a polite close request)
//   "devtoolsPage"  the fixture site's page, with its query, that its window
//                   shows in DevTools mode
//
// Otherwise it runs until a signal ends it. Started with
// --remote-debugging-port=N and a "devtoolsPage" it runs in DevTools mode
// (suites that only read the port from the launch log start no browser, and
// need not hold the port's lock): it stays the parent of
// its DevTools side (tests/support/app_standin_devtools/), Debian's Chromium
// showing the page behind the DevTools front on 127.0.0.1:N, which ends,
// browser and all, when the stand-in goes (a parent-death signal); a polite
// close (SIGTERM) ends that side first and waits for it, so that the port is
// free once the stand-in is gone, as the app's own is. Started plainly it
// opens no endpoint.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/peer_sanitizer_options.hpp"

extern char** environ;

namespace fs = std::filesystem;
namespace json = morva::json;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void record_launch(int argc, char** argv, const fs::path& image) {
  const char* log = std::getenv("MORVA_APP_STANDIN_LOG");
  if (!log) return;
  json::Json record = json::Json::object();
  record["pid"] = getpid();
  record["exe"] = image.string();
  record["args"] = json::Json::array();
  for (int i = 1; i < argc; ++i) record["args"].push_back(argv[i]);
  record["env"] = json::Json::object();
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    const size_t eq = text.find('=');
    if (eq != std::string::npos) record["env"][text.substr(0, eq)] = text.substr(eq + 1);
  }
  const std::string line = record.dump(-1, ' ', false, json::Json::error_handler_t::replace) + "\n";
  const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  flock(fd, LOCK_EX);
  (void)!write(fd, line.data(), line.size());
  flock(fd, LOCK_UN);
  close(fd);
}

// The port of a "--remote-debugging-port=N" argument.
std::optional<std::string> debugging_port(int argc, char** argv) {
  constexpr std::string_view flag = "--remote-debugging-port=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with(flag) && arg.size() > flag.size()) return std::string(arg.substr(flag.size()));
  }
  return std::nullopt;
}

// Starts the DevTools side as a child that gets SIGTERM once this process is
// gone, with a profile folder of its own under the temporary folder; its pid.
pid_t start_devtools(const std::string& port, const std::string& page) {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path folder = fs::path(tmp && *tmp ? tmp : "/tmp") / ("morva-standin-devtools-" + std::to_string(getpid()));
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(0);
  // Not the stand-in's own SIGTERM disposition (ignoreTerm).
  signal(SIGTERM, SIG_DFL);
  const std::string program = morva::testing::built::app_standin_devtools;
  const std::string folder_text = folder.string();
  execl(program.c_str(), program.c_str(), port.c_str(), page.c_str(), folder_text.c_str(), nullptr);
  _exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code ec;
  const fs::path image = fs::read_symlink("/proc/self/exe", ec);
  const auto behaviour = json::parse(read_text(image.parent_path() / "standin.json"));
  const json::Json config = behaviour && behaviour->is_object() ? *behaviour : json::Json::object();
  // Before the record: once a test sees the record, the behaviour holds.
  if (config.value("ignoreTerm", false)) signal(SIGTERM, SIG_IGN);
  record_launch(argc, argv, image);
  // _exit: no exit-time work (sanitizer reports included) delays the exit
  // that the launcher is watching for.
  if (config.contains("exitCode")) _exit(config["exitCode"].get<int>());
  const auto port = debugging_port(argc, argv);
  if (port && config.contains("devtoolsPage")) {
    // As the app's own port dies with it: a polite close ends the DevTools
    // side first, so that once this process is gone nothing listens.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    const bool polite = !config.value("ignoreTerm", false);
    if (polite) sigprocmask(SIG_BLOCK, &term, nullptr);
    const pid_t devtools = start_devtools(*port, config["devtoolsPage"].get<std::string>());
    if (polite && devtools > 0) {
      int signal = 0;
      sigwait(&term, &signal);
      kill(devtools, SIGTERM);
      waitpid(devtools, nullptr, 0);
      _exit(0);
    }
  }
  while (true) pause();
}
