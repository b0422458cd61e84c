// morva_install_crash_driver: an install of the managed app that dies on
// request at a named crash point (base/crash_point.hpp), and the start-up
// recovery of a fresh process after it.
//
//   morva_install_crash_driver install <scenario.json>
//   morva_install_crash_driver recover
//
// The scenario: {"route": "portable" | "msix", "package": path,
// "installRoot": path, "chosenRoot": bool (the request chose the root, saved
// as the settings' one after the install), "moniker": text, "previous":
// InstalledWindowsMorva or null, "policy": {"previousDisabled",
// "requestedDisabled"} or null, "applyPolicyInHook": bool, "appExits": bool
// (the package's app exits at once, so its health check fails)}. The msix route talks to the PowerShell
// stand-in the environment names; the hook of "applyPolicyInHook" switches
// to the requested value right before the deployment.
//
// The environment (data folder, HOME, the stand-ins) is the caller's.
// MORVA_CRASH_TRACE names a file that gets one line per crash point passed;
// MORVA_CRASH_AT "name#n" ends the process with exit status 86 at the n-th
// pass of that point. MORVA_APP_STANDIN_LOG is the app stand-in's log,
// which the health check's liveness window waits on.
//
// Exit status: 0 when the run ended (whatever the install's result), 86 at
// the crash point, 2 for bad arguments.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "base/crash_point.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "platform/whole_file.hpp"
#include "src/app/ops/oplock.hpp"
#include "src/app/store/user_env.hpp"
#include "src/app/win/engine_install_probe.hpp"
#include "src/app/win/install_root.hpp"
#include "src/app/win/install_route.hpp"
#include "src/app/win/msix_install.hpp"
#include "src/app/win/startup_recovery.hpp"
#include "tests/support/crash_driver_hook.hpp"
#include "tests/support/engine_downloads.hpp"
#include "tests/support/fake_clock.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using morva::json::Json;

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "morva_install_crash_driver: %s\n", why.c_str());
  std::exit(2);
}

// The app stand-in's log, one line per launch.
std::string launch_log() {
  const char* log = std::getenv("MORVA_APP_STANDIN_LOG");
  const auto text = log ? morva::platform::read_whole_file(log) : morva::Expected<std::string, morva::IoError>{};
  return text ? *text : std::string();
}

size_t launches() {
  const std::string text = launch_log();
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Whether the app of the last launch still runs (an exited one is a zombie
// until it is reaped).
bool last_launch_running() {
  const std::string text = launch_log();
  const size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return false;
  const size_t start = text.rfind('\n', end);
  const auto line = morva::json::parse(text.substr(start == std::string::npos ? 0 : start + 1, end + 1));
  if (!line || !line->contains("pid")) return false;
  const auto stat = morva::platform::read_whole_file("/proc/" + std::to_string((*line)["pid"].get<int>()) + "/stat");
  return stat && stat->find(") Z ") == std::string::npos;
}

int install(const fs::path& scenario_file) {
  const auto text = morva::platform::read_whole_file(scenario_file);
  if (!text) usage("unreadable scenario");
  const auto scenario = morva::json::parse(*text);
  if (!scenario || !scenario->is_object()) usage("unreadable scenario");
  const Json& s = *scenario;

  morva::EngineInstallProbe probe;
  morva::WinInstallHost host = morva::windows_install_host(probe);
  const size_t before = launches();
  // A copy that is to fail its check is given the time to exit.
  const bool exits = s.value("appExits", false);
  morva::FakeClock wait{{.sleep_yield = 1ms}};
  morva::FakeClock watch{
      {.pass_step = 1s, .hold = [before, exits] { return launches() <= before || (exits && last_launch_running()); }}};
  host.wait_clock = &wait;
  host.portable.clock = &wait;
  host.portable.watch = &watch;

  // The root is the configured one, as when an update names none.
  morva::WindowsUpdateRequest request;
  request.install_root = s["installRoot"].get<std::string>();
  request.install_root_chosen = s.value("chosenRoot", false);
  // An update that names no root installs into the configured one.
  if (!request.install_root_chosen) MUST(morva::save_install_root(request.install_root));
  morva::WinStageResult stage;
  stage.route = s["route"] == "portable" ? "portable-fallback" : "msix-sideload";
  stage.package_moniker = s["moniker"].get<std::string>();
  stage.staged_path = s["package"].get<std::string>();
  stage.install_ready = true;
  stage.portable_fallback_ready = true;

  std::optional<morva_win_engine::InstalledWindowsMorva> previous;
  if (!s["previous"].is_null()) previous = MUST(morva_win_engine::InstalledWindowsMorva::from_json(s["previous"]));
  std::optional<morva::SelfUpdatePolicyTransition> policy;
  if (!s["policy"].is_null()) policy = MUST(morva::json::from_json<morva::SelfUpdatePolicyTransition>(s["policy"]));
  morva::PreDeploymentHook hook;
  if (policy && s.value("applyPolicyInHook", false))
    hook = [requested = policy->requested_disabled] { return morva::apply_morva_self_update_policy(requested); };

  morva::testing::EngineDownloads engine;
  morva::InstallContext context(engine.downloads);
  context.host = &host;
  context.request = request;
  context.stage = stage;
  context.previous = previous;
  context.policy = policy;
  context.hook = hook;
  auto result = morva::install_msix_with_portable_fallback(context);
  // As the perform does with a root it was asked for.
  if (result && result->success && request.install_root_chosen)
    morva::save_used_install_root(*result, request.install_root, morva::ChosenRootKept::AfterAnyRoute);
  std::cout << (result ? std::string(morva::to_string(result->action)) : "error: " + result.error().to_string())
            << std::endl;
  return 0;
}

int recover() {
  morva::OperationLock lock(morva::default_operation_lock_path());
  // Closing what runs from a copy waits on this clock, not on real time.
  morva::FakeClock wait{{.sleep_yield = 1ms}};
  const auto summary = morva::run_startup_recoveries(lock, wait);
  std::cout << "install scanned=" << summary.install.scanned << " failed=" << summary.install.failed
            << " policy scanned=" << summary.msix_policy.scanned << " failed=" << summary.msix_policy.failed
            << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  morva::testing::arm_crash_points_from_env();

  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "install" && argc == 3) return install(argv[2]);
  if (mode == "recover" && argc == 2) return recover();
  usage("usage: morva_install_crash_driver install <scenario.json> | recover");
}
