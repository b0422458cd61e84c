#pragma once
// Test side of the curl stand-in (see main.cpp in this folder for the
// scenario format): makes the engine find the stand-in as the system's curl
// (SystemRoot\System32\curl.exe), writes the runs' answers and reads back
// the argument lists the stand-in received.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/scratch.hpp"

namespace morva::testing {

class CurlStandin {
 public:
  explicit CurlStandin(std::filesystem::path folder) : folder_(std::move(folder)) {
    const auto system32 = folder_ / "windows" / "System32";
    std::filesystem::create_directories(system32);
    std::filesystem::create_symlink(built::curl_standin, system32 / "curl.exe");
    runs({json::Json::object()});
    env_.set("SystemRoot", (folder_ / "windows").string())
        .set("MORVA_CURL_SCENARIO", (folder_ / "curl-scenario.json").string());
  }

  // One answer per curl run in turn; the last one repeats.
  CurlStandin& runs(std::vector<json::Json> answers) {
    json::Json scenario = json::Json::object();
    scenario["runs"] = answers;
    write_file(folder_ / "curl-scenario.json", json::compact(scenario));
    return *this;
  }

  // The standard input of each run that read it ("@-"), in turn.
  std::vector<std::string> received_stdin() const {
    std::vector<std::string> out;
    std::istringstream lines(read_file(folder_ / "received.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      const auto record = json::parse(line);
      if (record && record->contains("stdin")) out.push_back((*record)["stdin"].get<std::string>());
    }
    return out;
  }

  // The argument lists of the runs so far.
  std::vector<std::vector<std::string>> received() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(read_file(folder_ / "received.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      const auto record = json::parse(line);
      if (record) out.push_back((*record)["args"].get<std::vector<std::string>>());
    }
    return out;
  }

 private:
  std::filesystem::path folder_;
  EnvOverride env_;
};

}  // namespace morva::testing
