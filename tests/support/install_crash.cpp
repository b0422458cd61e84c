#include "tests/support/install_crash.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/user_env.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/store/user_env.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/package_fixtures.hpp"

namespace morva::testing {

namespace fs = std::filesystem;
using json::Json;

namespace {

constexpr int kCrashedStatus = 86;
constexpr const char* kMoniker = "Tavren.Morva_1.5.0.0_x64__m7r2kq0vx9h3t";

Json out(const Json& body) { return Json{{"stdout", json::compact(body)}}; }

bool has_entry_starting(const fs::path& folder, const std::string& prefix) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string().starts_with(prefix)) return true;
  return false;
}

bool journals_left(const fs::path& data_dir) {
  for (const char* dir : {"install-transactions", "msix-policy-transactions"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data_dir / dir, ec))
      if (e.path().extension() == ".json") return true;
  }
  return false;
}

}  // namespace

InstallCrashRig::InstallCrashRig(CrashRoute route) : route_(route) {
  home_.env().set("MORVA_APP_STANDIN_LOG", log_.string()).unset("MORVA_SPARKLE_ENABLED").unset("MORVA_CRASH_AT");
  morva_win_engine::testing::PackageFixture fixture;
  fixture.identity_version = "1.5.0.0";
  fixture.app_version = "1.5.0";
  morva_win_engine::testing::write_msix(package_, fixture);

  Json previous = nullptr;
  if (route_ == CrashRoute::Portable)
    previous = {{"path", root_.string()}, {"version", "1.4.2"}, {"source", "portable"}};
  const Json scenario = {{"route", route_ == CrashRoute::Portable ? "portable" : "msix"},
                         {"package", package_.string()},
                         {"installRoot", root_.string()},
                         {"moniker", kMoniker},
                         {"previous", previous},
                         {"policy", {{"previousDisabled", false}, {"requestedDisabled", true}}},
                         {"applyPolicyInHook", route_ == CrashRoute::Msix}};
  write_file(scenario_, json::compact(scenario));

  powershell_.answer("installed-msix-query", Json{{"stdout", ""}})
      .answer("msix-conflict-probe", out({{"active", false}, {"message", "No conflicting deployment"}}))
      .answer("msix-deploy", Json{{"stdout", json::compact(Json{{"success", true},
                                                                {"message", "Add-AppxPackage succeeded"},
                                                                {"fallbackRecommended", false},
                                                                {"rawError", nullptr},
                                                                {"installed", nullptr}})},
                                  {"createFiles", {{"deployed", ""}}}})
      .answer("msix-health-check", out({{"packageRegistered", true},
                                        {"statusOk", true},
                                        {"status", "Ok"},
                                        {"aumidResolved", true},
                                        {"missingDependencies", ""},
                                        {"activationOk", true},
                                        {"failureKind", ""},
                                        {"activationDetail", ""}}))
      .answer("msix-install-folder", Json{{"stdout", "no-package"}})
      .answer("registered-package-full-name", Json{{"stdout", "null"}});

  reset();
  old_tree_ = root_tree();
}

void InstallCrashRig::reset() {
  for (const auto& launch : morva_win_engine::testing::standin_launches(log_)) kill(launch["pid"].get<int>(), SIGKILL);
  std::error_code ec;
  fs::remove(log_, ec);
  fs::remove_all(root_.parent_path(), ec);
  for (const char* name :
       {"install-transactions", "msix-policy-transactions", "settings.json", "settings.json.bak",
        "user-environment.json", "user-environment.json.bak", "provenance.json", "provenance.json.bak", "shell"})
    fs::remove_all(home_.data_dir() / name, ec);
  fs::remove(powershell_.folder() / "received.jsonl", ec);
  fs::remove(powershell_.folder() / "deployed", ec);
  if (route_ == CrashRoute::Portable)
    morva_win_engine::testing::write_portable_install(root_);
  else
    fs::create_directories(root_.parent_path());
}

int InstallCrashRig::run_driver(const std::vector<std::string>& args,
                                const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> all{built::install_crash_driver};
  all.insert(all.end(), args.begin(), args.end());
  const std::string driver_log = (home_.root() / "driver.log").string();
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    const int fd = open(driver_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

InstallCrashRig::Tree InstallCrashRig::root_tree() const {
  Tree out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) out[fs::relative(it->path(), root_).string()] = read_file(it->path());
  return out;
}

std::optional<std::string> InstallCrashRig::switch_value() const {
  return platform::persistent_user_environment_variable(*user_environment_store(), kMorvaSparkleEnv);
}

bool InstallCrashRig::deployed() const { return fs::exists(powershell_.folder() / "deployed"); }

std::vector<std::string> InstallCrashRig::trace() {
  reset();
  const fs::path trace_file = home_.root() / "trace.txt";
  fs::remove(trace_file);
  if (run_driver({"install", scenario_.string()}, {{"MORVA_CRASH_TRACE", trace_file.string()}}) != 0) return {};
  new_tree_ = root_tree();
  std::map<std::string, int> seen;
  std::vector<std::string> points;
  std::istringstream lines(read_file(trace_file));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) points.push_back(fmt::format("{}#{}", line, ++seen[line]));
  return points;
}

std::optional<std::string> InstallCrashRig::crash_and_recover(const std::string& point) {
  reset();
  const int crashed = run_driver({"install", scenario_.string()}, {{"MORVA_CRASH_AT", point}});
  if (crashed != kCrashedStatus) return fmt::format("{}: the install did not stop there (status {})", point, crashed);
  // Windows reports the package registered once it was deployed.
  powershell_.answer("registered-package-full-name",
                     Json{{"stdout", deployed() ? json::compact(Json(kMoniker)) : std::string("null")}});
  if (const int recovered = run_driver({"recover"}, {}); recovered != 0)
    return fmt::format("{}: the recovery ended with status {}", point, recovered);
  for (const auto& launch : morva_win_engine::testing::standin_launches(log_)) kill(launch["pid"].get<int>(), SIGKILL);

  const Tree tree = root_tree();
  std::vector<std::string> wrong;
  const bool is_old = tree == old_tree_, is_new = tree == new_tree_;
  if (!is_old && !is_new) wrong.push_back("the install folder holds neither the old nor the new copy");
  if (journals_left(home_.data_dir())) wrong.push_back("a journal is left");
  if (has_entry_starting(root_.parent_path(), "Morva.rollback-")) wrong.push_back("a backup is left");
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root_.parent_path() / ".morva-app-manager-staging", ec))
    if (!is_old && fs::exists(e.path() / "payload")) wrong.push_back("a payload is left beside a new copy");
  const bool installed_new = route_ == CrashRoute::Portable ? is_new && !is_old : deployed();
  const std::optional<std::string> wanted = installed_new ? std::optional<std::string>("false") : std::nullopt;
  if (switch_value() != wanted || current_settings().disable_morva_self_updates != installed_new)
    wrong.push_back(fmt::format("the switch is {} with the {} copy in place", switch_value().value_or("absent"),
                                installed_new ? "new" : "old"));
  if (wrong.empty()) return std::nullopt;
  std::string line = point + ":";
  for (const auto& w : wrong) line += " " + w + ";";
  return line;
}

CrashRunReport InstallCrashRig::run_all(size_t rounds, size_t shard, size_t shards) {
  CrashRunReport report;
  const std::vector<std::string> points = trace();
  report.points = points.size();
  for (size_t round = 0; round < rounds; ++round) {
    for (size_t index = shard; index < points.size(); index += shards) {
      const std::string& point = points[index];
      ++report.runs;
      const auto failure = crash_and_recover(point);
      if (!failure) {
        ++report.consistent;
        continue;
      }
      if (failure->find("neither the old nor the new") != std::string::npos) ++report.lost;
      report.failures.push_back(*failure);
    }
  }
  return report;
}

}  // namespace morva::testing
