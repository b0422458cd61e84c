/*
 * Stops a native theme flow partway in a separate driver process, lets another driver process
 * recover, and judges what is left on disk. reset() builds the flow's starting state; trace() or
 * flow_duration() runs it undisturbed to learn the expected text in final_, which has to happen
 * before judging. The stop comes from a named crash point or from SIGKILL after a delay.
 * commit_proven() then reads the journals into proved_ before recovery can change them, and
 * judge() weighs config, backup, stash and leftovers against these.
 */
#include "tests/support/native_tx_crash.hpp"

#include <signal.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "engines/theme/native/plan.hpp"
#include "engines/win/msix/app_version.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/theme/native_backup.hpp"
#include "src/app/theme/theme_service.hpp"
#include "src/app/win/engine_install_probe.hpp"
#include "src/app/win/install_root.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/crash_driver_hook.hpp"
#include "tests/support/crash_runs.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/native_configs.hpp"
#include "tests/support/package_fixtures.hpp"

namespace morva::testing {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;

namespace {

// The driver takes these words on its command line, and failure messages show them through
// to_string(), so a change here must match the driver.
std::string flow_argument(NativeFlow flow) {
  switch (flow) {
    case NativeFlow::ApplyCommit: return "apply-commit";
    case NativeFlow::ApplyRollback: return "apply-rollback";
    case NativeFlow::OffFull: return "off-full";
    case NativeFlow::SnapshotRestore: return "snapshot-restore";
  }
  return "apply-commit";
}

// A backup without its time, which every run sets anew.
std::optional<morva_theme_engine::NativeBackup> backup_on_disk(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  // A backup that cannot be read is still returned, with the error in saved_at. Readable ones have
  // that field cleared, so the two never compare equal and judge() reports the damage.
  auto backup = morva_theme_engine::native_backup_from_slice(read_file(path));
  if (!backup) {
    morva_theme_engine::NativeBackup unreadable;
    unreadable.saved_at = "unreadable: " + backup.error();
    return unreadable;
  }
  backup->saved_at.clear();
  return std::move(*backup);
}

// Differs from sample_section(), light instead of system, so putting the stash back over the
// themed config changes the text.
NativeSettingsSnapshot stash_settings() {
  NativeSettingsSnapshot s;
  s.appearance_theme = Json("light");
  s.light_chrome = Json{{"accent", "#AA0000"}, {"contrast", 40}, {"fonts", {{"ui", "Inter"}}}};
  s.dark_code_id = Json("one-dark");
  return s;
}

}  // namespace

std::string to_string(NativeFlow flow) { return flow_argument(flow); }

void NativeCrashReport::add(const NativeCrashReport& other) {
  points += other.points;
  runs += other.runs;
  consistent += other.consistent;
  lost += other.lost;
  failures.insert(failures.end(), other.failures.begin(), other.failures.end());
}

NativeTxCrashRig::NativeTxCrashRig(NativeFlow flow) : flow_(flow) {
  // Drops an inherited crash point, so that a run stops only where run_driver() is told to stop
  // it.
  home_.env().set("MORVA_APP_STANDIN_LOG", log_.string()).unset("MORVA_SPARKLE_ENABLED").unset("MORVA_CRASH_AT");
  const NativeThemePaths paths = *native_theme_paths();
  config_ = paths.config_path;
  backup_ = paths.backup_path;
  tx_root_ = *native_theme_tx_dir();
  stash_ = *tryon_stash_path();
  // The install and its records are made once; reset() leaves them alone between runs.
  morva_win_engine::testing::write_portable_install(root_);
  MUST(save_install_root(root_.string()));
  ProvenanceStore records;
  new_managed_record(records, root_.string(), morva_win_engine::pack_version("1.4.2"), "manager-installed");
  MUST(save_provenance(records));
  reset();
}

NativeTxCrashRig::~NativeTxCrashRig() { kill_launched(); }

// The pids are known only from the launch log, so this has to run before reset() deletes that
// file.
void NativeTxCrashRig::kill_launched() {
  for (const auto& launch : morva_win_engine::testing::standin_launches(log_)) {
    const int pid = launch["pid"].get<int>();
    kill(pid, SIGKILL);
  }
}

void NativeTxCrashRig::reset() {
  kill_launched();
  std::error_code ec;
  fs::remove(log_, ec);
  fs::remove_all(tx_root_, ec);
  fs::remove(backup_, ec);
  fs::remove(stash_, ec);
  const std::string original(kUserConfig);
  // The user's config with the sample theme applied: the starting text of the two flows that take
  // a theme off.
  const std::string themed = MUST(
      morva_theme_engine::apply_native_plan(original, morva_theme_engine::native_plan_from_theme(sample_section())));
  switch (flow_) {
    case NativeFlow::ApplyCommit: write_file(config_, original); break;
    case NativeFlow::ApplyRollback: {
      write_file(config_, original);
      // The app runs before the apply, started plainly.
      EngineInstallProbe probe;
      FakeClock clock{{.sleep_yield = 1ms, .pass_step = 1s, .hold = [this] {
                         return morva_win_engine::testing::standin_launches(log_).empty();
                       }}};
      ThemeStoreService store;
      ThemeService service(store,
                           NativeLaunchPeers{&probe, nullptr, AppLauncher{&platform::system_app_activator(), &clock}});
      MUST(service.relaunch_morva_plain());
      break;
    }
    case NativeFlow::OffFull:
      // A theme applied natively over the user's config, its backup kept.
      write_file(config_, original);
      // Has to come before the themed text is written, while config_ still holds the user's own
      // appearance.
      MUST(ensure_native_backup(NativeThemePaths{config_, backup_}));
      write_file(config_, themed);
      break;
    case NativeFlow::SnapshotRestore:
      write_file(config_, themed);
      MUST(write_tryon_stash("dusk", stash_settings()));
      break;
  }
  initial_ = read_file(config_);
  // For the apply flows the backup is made by the flow itself, so there the expected one is
  // learned in trace().
  if (flow_ != NativeFlow::ApplyCommit && flow_ != NativeFlow::ApplyRollback) backup_wanted_ = backup_on_disk(backup_);
}

// Each run starts driver.log anew, which lets recover_and_judge() read the answer of the last run
// alone.
int NativeTxCrashRig::run_driver(const std::vector<std::string>& args,
                                 const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> all{built::native_tx_crash_driver};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(all, env, home_.root() / "driver.log", /*append=*/false);
}

// Runs the flow to its end and returns the crash points it passed, or an empty list when the
// driver fails. On the way it sets final_ and, for the apply flows, backup_wanted_.
std::vector<std::string> NativeTxCrashRig::trace() {
  reset();
  const fs::path trace_file = home_.root() / "trace.txt";
  fs::remove(trace_file);
  if (run_driver({"run", flow_argument(flow_)}, {{"MORVA_CRASH_TRACE", trace_file.string()}}) != 0) return {};
  final_ = read_file(config_);
  if (flow_ == NativeFlow::ApplyCommit || flow_ == NativeFlow::ApplyRollback) backup_wanted_ = backup_on_disk(backup_);
  return numbered_points(trace_file);
}

// Sets final_ as well, but not backup_wanted_: an apply flow still needs trace() before its backup
// can be judged.
std::chrono::microseconds NativeTxCrashRig::flow_duration() {
  reset();
  const auto start = std::chrono::steady_clock::now();
  run_driver({"run", flow_argument(flow_)}, {});
  final_ = read_file(config_);
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

// Tells whether the stopped flow had already committed, in which case its result may stay. Needs
// final_, and must be called before recovery touches the transaction folders.
bool NativeTxCrashRig::commit_proven() const {
  std::error_code ec;
  bool unfinished = false;
  for (const auto& e : fs::directory_iterator(tx_root_, ec)) {
    if (!e.path().filename().string().starts_with("tx-")) continue;
    const fs::path journal = e.path() / "journal.json";
    // A folder without a journal says nothing either way. A journal that is there but unreadable,
    // or in another phase than Committed, counts as unfinished.
    if (!fs::exists(journal)) continue;
    const auto parsed = parse_theme_journal(read_file(journal));
    if (parsed && parsed->phase == TxPhase::Committed) return true;
    unfinished = true;
  }
  // With no journal left, the flow either never got that far or has already cleaned up after its
  // commit; config.toml equal to final_ tells the second case.
  return !unfinished && final_ && fs::exists(config_) && read_file(config_) == *final_;
}

// Returns nothing when the flow stopped at the point as wanted, and the reason when it did not.
std::optional<std::string> NativeTxCrashRig::crash_flow(const std::string& point) {
  reset();
  const int crashed = run_driver({"run", flow_argument(flow_)}, {{"MORVA_CRASH_AT", point}});
  if (crashed != kCrashedStatus) return fmt::format("the flow did not stop there (status {})", crashed);
  proved_ = commit_proven();
  return std::nullopt;
}

// Stops the flow at the point, then records the points a complete recovery passes from there. The
// list is empty when either step fails.
std::vector<std::string> NativeTxCrashRig::recovery_trace(const std::string& point) {
  if (crash_flow(point)) return {};
  const fs::path trace_file = home_.root() / "recovery-trace.txt";
  fs::remove(trace_file);
  if (run_driver({"recover"}, {{"MORVA_CRASH_TRACE", trace_file.string()}}) != 0) return {};
  return numbered_points(trace_file);
}

NativeCrashReport NativeTxCrashRig::crash_and_recover(const std::string& point,
                                                      const std::optional<std::string>& in_recovery) {
  const std::string what = point + (in_recovery ? " then " + *in_recovery : "");
  if (auto why = crash_flow(point)) return failed(what, *why);
  return recover_and_judge(what, in_recovery);
}

NativeCrashReport NativeTxCrashRig::kill_and_recover(std::chrono::microseconds after) {
  reset();
  std::vector<std::string> argv{built::native_tx_crash_driver, "run", flow_argument(flow_)};
  // Spawned without waiting, so that the kill can land at any moment, also between named points.
  const pid_t pid = spawn_program(argv, {}, home_.root() / "driver.log", /*append=*/false);
  if (pid < 0) return failed("kill", "the driver did not start");
  std::this_thread::sleep_for(after);
  kill(pid, SIGKILL);
  // Reaps the driver, so it is surely gone before its journal is read. Until then its pid stays
  // reserved, and killing a driver that has already ended does no harm.
  wait_program(pid);
  proved_ = commit_proven();
  return recover_and_judge(fmt::format("killed after {}us", after.count()), std::nullopt);
}

// Counts as one run that is neither consistent nor lost, so a scenario that could not be set up
// still shows in the totals.
NativeCrashReport NativeTxCrashRig::failed(const std::string& what, const std::string& why) const {
  NativeCrashReport report;
  report.runs = 1;
  report.failures.push_back(fmt::format("{} {}: {}", to_string(flow_), what, why));
  return report;
}

NativeCrashReport NativeTxCrashRig::recover_and_judge(const std::string& what,
                                                      const std::optional<std::string>& in_recovery) {
  // What the flow left running is not the recovery's to judge.
  kill_launched();
  // The first recovery is itself stopped at the given point; the one below must then finish the
  // work from whatever state that left.
  if (in_recovery) {
    const int died = run_driver({"recover"}, {{"MORVA_CRASH_AT", *in_recovery}});
    if (died != kCrashedStatus) return failed(what, fmt::format("the recovery did not stop there (status {})", died));
  }
  if (const int recovered = run_driver({"recover"}, {}); recovered != 0)
    return failed(what, fmt::format("the recovery ended with status {}", recovered));
  const std::string out = read_file(home_.root() / "driver.log");
  // Takes the last marker; 11 is the length of "next-begin=". From "next-begin=ok\n" the text "ok"
  // remains once line breaks are trimmed. Whatever follows the marker belongs to the answer, so it
  // has to be the driver's last output.
  const size_t at = out.rfind("next-begin=");
  std::string next = at == std::string::npos ? "no answer" : out.substr(at + 11);
  while (!next.empty() && next.back() == '\n') next.pop_back();
  return judge(what, next);
}

// Collects all that is wrong instead of stopping at the first finding, and counts the run as
// consistent only when nothing was found.
NativeCrashReport NativeTxCrashRig::judge(const std::string& what, std::string next_begin) {
  NativeCrashReport report;
  report.runs = 1;
  std::vector<std::string> wrong;
  const std::optional<std::string> config = fs::exists(config_) ? std::optional(read_file(config_)) : std::nullopt;
  // A leftover stash is put back at the start: a snapshot restore always
  // ends with its result.
  const bool result_allowed = flow_ == NativeFlow::SnapshotRestore || proved_;
  // A missing config equals neither text, so both flags are false then.
  const bool is_initial = config == initial_;
  const bool is_result = final_ && config == *final_;
  if (!config) {
    ++report.lost;
    wrong.push_back("config.toml is gone");
  } else if (flow_ == NativeFlow::SnapshotRestore ? !is_result : !(is_initial || (is_result && result_allowed))) {
    // The whole result without proof of a commit is wrong but not lost, as the text itself is
    // complete. Any other text counts as lost.
    if (is_result) {
      wrong.push_back("config.toml holds the result, which the journal never recorded as committed");
    } else {
      ++report.lost;
      wrong.push_back("config.toml holds neither the text before nor the result");
    }
  } else if (!parsed_toml(*config)) {
    wrong.push_back("config.toml does not parse");
  }
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tx_root_, ec))
    if (e.path().filename().string().starts_with("tx-")) wrong.push_back("a transaction folder is left");
  if (fs::exists(tx_root_ / "lock")) wrong.push_back("the lock is left");
  // A missing backup passes here; the two checks below name the cases where it has to exist.
  if (const auto backup = backup_on_disk(backup_); backup && backup != backup_wanted_)
    wrong.push_back("the backup is not the one taken before the first theme");
  // Without the backup nothing could take the applied theme off again. When the result equals the
  // starting text there is no theme to remove, and the check is skipped.
  if (flow_ == NativeFlow::ApplyCommit && backup_wanted_ && !backup_on_disk(backup_) && is_result && !is_initial)
    wrong.push_back("the result is kept without its backup");
  // A switch-off undone by the recovery must still find the backup that
  // takes the theme off.
  if (flow_ == NativeFlow::OffFull && is_initial && !is_result && !backup_on_disk(backup_))
    wrong.push_back("the theme's appearance is back without the backup that takes it off");
  if (fs::exists(stash_)) {
    if (!read_tryon_stash())
      wrong.push_back("the stash is torn");
    else if (flow_ == NativeFlow::SnapshotRestore)
      wrong.push_back("the stash was not put back");
  }
  if (next_begin != "ok") wrong.push_back("the next begin failed: " + next_begin);
  if (wrong.empty()) {
    report.consistent = 1;
    return report;
  }
  std::string line;
  // Joins the findings with "; " so that one run adds one entry to failures, however much was
  // wrong.
  for (const auto& w : wrong) line += (line.empty() ? "" : "; ") + w;
  report.failures.push_back(fmt::format("{} {}: {}", to_string(flow_), what, line));
  return report;
}

// Runs the points of one shard, or with inside_recovery each pair of a flow point and a recovery
// point. shards must be at least 1, or the index never advances.
NativeCrashReport NativeTxCrashRig::run_all(size_t rounds, size_t shard, size_t shards, bool inside_recovery) {
  NativeCrashReport report;
  const std::vector<std::string> points = trace();
  // The number of points in the whole flow, not in this shard.
  report.points = points.size();
  if (points.empty()) return failed("trace", "the flow passed no crash point");
  for (size_t round = 0; round < rounds; ++round) {
    // With 10 points and 4 shards, shard 1 takes points 1, 5 and 9. Shards numbered 0 to shards -
    // 1 together cover each point once.
    for (size_t index = shard; index < points.size(); index += shards) {
      const std::string& point = points[index];
      if (!inside_recovery) {
        report.add(crash_and_recover(point));
        continue;
      }
      // A write's first point leaves the state of the point before it.
      if (point.starts_with("write-atomic.before-")) continue;
      // The recovery's points depend on where the flow stopped, so they are traced anew for this
      // point; crash_and_recover() then starts again from reset() for each pair.
      for (const auto& in_recovery : recovery_trace(point)) report.add(crash_and_recover(point, in_recovery));
    }
  }
  return report;
}

}  // namespace morva::testing
