// A stand-in for Windows PowerShell in tests, started by the engine through
// MORVA_POWERSHELL with the same command line as powershell.exe:
//   -NoProfile -NonInteractive -Command <script>
//   -NoProfile -NonInteractive -EncodedCommand <base64 of UTF-16LE script>
//
// It tells the engine's scripts apart by their "# morva-script: <name>"
// line and answers from the scenario file named by
// MORVA_POWERSHELL_SCENARIO, a JSON object:
//
//   { "scripts": { "<name>": <answer> or [<answer>, ...] } }
//
// A list gives one answer per run of that script, in turn; the last one
// repeats. An answer (every member optional):
//
//   "stdout", "stderr"   texts written to standard output and error
//   "stdoutFile"         a path whose content is written to standard output
//                        in place of "stdout" while the file exists (so one
//                        run's "createFiles" can change a later run's answer)
//   "exitCode"           the exit code (0)
//   "deleteFiles"        paths to delete
//   "createFiles"        { path: content } to write
//   "grandchildPidFile"  start a process of its own that sleeps until it is
//                        killed, and write its pid to this path
//   "sleepMs"            sleep this long after writing, before exiting
//   "recoverySignals"    { "create": [<ext>, ...], "delete": [<ext>, ...] }:
//                        play the elevated recovery that a launcher script
//                        starts. The script's "-EncodedCommand <base64>" is
//                        decoded and recorded as a run of its own; each
//                        <ext> ("recovery-started", "recovery-done",
//                        "recovery-timed-out", "restore") names the signal
//                        file that the decoded script assigns to a variable
//                        as a quoted path ending in ".<ext>", which is then
//                        created or deleted.
//
// Relative paths are taken from the scenario's folder. Every run is recorded
// first, as one JSON line {"script", "text", "args"} appended to
// "received.jsonl" in that folder, so tests can see exactly what arrived.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "tests/support/peer_sanitizer_options.hpp"

namespace fs = std::filesystem;
namespace json = morva::json;

namespace {

constexpr std::string_view kMarker = "# morva-script: ";

int fail(const std::string& message) {
  std::cerr << "stand-in: " << message << "\n";
  return 1;
}

std::string base64_decode(std::string_view in) {
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int bits = 0, acc = 0;
  for (char c : in) {
    const int v = value(c);
    if (v < 0) continue;  // padding
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

std::string utf16le_to_utf8(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t unit = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      const char32_t low = static_cast<unsigned char>(bytes[i + 2]) | static_cast<unsigned char>(bytes[i + 3]) << 8;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    morva::text::append_utf8(out, unit);
  }
  return out;
}

std::string script_name(std::string_view script) {
  const size_t at = script.find(kMarker);
  if (at == std::string_view::npos) return {};
  const size_t start = at + kMarker.size();
  const size_t end = script.find_first_of("\r\n", start);
  return std::string(morva::text::trim(script.substr(start, end == std::string_view::npos ? end : end - start)));
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Appends the record and answers how many runs of the script came before.
size_t record_run(const fs::path& folder, const std::string& name, const std::string& text,
                  const std::vector<std::string>& args) {
  const fs::path path = folder / "received.jsonl";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  flock(fd, LOCK_EX);
  size_t earlier = 0;
  std::istringstream lines(read_text(path));
  for (std::string line; std::getline(lines, line);) {
    const auto record = json::parse(line);
    if (record && record->is_object() && record->value("script", "") == name) ++earlier;
  }
  json::Json record = json::Json::object();
  record["script"] = name;
  record["text"] = text;
  record["args"] = args;
  const std::string line = json::compact(record) + "\n";
  (void)!write(fd, line.data(), line.size());
  flock(fd, LOCK_UN);
  close(fd);
  return earlier;
}

fs::path resolve(const fs::path& folder, const std::string& path) {
  const fs::path p(path);
  return p.is_absolute() ? p : folder / p;
}

// The base64 text after "-EncodedCommand " in a script, or "".
std::string encoded_argument(std::string_view script) {
  constexpr std::string_view kSwitch = "-EncodedCommand ";
  const size_t at = script.find(kSwitch);
  if (at == std::string_view::npos) return {};
  size_t end = at + kSwitch.size();
  const auto base64_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
  };
  while (end < script.size() && base64_char(script[end])) ++end;
  return std::string(script.substr(at + kSwitch.size(), end - at - kSwitch.size()));
}

// The values of the single-quoted literals assigned at the start of a line
// ("$Name = '...'"), with doubled quotes undone.
std::vector<std::string> assigned_literals(std::string_view script) {
  std::vector<std::string> out;
  std::istringstream lines{std::string(script)};
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find(" = '");
    if (!line.starts_with("$") || eq == std::string::npos) continue;
    std::string value;
    size_t i = eq + 4;
    for (; i < line.size(); ++i) {
      if (line[i] == '\'') {
        if (i + 1 < line.size() && line[i + 1] == '\'') {
          value += '\'';
          ++i;
          continue;
        }
        break;
      }
      value += line[i];
    }
    if (i < line.size()) out.push_back(std::move(value));
  }
  return out;
}

void play_recovery(const fs::path& folder, const std::string& launcher, const json::Json& signals) {
  const std::string recovery = utf16le_to_utf8(base64_decode(encoded_argument(launcher)));
  record_run(folder, script_name(recovery), recovery, {});
  const std::vector<std::string> literals = assigned_literals(recovery);
  const auto signal_path = [&](const std::string& extension) -> std::optional<fs::path> {
    for (const auto& value : literals)
      if (value.ends_with("." + extension)) return fs::path(value);
    return std::nullopt;
  };
  for (const auto& extension : signals.value("delete", json::Json::array())) {
    std::error_code ec;
    if (const auto path = signal_path(extension.get<std::string>())) fs::remove(*path, ec);
  }
  for (const auto& extension : signals.value("create", json::Json::array())) {
    const std::string ext = extension.get<std::string>();
    const std::string content = ext == "recovery-started" ? "started" : ext == "recovery-done" ? "done" : "";
    if (const auto path = signal_path(ext)) std::ofstream(*path, std::ios::binary) << content;
  }
}

void start_grandchild(const fs::path& pid_file) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Stays in the stand-in's process group, holding none of its pipes.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    while (true) pause();
  }
  std::ofstream(pid_file) << pid;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string script;
  bool given = false;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-Command") {
      script = args[i + 1], given = true;
    } else if (args[i] == "-EncodedCommand") {
      script = utf16le_to_utf8(base64_decode(args[i + 1])), given = true;
    }
  }
  if (!given) return fail("no -Command or -EncodedCommand given");

  const char* scenario_env = std::getenv("MORVA_POWERSHELL_SCENARIO");
  if (!scenario_env) return fail("MORVA_POWERSHELL_SCENARIO is not set");
  const fs::path scenario_path(scenario_env);
  const fs::path folder = scenario_path.parent_path();
  const std::string name = script_name(script);
  const size_t earlier = record_run(folder, name, script, args);
  if (name.empty()) return fail("the script has no name line");

  const auto scenario = json::parse(read_text(scenario_path));
  if (!scenario) return fail("scenario: " + scenario.error());
  const json::Json* scripts = json::find(*scenario, "scripts");
  const json::Json* answers = scripts ? json::find(*scripts, name) : nullptr;
  if (!answers) return fail("no answer for script '" + name + "'");
  const json::Json& answer = answers->is_array() ? (*answers)[std::min(earlier, answers->size() - 1)] : *answers;

  const json::Json deletes = answer.value("deleteFiles", json::Json::array());
  for (const auto& path : deletes) {
    std::error_code ec;
    fs::remove(resolve(folder, path.get<std::string>()), ec);
  }
  const json::Json creates = answer.value("createFiles", json::Json::object());
  for (const auto& [path, content] : creates.items())
    std::ofstream(resolve(folder, path), std::ios::binary) << content.get<std::string>();
  if (answer.contains("recoverySignals")) play_recovery(folder, script, answer["recoverySignals"]);
  if (answer.contains("grandchildPidFile"))
    start_grandchild(resolve(folder, answer["grandchildPidFile"].get<std::string>()));

  const std::string stdout_file = answer.value("stdoutFile", "");
  const fs::path replaced = stdout_file.empty() ? fs::path() : resolve(folder, stdout_file);
  std::error_code exists_error;
  if (!replaced.empty() && fs::exists(replaced, exists_error))
    std::cout << read_text(replaced) << std::flush;
  else
    std::cout << answer.value("stdout", "") << std::flush;
  std::cerr << answer.value("stderr", "") << std::flush;
  if (const uint64_t ms = answer.value("sleepMs", uint64_t{0}))
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return answer.value("exitCode", 0);
}
