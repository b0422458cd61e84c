#pragma once
// Test support: crash injection into installs with real processes. An
// install runs once in the crash driver (tests/support/install_crash_driver/)
// to list the crash points it passes; then, for each pass, a fresh copy of
// the same install dies there and a fresh process runs the start-up
// recovery, after which the machine must hold one whole copy of the app,
// no journal, and a self-update switch that matches what is installed.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "tests/support/powershell_standin/standin.hpp"
#include "tests/support/scratch.hpp"

namespace morva::testing {

enum class CrashRoute { Portable, Msix };

struct CrashRunReport {
  size_t points = 0;  // crash points passed by one install, each pass counted
  size_t runs = 0;
  size_t consistent = 0;
  size_t lost = 0;                    // runs after which no whole copy of the app was left
  std::vector<std::string> failures;  // one line per inconsistent run
};

class InstallCrashRig {
 public:
  explicit InstallCrashRig(CrashRoute route);

  // Every crash point of the install, in the order passed ("name#n").
  std::vector<std::string> trace();
  // One crash at `point` and the recovery after it; a failure line, or none.
  std::optional<std::string> crash_and_recover(const std::string& point);
  // Every point of the trace, `rounds` times over; with shards, only the
  // points whose place in the trace is `shard` modulo `shards`.
  CrashRunReport run_all(size_t rounds = 1, size_t shard = 0, size_t shards = 1);

 private:
  using Tree = std::map<std::string, std::string>;
  void reset();
  int run_driver(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env);
  Tree root_tree() const;
  std::optional<std::string> switch_value() const;
  bool deployed() const;

  CrashRoute route_;
  IsolatedHome home_;
  PowerShellStandin powershell_{home_.root() / "powershell"};
  std::filesystem::path root_ = home_.root() / "Apps" / "Morva";
  std::filesystem::path package_ = home_.root() / "package.msix";
  std::filesystem::path scenario_ = home_.root() / "scenario.json";
  std::filesystem::path log_ = home_.root() / "launches.jsonl";
  Tree old_tree_, new_tree_;
};

}  // namespace morva::testing
