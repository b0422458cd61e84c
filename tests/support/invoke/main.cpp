// morva_invoke: runs command calls through the real dispatcher.
//
//   morva_invoke [--data-dir DIR] [--startup-recovery]
//
// Reads one call per line from standard input, {"cmd": "...", "args": ...}
// ("args" may be left out and then is an empty object; any other JSON value
// is passed on as the payload), runs it as the shell does and prints its
// answer as one line, {"ok": value} or {"err": value}, before reading the
// next. Blank lines are skipped.
//
// The shared state is built as start-up builds it, from the environment
// (HOME, MORVA_HOME, the data folder), with the program's own services, and
// every call carries the handle of a shell without a window (see
// tests/support/headless_shell.hpp), so that every command can be driven;
// what the shell is asked goes to the log. --data-dir DIR puts the data folder
// at DIR, which must be named "morva-app-manager-smoke-<id>" and lie directly
// in the temporary folder, as the manager's own smoke mode requires; it is
// created when missing. --startup-recovery first runs the recoveries of a
// start (unfinished journals, then the staging sweep), as the desktop does
// once its window's safety gate has passed.
//
// Log lines go to standard error. Exit status: 0 at the end of the input,
// 2 for a line that is not a call or a data folder that cannot be used.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "src/app/store/paths.hpp"
#include "src/app/win/startup_recovery.hpp"
#include "src/main/services.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/headless_shell.hpp"

namespace {

namespace fs = std::filesystem;
using morva::json::Json;

constexpr std::string_view kSmokePrefix = "morva-app-manager-smoke-";

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "morva_invoke: %s\n", why.c_str());
  std::exit(2);
}

// Standard output carries only answers.
void send_logs_to_stderr() {
  morva::log::logger().sinks().clear();
  morva::log::add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
}

void use_data_dir(const std::string& given) {
  std::error_code ec;
  const fs::path dir = fs::absolute(given, ec);
  if (ec) fail(fmt::format("data folder {}: {}", given, ec.message()));
  const std::string name = dir.filename().string();
  if (!name.starts_with(kSmokePrefix) || name.size() == kSmokePrefix.size())
    fail(fmt::format("data folder {} must be named {}<id>", dir.string(), kSmokePrefix));
  fs::create_directories(dir, ec);
  if (ec) fail(fmt::format("data folder {}: {}", dir.string(), ec.message()));
  setenv("JXO_PACKAGED_SMOKE_RUN", name.substr(kSmokePrefix.size()).c_str(), 1);
  setenv("JXO_PACKAGED_SMOKE_DATA_DIR", dir.c_str(), 1);
  const auto resolved = morva::paths::app_data_dir();
  if (!resolved || *resolved != fs::canonical(dir, ec))
    fail(fmt::format("data folder {} is not usable: it must lie directly in the temporary folder {}", dir.string(),
                     fs::temp_directory_path(ec).string()));
}

struct Request {
  std::string command;
  Json payload;
};

Request read_request(const std::string& line, size_t number) {
  auto value = morva::json::parse(line);
  if (!value) fail(fmt::format("line {}: {}", number, value.error()));
  if (!value->is_object()) fail(fmt::format("line {}: a call is a JSON object", number));
  const Json* cmd = morva::json::find(*value, "cmd");
  if (!cmd || !cmd->is_string()) fail(fmt::format("line {}: \"cmd\" must be a string", number));
  const Json* args = morva::json::find(*value, "args");
  return Request{cmd->get<std::string>(), args ? *args : Json::object()};
}

}  // namespace

int main(int argc, char** argv) {
  send_logs_to_stderr();
  bool startup_recovery = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc)
      use_data_dir(argv[++i]);
    else if (arg == "--startup-recovery")
      startup_recovery = true;
    else
      fail(fmt::format("unknown argument {}; usage: morva_invoke [--data-dir DIR] [--startup-recovery]",
                       morva::text::debug_quoted(arg)));
  }

  morva::ManagerApplication application(morva::system_services());
  morva::testing::HeadlessShell shell;
  morva::testing::CommandHarness harness;
  application.register_with(harness.states());
  harness.use_app(&shell.handle());
  if (startup_recovery)
    morva::run_startup_recoveries(application.state.operation_lock, morva::system_clock(),
                                  [&application] { return application.services.theme->recover_native_theme_tx(); });

  std::string line;
  for (size_t number = 1; std::getline(std::cin, line); ++number) {
    if (morva::text::trim(line).empty()) continue;
    Request request = read_request(line, number);
    const morva::CommandAnswer answer =
        harness.call(std::move(request.command), std::move(request.payload), std::nullopt);
    Json out = Json::object();
    out[answer.kind == morva::CommandAnswer::Kind::Resolve ? "ok" : "err"] = morva::testing::answer_value(answer);
    std::cout << morva::json::compact(out) << '\n' << std::flush;
  }
  return 0;
}
