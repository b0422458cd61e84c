/*
 * Starts programs with their output in a log file, waits for them, and turns the trace such a run
 * leaves into numbered crash points. Starting and waiting are separate so that a caller can act on
 * the pid in between; run_program joins the two. Failure to start is reported by value, not by
 * exception.
 */
#include "tests/support/crash_runs.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "tests/support/scratch.hpp"

namespace morva::testing {

namespace fs = std::filesystem;

// A trace of a, b, a gives "a#1", "b#1", "a#2", the "name#n" form that selects a single pass.
std::vector<std::string> numbered_points(const fs::path& trace_file) {
  std::map<std::string, int> seen;
  std::vector<std::string> points;
  std::istringstream lines(fs::exists(trace_file) ? read_file(trace_file) : std::string());
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) points.push_back(fmt::format("{}#{}", line, ++seen[line]));
  return points;
}

pid_t spawn_program(std::vector<std::string> argv_text, const EnvPairs& env, const fs::path& log, bool append) {
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    // The "=" must follow the name directly, so overriding PATH leaves PATH_EXTRA alone.
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const auto& pair) {
      return text.starts_with(pair.first) && text.size() > pair.first.size() && text[pair.first.size()] == '=';
    });
    if (!replaced) env_text.emplace_back(text);
  }
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  // These pointers borrow from argv_text and env_text, which must not change until the spawn is
  // done.
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0600);
  // Runs after the open, so standard error shares the log's file offset with standard output.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself; errno is not consulted.
  return spawned == 0 ? pid : -1;
}

int wait_program(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_program(std::vector<std::string> argv, const EnvPairs& env, const fs::path& log, bool append) {
  const pid_t pid = spawn_program(std::move(argv), env, log, append);
  // A program that itself exits with 127 looks the same as one that could not be started.
  return pid < 0 ? 127 : wait_program(pid);
}

}  // namespace morva::testing
