#pragma once
// Test side of the PowerShell stand-in (see main.cpp in this folder for the
// scenario format): points the engine's runner at the stand-in, writes the
// scenario and reads back what the stand-in received.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/scratch.hpp"

namespace morva::testing {

class PowerShellStandin {
 public:
  struct Received {
    std::string script;  // the name from its "# morva-script:" line
    std::string text;    // the whole script as it arrived
    std::vector<std::string> args;
  };

  // Scenario and records live in `folder`.
  explicit PowerShellStandin(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    scenario_["scripts"] = json::Json::object();
    save();
    env_.set("MORVA_POWERSHELL", built::powershell_standin)
        .set("MORVA_POWERSHELL_SCENARIO", (folder_ / "scenario.json").string());
  }

  // The answer to every run of `script`, or one answer per run in turn.
  PowerShellStandin& answer(std::string_view script, json::Json answer) {
    scenario_["scripts"][std::string(script)] = std::move(answer);
    save();
    return *this;
  }

  std::vector<Received> received() const {
    std::vector<Received> out;
    std::istringstream lines(read_file(folder_ / "received.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      const auto record = json::parse(line);
      if (!record) continue;
      out.push_back({(*record)["script"].get<std::string>(), (*record)["text"].get<std::string>(),
                     (*record)["args"].get<std::vector<std::string>>()});
    }
    return out;
  }

  const std::filesystem::path& folder() const { return folder_; }

 private:
  void save() { write_file(folder_ / "scenario.json", json::compact(scenario_)); }

  std::filesystem::path folder_;
  json::Json scenario_ = json::Json::object();
  EnvOverride env_;
};

}  // namespace morva::testing
