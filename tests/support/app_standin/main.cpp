// A stand-in for the managed app's entry executable in tests. Tests copy it
// into an install folder (or pack it into a package) as Morva.exe.
//
// On start it appends one JSON line {"pid", "exe", "args", "env"} to the file
// named by MORVA_APP_STANDIN_LOG (when set), so tests can see exactly how it
// was launched. What it does next comes from "standin.json" beside its own
// image (every member optional):
//
//   "exitCode"    exit at once with this code
//   "ignoreTerm"  ignore SIGTERM (a polite close request)
//
// Otherwise it runs until a signal ends it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/json.hpp"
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
  while (true) pause();
}
