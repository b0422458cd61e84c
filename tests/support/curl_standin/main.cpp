// A stand-in for curl.exe in tests, for the answers that only curl on
// Windows gives (Schannel's revocation failure, an old curl refusing an
// option). The engine finds it where it looks for the system's curl,
// "System32\curl.exe" under SystemRoot; everything it can test against the
// real curl it tests against the real curl.
//
// It answers from the scenario file named by MORVA_CURL_SCENARIO, a JSON
// object { "runs": [<answer>, ...] }: one answer per run in turn, the last
// one repeating. An answer (every member optional):
//
//   "stdout", "stderr"   texts written to standard output and error
//   "exitCode"           the exit code (0)
//   "writeOutput"        this text is written to the file named after "-o"
//   "sleepMs"            sleep this long before exiting
//
// Every run is recorded first, as one JSON line {"args": [...]} appended to
// "received.jsonl" in the scenario's folder. A run given "@-" as an
// argument reads its standard input to the end first, as curl does, and
// the record holds it too: {"args": [...], "stdin": "..."}.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "tests/support/peer_sanitizer_options.hpp"

namespace fs = std::filesystem;
namespace json = morva::json;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Appends the record and answers how many runs came before.
size_t record_run(const fs::path& folder, const std::vector<std::string>& args, const std::string* input) {
  const fs::path path = folder / "received.jsonl";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  flock(fd, LOCK_EX);
  size_t earlier = 0;
  std::istringstream lines(read_text(path));
  for (std::string line; std::getline(lines, line);) earlier += !line.empty();
  json::Json record = json::Json::object();
  record["args"] = args;
  if (input) record["stdin"] = *input;
  const std::string line = json::compact(record) + "\n";
  (void)!write(fd, line.data(), line.size());
  flock(fd, LOCK_UN);
  close(fd);
  return earlier;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const char* scenario_env = std::getenv("MORVA_CURL_SCENARIO");
  if (!scenario_env) {
    std::cerr << "curl stand-in: MORVA_CURL_SCENARIO is not set\n";
    return 2;
  }
  const fs::path scenario_path(scenario_env);
  std::string input;
  const bool reads_input = std::find(args.begin(), args.end(), "@-") != args.end();
  if (reads_input) {
    std::stringstream in;
    in << std::cin.rdbuf();
    input = in.str();
  }
  const size_t earlier = record_run(scenario_path.parent_path(), args, reads_input ? &input : nullptr);

  const auto scenario = json::parse(read_text(scenario_path));
  if (!scenario || !scenario->contains("runs") || !(*scenario)["runs"].is_array() || (*scenario)["runs"].empty()) {
    std::cerr << "curl stand-in: the scenario has no runs\n";
    return 2;
  }
  const json::Json& runs = (*scenario)["runs"];
  const json::Json& answer = runs[std::min(earlier, runs.size() - 1)];

  if (answer.contains("writeOutput")) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == "-o") std::ofstream(args[i + 1], std::ios::binary) << answer["writeOutput"].get<std::string>();
  }
  std::cout << answer.value("stdout", "") << std::flush;
  std::cerr << answer.value("stderr", "") << std::flush;
  if (const uint64_t ms = answer.value("sleepMs", uint64_t{0}))
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return answer.value("exitCode", 0);
}
