/*
 * Stops an app install at chosen points, runs the recovery and judges whether what is left is
 * wholly the old copy or wholly the new one. trace() first runs an undisturbed install to learn
 * the points and the finished tree; crash_install() repeats it up to one point, and
 * recover_and_judge() recovers and compares files, journals, the switch and the records. reset()
 * gives each install the same files to start from. new_tree_, proved_new_ and at_crash_ carry
 * results between these steps, so judging needs trace() and crash_install() to have run. run_all()
 * drives this over a shard of the points.
 */
#include "tests/support/install_crash.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <fmt/format.h>

#include "base/text.hpp"
#include "engines/win/msix/app_version.hpp"
#include "platform/user_env.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/store/user_env.hpp"
#include "src/app/win/engine_install_probe.hpp"
#include "src/app/win/install_root.hpp"
#include "src/app/win/install_tx.hpp"
#include "src/app/win/status.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/crash_driver_hook.hpp"
#include "tests/support/crash_runs.hpp"
#include "tests/support/package_fixtures.hpp"

namespace morva::testing {

namespace fs = std::filesystem;
using json::Json;

namespace {

constexpr const char* kMoniker = "Tavren.Morva_1.5.0.0_x64__m7r2kq0vx9h3t";
constexpr const char* kOldVersion = "1.4.2";
constexpr const char* kNewVersion = "1.5.0";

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

uint64_t bytes_under(const fs::path& folder) {
  uint64_t total = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  return total;
}

bool updates(CrashRoute route) {
  // These routes start from an old portable copy in the root; the others start with no copy there.
  return route == CrashRoute::Portable || route == CrashRoute::PortableUnhealthy ||
         route == CrashRoute::PortableOlderJournal || route == CrashRoute::PortableBackupLost;
}

// What a crash leaves is copied with its times (the staging sweep goes by
// age), its modes and its links as they are.
bool copy_tree(const fs::path& from, const fs::path& to, const fs::path& log) {
  return run_program({"/bin/cp", "-a", "--", from.string(), to.string()}, {}, log) == 0;
}

// The build what is kept belongs to: the driver's and this program's files.
std::string build_key() {
  // A rebuild of either program shows in its size or modification time and makes what was kept
  // stale. An empty key means a file could not be read, and keep() then refuses to keep anything.
  std::string key;
  std::error_code ec;
  for (const fs::path& file : {fs::path(built::install_crash_driver), fs::read_symlink("/proc/self/exe", ec)}) {
    struct stat st {};
    if (ec || ::stat(file.c_str(), &st) != 0) return {};
    key += fmt::format("{} {} {}.{}\n", file.string(), st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  }
  return key;
}

// Made means the caller's own `make` ran and its result is in place. Unavailable does not say
// whether `make` ran: it may have failed, or its result could not be renamed, so trace() tracks
// that itself.
enum class Kept { Found, Made, Unavailable };

// What every shard of a route would make alike (its package, its traced
// install) is kept in the build tree for this build: the first shard to
// need it makes it in a folder of its own and renames that into place, under
// a lock the others wait on, and they find it there. Unavailable when it
// could be neither found nor kept.
Kept keep(const fs::path& folder, const std::function<bool(const fs::path&)>& make) {
  const std::string key = build_key();
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (ec || key.empty()) return Kept::Unavailable;
  // The lock file sits beside the folder because the folder itself is removed and replaced.
  // O_CLOEXEC matters since `make` may start programs: an inherited descriptor would keep the
  // flock held after the close below.
  const int lock = ::open((folder.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return Kept::Unavailable;
  Kept kept = Kept::Unavailable;
  if (::flock(lock, LOCK_EX) == 0) {
    if (fs::exists(folder / "key") && read_file(folder / "key") == key) {
      kept = Kept::Found;
    } else {
      // Made aside and renamed, so a shard that dies half-way leaves nothing.
      const fs::path partial = folder.string() + ".partial";
      // rename() does not replace a folder that has files in it, so the stale one has to go first.
      fs::remove_all(folder, ec);
      fs::remove_all(partial, ec);
      if (fs::create_directories(partial, ec); !ec && make(partial)) {
        // Written after `make` succeeded, so a folder with a matching key is a complete one.
        write_file(partial / "key", key);
        fs::rename(partial, folder, ec);
        if (!ec) kept = Kept::Made;
      }
      fs::remove_all(partial, ec);
    }
  }
  ::close(lock);
  return kept;
}

}  // namespace

std::string to_string(CrashRoute route) {
  // The names become folder names in the build tree as well as text in failures, so two routes
  // with the same name would share a kept package and trace.
  switch (route) {
    case CrashRoute::Portable: return "update";
    case CrashRoute::Msix: return "msix";
    case CrashRoute::PortableUnhealthy: return "update-unhealthy";
    case CrashRoute::Fresh: return "fresh";
    case CrashRoute::FreshChosenRoot: return "fresh-chosen-root";
    case CrashRoute::SideloadFailed: return "sideload-failed";
    case CrashRoute::PortableOlderJournal: return "update-older-journal";
    case CrashRoute::PortableBackupLost: return "update-backup-lost";
  }
  return "update";
}

void CrashRunReport::add(const CrashRunReport& other) {
  // The reports of single runs leave points at 0. run_all() sets it to the whole trace's count
  // even for one shard, so adding the reports of several shards counts the same points again.
  points += other.points;
  runs += other.runs;
  consistent += other.consistent;
  lost += other.lost;
  unverified_kept += other.unverified_kept;
  records_wrong += other.records_wrong;
  kept_for_person += other.kept_for_person;
  staging_left_bytes += other.staging_left_bytes;
  failures.insert(failures.end(), other.failures.begin(), other.failures.end());
}

InstallCrashRig::InstallCrashRig(CrashRoute route) : route_(route) {
  home_.env().set("MORVA_APP_STANDIN_LOG", log_.string()).unset("MORVA_SPARKLE_ENABLED").unset("MORVA_CRASH_AT");
  // For a chosen root the settings start out naming another folder than the one installed into, so
  // the judging can see whether the choice was saved.
  settings_root_ = route_ == CrashRoute::FreshChosenRoot ? home_.root() / "Default" / "Morva" : root_;
  morva_win_engine::testing::PackageFixture fixture;
  fixture.identity_version = "1.5.0.0";
  fixture.app_version = kNewVersion;
  if (route_ == CrashRoute::PortableUnhealthy) fixture.behaviour = morva_win_engine::testing::standin_behaviour(1);
  // The package is the same for every shard of the route.
  const fs::path kept_package = fs::path(built::install_crash_traces) / (to_string(route_) + "-package");
  // Keeping the package saves time and nothing depends on it: when it is unavailable or cannot be
  // copied, the rig writes its own.
  const Kept kept = keep(kept_package, [&](const fs::path& into) {
    morva_win_engine::testing::write_msix(into / "package.msix", fixture);
    return fs::exists(into / "package.msix");
  });
  std::error_code ec;
  if (kept == Kept::Unavailable || !fs::copy_file(kept_package / "package.msix", package_, ec))
    morva_win_engine::testing::write_msix(package_, fixture);

  Json previous = nullptr;
  if (updates(route_)) previous = {{"path", root_.string()}, {"version", kOldVersion}, {"source", "portable"}};
  const bool msix = route_ == CrashRoute::Msix || route_ == CrashRoute::SideloadFailed;
  const Json scenario = {{"route", msix ? "msix" : "portable"},
                         {"package", package_.string()},
                         {"installRoot", root_.string()},
                         {"chosenRoot", route_ == CrashRoute::FreshChosenRoot},
                         {"moniker", kMoniker},
                         {"previous", previous},
                         {"policy", {{"previousDisabled", false}, {"requestedDisabled", true}}},
                         {"applyPolicyInHook", msix},
                         {"appExits", route_ == CrashRoute::PortableUnhealthy}};
  write_file(scenario_, json::compact(scenario));

  // SideloadFailed has the deployment refused and the fallback recommended, so its install is
  // judged by the files in the root, like the portable routes.
  const bool deploys = route_ != CrashRoute::SideloadFailed;
  Json deploy{{"stdout", json::compact(Json{{"success", deploys},
                                            {"message", deploys ? "Add-AppxPackage succeeded" : "0x80073CF3"},
                                            {"fallbackRecommended", !deploys},
                                            {"rawError", nullptr},
                                            {"installed", nullptr}})}};
  if (deploys) deploy["createFiles"] = {{"deployed", ""}};
  powershell_.answer("installed-msix-query", Json{{"stdout", ""}})
      .answer("msix-conflict-probe", out({{"active", false}, {"message", "No conflicting deployment"}}))
      .answer("msix-deploy", deploy)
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

  // The old tree is read after reset() has built the starting state. It is empty for routes that
  // start without a copy, so "old" there means that nothing is installed.
  reset();
  old_tree_ = root_tree();
}

// True for Fresh, FreshChosenRoot and SideloadFailed, where an install that was undone must leave
// the status at none.
bool InstallCrashRig::fresh() const { return !updates(route_) && route_ != CrashRoute::Msix; }

void InstallCrashRig::reset() {
  // The processes are found through the log, so they are killed before it is removed.
  morva_win_engine::testing::kill_running_standins(log_);
  std::error_code ec;
  fs::remove(log_, ec);
  // The parent goes, not just the root, because the staging folder and the rollback backups lie
  // beside the root.
  fs::remove_all(root_.parent_path(), ec);
  for (const char* name :
       {"install-transactions", "msix-policy-transactions", "settings.json", "settings.json.bak",
        "user-environment.json", "user-environment.json.bak", "provenance.json", "provenance.json.bak", "shell"})
    fs::remove_all(home_.data_dir() / name, ec);
  fs::remove(powershell_.folder() / "received.jsonl", ec);
  fs::remove(powershell_.folder() / "deployed", ec);
  fs::create_directories(root_.parent_path());
  // Has to follow the removal of settings.json above, which would drop the saved root.
  MUST(save_install_root(morva::text::path_text(settings_root_)));
  if (updates(route_)) {
    // The copy before the update is a managed one.
    morva_win_engine::testing::write_portable_install(root_);
    ProvenanceStore store;
    new_managed_record(store, morva::text::path_text(root_), morva_win_engine::pack_version(kOldVersion),
                       record_source::kManagerInstalledPortable);
    MUST(save_provenance(store));
  }
}

int InstallCrashRig::run_driver(const std::vector<std::string>& args,
                                const std::vector<std::pair<std::string, std::string>>& env) {
  // The result is the driver's exit status: 0 for a run that finished, kCrashedStatus for one that
  // stopped at MORVA_CRASH_AT.
  std::vector<std::string> all{built::install_crash_driver};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(all, env, home_.root() / "driver.log");
}

InstallCrashRig::Tree InstallCrashRig::tree_of(const fs::path& folder) {
  Tree out;
  std::error_code ec;
  // A Tree maps relative paths to full contents, so empty folders and file modes do not show in a
  // comparison. A missing folder gives the same empty Tree as an empty one.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) out[fs::relative(it->path(), folder).string()] = read_file(it->path());
  return out;
}

InstallCrashRig::Tree InstallCrashRig::root_tree() const { return tree_of(root_); }

std::optional<std::string> InstallCrashRig::switch_value() const {
  return platform::persistent_user_environment_variable(*user_environment_store(), kMorvaSparkleEnv);
}

bool InstallCrashRig::deployed() const { return fs::exists(powershell_.folder() / "deployed"); }

std::vector<std::string> InstallCrashRig::journal_steps() const {
  // A journal that cannot be read still gives an entry, so that it is not mistaken for an install
  // that left no journal.
  std::vector<std::string> steps;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(home_.data_dir() / "install-transactions", ec))
    if (e.path().extension() == ".json") {
      const auto journal = read_install_transaction(e.path());
      steps.push_back(journal ? std::string(morva::to_string(journal->step)) : "unreadable");
    }
  return steps;
}

void InstallCrashRig::after_install_crash() {
  // Rewrites the journal to the older form: schema 1, no record, no chosen root. A Verified step
  // goes back to NewInstalled, so the recovery has to do without that proof.
  if (route_ == CrashRoute::PortableOlderJournal) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home_.data_dir() / "install-transactions", ec)) {
      if (e.path().extension() != ".json") continue;
      auto journal = read_install_transaction(e.path());
      if (!journal) continue;
      journal->schema_version = 1;
      journal->record.reset();
      journal->chosen_root.reset();
      if (journal->step == InstallStep::Verified) journal->step = InstallStep::NewInstalled;
      MUST(write_install_transaction(*journal));
    }
  }
  // Takes away the backup beside the root, so the recovery cannot put the old copy back from it.
  if (route_ == CrashRoute::PortableBackupLost) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root_.parent_path(), ec))
      if (e.path().filename().string().starts_with("Morva.rollback-")) fs::remove_all(e.path());
  }
  // Windows reports the package registered once it was deployed.
  powershell_.answer("registered-package-full-name",
                     Json{{"stdout", deployed() ? json::compact(Json(kMoniker)) : std::string("null")}});
}

std::vector<std::string> InstallCrashRig::trace() {
  std::vector<std::string> points;
  bool traced = false;
  // Three outcomes: the kept result is read back, this call's own run is used, or, when nothing
  // could be kept and `make` never ran, the install is traced without keeping.
  const Kept kept = keep(fs::path(built::install_crash_traces) / to_string(route_), [&](const fs::path& into) {
    traced = true;
    points = trace_install();
    // An empty trace is a failed run; returning false keeps it from being stored for the other
    // shards.
    if (points.empty()) return false;
    std::error_code ec;
    fs::copy_file(home_.root() / "trace.txt", into / "trace.txt", ec);
    // The "tree" folder is made even when the root does not exist, so that an empty new tree, as
    // on the MSIX route, can be told from having no accepted new tree at all.
    if (!ec && new_tree_) fs::create_directories(into / "tree", ec);
    if (!ec && new_tree_ && fs::exists(root_))
      fs::copy(root_, into / "tree", fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    return !ec;
  });
  if (kept == Kept::Found) {
    const fs::path folder = fs::path(built::install_crash_traces) / to_string(route_);
    new_tree_.reset();
    if (fs::exists(folder / "tree")) new_tree_ = tree_of(folder / "tree");
    return numbered_points(folder / "trace.txt");
  }
  return traced ? points : trace_install();
}

std::vector<std::string> InstallCrashRig::trace_install() {
  reset();
  const fs::path trace_file = home_.root() / "trace.txt";
  fs::remove(trace_file);
  if (run_driver({"install", scenario_.string()}, {{"MORVA_CRASH_TRACE", trace_file.string()}}) != 0) return {};
  morva_win_engine::testing::kill_running_standins(log_);
  // An unhealthy update has no acceptable new copy, so new_tree_ stays unset and the judging
  // accepts the old tree alone.
  if (route_ != CrashRoute::PortableUnhealthy) new_tree_ = root_tree();
  return numbered_points(trace_file);
}

std::optional<std::string> InstallCrashRig::crash_install(const std::string& point) {
  reset();
  const int crashed = run_driver({"install", scenario_.string()}, {{"MORVA_CRASH_AT", point}});
  // Another status, such as 0, means the install ended without dying at the point, and nothing can
  // be learned from recovering it.
  if (crashed != kCrashedStatus) return fmt::format("the install did not stop there (status {})", crashed);

  // What the journal proved when the install died: a new copy is a good end
  // only after its journal said "verified" (or finished, and went).
  const std::vector<std::string> steps = journal_steps();
  // Read before after_install_crash(), which may turn "verified" into the earlier step. With no
  // journal left, a root equal to new_tree_ counts as proved.
  proved_new_ = std::any_of(steps.begin(), steps.end(),
                            [](const std::string& s) { return s == "verified" || s == "completed"; }) ||
                (steps.empty() && new_tree_ && root_tree() == *new_tree_);
  after_install_crash();
  at_crash_ = root_tree();
  return std::nullopt;
}

// The files a crash leaves (everything under the rig's folder but the
// scenario, its package, the rig's logs and the kept copy itself).
bool InstallCrashRig::part_of_crash_state(const fs::path& entry) const {
  // keep_crash_state() and restore_crash_state() both select by this, so a restore clears the same
  // kind of entries that were copied. The suffix covers trace.txt and recovery-trace.txt.
  const std::string name = entry.filename().string();
  return entry != package_ && entry != scenario_ && entry != kept_ && name != "driver.log" &&
         !name.ends_with("trace.txt");
}

bool InstallCrashRig::keep_crash_state() {
  // A process started by the install is part of what it left, and cannot
  // be copied: such a state is made again by another install.
  for (const auto& launch : morva_win_engine::testing::standin_launches(log_))
    if (morva_win_engine::testing::standin_still_runs(launch, log_)) return false;
  std::error_code ec;
  fs::remove_all(kept_, ec);
  fs::create_directories(kept_);
  for (const auto& e : fs::directory_iterator(home_.root()))
    if (part_of_crash_state(e.path()) && !copy_tree(e.path(), kept_ / e.path().filename(), home_.root() / "driver.log"))
      return false;
  return true;
}

bool InstallCrashRig::restore_crash_state() {
  // Ends what the last recovery left running while the log that names it is still there.
  morva_win_engine::testing::kill_running_standins(log_);
  // The entries are listed first and removed after, as a directory iteration may or may not show
  // changes made during it.
  std::vector<fs::path> state;
  for (const auto& e : fs::directory_iterator(home_.root()))
    if (part_of_crash_state(e.path())) state.push_back(e.path());
  std::error_code ec;
  for (const auto& path : state) fs::remove_all(path, ec);
  for (const auto& e : fs::directory_iterator(kept_))
    if (!copy_tree(e.path(), home_.root() / e.path().filename(), home_.root() / "driver.log")) return false;
  return true;
}

std::vector<std::string> InstallCrashRig::trace_recovery() {
  // This lets a recovery run to its end, so the crash state is used up afterwards and run_all()
  // has to put it back. The name differs from the install's trace file, which stays as it was.
  const fs::path trace_file = home_.root() / "recovery-trace.txt";
  fs::remove(trace_file);
  if (run_driver({"recover"}, {{"MORVA_CRASH_TRACE", trace_file.string()}}) != 0) return {};
  return numbered_points(trace_file);
}

std::vector<std::string> InstallCrashRig::recovery_trace(const std::string& point) {
  // The result is empty both when the install did not stop at `point` and when the recovery
  // failed.
  if (crash_install(point)) return {};
  return trace_recovery();
}

CrashRunReport InstallCrashRig::crash_and_recover(const std::string& point,
                                                  const std::optional<std::string>& in_recovery) {
  if (auto why = crash_install(point)) return failed(point, in_recovery, *why);
  return recover_and_judge(point, in_recovery);
}

CrashRunReport InstallCrashRig::failed(const std::string& point, const std::optional<std::string>& in_recovery,
                                       const std::string& why) const {
  CrashRunReport report;
  report.runs = 1;
  report.failures.push_back(failure_line(point, in_recovery, why));
  return report;
}

std::string InstallCrashRig::failure_line(const std::string& point, const std::optional<std::string>& in_recovery,
                                          const std::string& why) const {
  return fmt::format("{} {}{}: {}", to_string(route_), point, in_recovery ? " then " + *in_recovery : "", why);
}

CrashRunReport InstallCrashRig::recover_and_judge(const std::string& point,
                                                  const std::optional<std::string>& in_recovery) {
  CrashRunReport report;
  report.runs = 1;
  // Returns a copy of the report as it stands, so a counter has to be raised before this is
  // called.
  const auto fail = [&](const std::string& why) {
    report.failures.push_back(failure_line(point, in_recovery, why));
    return report;
  };
  // With a second point, the first recovery is stopped there, and the plain one after it has to
  // finish from what that left.
  if (in_recovery) {
    const int died = run_driver({"recover"}, {{"MORVA_CRASH_AT", *in_recovery}});
    if (died != kCrashedStatus) return fail(fmt::format("the recovery did not stop there (status {})", died));
  }
  if (const int recovered = run_driver({"recover"}, {}); recovered != 0)
    return fail(fmt::format("the recovery ended with status {}", recovered));

  std::vector<std::string> wrong;
  for (const auto& launch : morva_win_engine::testing::standin_launches(log_)) {
    // An older journal completes without knowing what runs from the copy.
    if (!morva_win_engine::testing::standin_still_runs(launch, log_)) continue;
    const int pid = launch["pid"].get<int>();
    if (route_ != CrashRoute::PortableOlderJournal)
      wrong.push_back(fmt::format("the app launched as pid {} still runs", pid));
    // Killed on the older-journal route too, where it does not count as wrong, so that it does not
    // outlive the judging.
    kill(pid, SIGKILL);
  }

  const Tree tree = root_tree();
  // Kept for a person: the journal says so, and no file was touched.
  if (route_ == CrashRoute::PortableBackupLost && journal_steps() == std::vector<std::string>{"needs-manual"}) {
    // This branch returns before the checks below, which would count the kept journal as wrong.
    if (tree != at_crash_) return fail("the install folder changed although the journal was kept for a person");
    report.consistent = 1;
    report.kept_for_person = 1;
    return report;
  }
  // Both can be true: on the MSIX route the root is empty before and after. That is why later
  // tests ask for is_new && !is_old.
  const bool is_old = tree == old_tree_, is_new = new_tree_ && tree == *new_tree_;
  EngineInstallProbe probe;
  WindowsUpdateRequest request;
  request.install_root = current_settings().install_root;
  const WinStatusResponse status = install_status(probe, request);
  const bool new_version = status.installed && status.installed->version == kNewVersion;
  // A tree that matches neither counts as an unchecked new copy when the status reports 1.5.0, or
  // when anything is there on the unhealthy route, which has no new_tree_ to match. Otherwise the
  // app is lost, for instance when the root is empty after an update.
  if (!is_old && !is_new) {
    if (new_version || (!tree.empty() && route_ == CrashRoute::PortableUnhealthy)) {
      ++report.unverified_kept;
      wrong.push_back("the install folder holds a new copy that never passed its check");
    } else {
      ++report.lost;
      wrong.push_back("the install folder holds neither the old nor the new copy");
    }
  } else if (is_new && !is_old && !proved_new_ && route_ != CrashRoute::PortableOlderJournal) {
    // (An older journal cannot tell: it is recovered by the older rules.)
    ++report.unverified_kept;
    wrong.push_back("the new copy was kept although its journal never recorded that it passed its check");
  }
  if (journals_left(home_.data_dir())) wrong.push_back("a journal is left");
  if (has_entry_starting(root_.parent_path(), "Morva.rollback-")) wrong.push_back("a backup is left");
  std::error_code ec;
  const fs::path staging = root_.parent_path() / ".morva-app-manager-staging";
  // With the old copy in place a staged payload may stay; its size is then just reported in
  // staging_left_bytes.
  for (const auto& e : fs::directory_iterator(staging, ec))
    if (!is_old && fs::exists(e.path() / "payload")) wrong.push_back("a payload is left beside a new copy");
  report.staging_left_bytes = bytes_under(staging);

  // MSIX goes by the deployment marker, since its files never reach the root.
  const bool installed_new = route_ == CrashRoute::Msix ? deployed() : is_new && !is_old;
  // The variable, the setting and the copy must agree: a new copy goes with "false" and
  // disable_morva_self_updates on, an old one with no variable and the setting off.
  const std::optional<std::string> wanted = installed_new ? std::optional<std::string>("false") : std::nullopt;
  if (switch_value() != wanted || current_settings().disable_morva_self_updates != installed_new)
    wrong.push_back(fmt::format("the switch is {} with the {} copy in place", switch_value().value_or("absent"),
                                installed_new ? "new" : "old"));

  // The records say what the files hold (the MSIX copy is the system's).
  // An older journal carries no record to write.
  if (route_ != CrashRoute::Msix && route_ != CrashRoute::PortableOlderJournal && (is_old || is_new)) {
    // After an undone fresh install the status must be none; otherwise it must be managed, with
    // 1.5.0 for the new tree and 1.4.2 for the old.
    const bool none_wanted = is_old && fresh();
    const std::string version = is_new ? kNewVersion : kOldVersion;
    const bool right = none_wanted ? status.status == install_class::kNone
                                   : status.status == install_class::kManaged && status.installed &&
                                         status.installed->version == version;
    // Matters for a new copy in a chosen root alone: the settings started with the other folder,
    // and by now they must name root_.
    const bool root_kept = !(is_new && route_ == CrashRoute::FreshChosenRoot) ||
                           current_settings().install_root == morva::text::path_text(root_);
    if (!right || !root_kept) {
      ++report.records_wrong;
      wrong.push_back(fmt::format("win_status is {} {} with the {} copy in place{}", status.status,
                                  status.installed ? status.installed->version : "-", is_new ? "new" : "old",
                                  root_kept ? "" : ", and the chosen root is not the settings' one"));
    }
  }

  if (wrong.empty()) {
    report.consistent = 1;
    return report;
  }
  // A run gives one failure line however many checks failed, with the reasons joined by "; ".
  std::string line;
  for (const auto& w : wrong) line += (line.empty() ? "" : "; ") + w;
  return fail(line);
}

CrashRunReport InstallCrashRig::run_all(size_t rounds, size_t shard, size_t shards, bool inside_recovery) {
  CrashRunReport report;
  // This also fills new_tree_, which crash_install() and the judging compare with.
  const std::vector<std::string> points = trace();
  report.points = points.size();
  if (!inside_recovery) {
    // A shard steps through the points by `shards`: with 10 points, 3 shards and shard 1, it takes
    // indexes 1, 4 and 7. `shards` must be at least 1, or the index would not advance.
    for (size_t round = 0; round < rounds; ++round)
      for (size_t index = shard; index < points.size(); index += shards) report.add(crash_and_recover(points[index]));
    return report;
  }
  // Inside the recovery: the crashes of the flow's own steps (each leaves a
  // state of its own; a write's points leave the state of a neighbour), and
  // in each recovery every point where a write has or has not landed and
  // every point of the recovery's own.
  std::vector<std::string> outer;
  for (const auto& point : points)
    if (!point.starts_with("write-atomic.")) outer.push_back(point);
  // The state a crash of the install left is kept, and put back before
  // each crash of its recovery, rather than made by another install.
  for (size_t round = 0; round < rounds; ++round) {
    for (size_t index = shard; index < outer.size(); index += shards) {
      const std::string& point = outer[index];
      if (auto why = crash_install(point)) {
        report.add(failed(point, std::nullopt, *why));
        continue;
      }
      // Copied before trace_recovery() runs, because that recovers the state and so changes it.
      const bool kept = keep_crash_state();
      for (const auto& in_recovery : trace_recovery()) {
        if (in_recovery.starts_with("write-atomic.before-backup-rename")) continue;
        // Without a kept copy the install is crashed at the same point again. After a restore,
        // at_crash_ and proved_new_ from the first crash still hold, as the files are the same.
        if (kept ? !restore_crash_state() : crash_install(point).has_value()) {
          report.add(failed(point, in_recovery, "the state after the install's crash could not be made again"));
          continue;
        }
        report.add(recover_and_judge(point, in_recovery));
      }
    }
  }
  return report;
}

}  // namespace morva::testing
