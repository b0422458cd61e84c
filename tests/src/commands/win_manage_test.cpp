// The install root, launch, adoption and uninstall commands through the real
// dispatcher, against real folders, the app stand-in as the managed app, the
// engine's own detection and removal (the PowerShell stand-in as the package
// registry where a test registers a package), and scripted pickers.
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engines/win/msix/app_version.hpp"
#include "src/app/store/paths.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/store/user_env.hpp"
#include "src/app/win/engine_install_probe.hpp"
#include "src/commands/win.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/fake_app_activator.hpp"
#include "tests/support/oplock_holder/holder_process.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/powershell_standin/standin.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using json::Json;
using morva_win_engine::testing::PortableFixture;
using morva_win_engine::testing::write_portable_install;
using testing::ApplicationStates;
using testing::CommandHarness;

// Answers as told and counts its calls.
class RecordingThemedLaunch final : public ThemedLaunch {
 public:
  bool themed_launch(const AppSettings&) override {
    ++calls;
    return answer;
  }
  std::atomic<int> calls{0};
  bool answer = true;
};

// The machine a test runs on. The members build on one another in declaration order: `root` and
// `launch_log` are paths under `home`, and the clock's hold reads `launch_log` and the two atomics
// above it, so none of them may move below what uses it.
struct Machine {
  testing::IsolatedHome home;
  fs::path root = home.root() / "Programs" / "Morva";
  fs::path launch_log = home.root() / "launches.jsonl";
  testing::FakeAppActivator activator;
  // Time stands still until the app stand-in has recorded the launches the
  // test waits for (and, for a copy that exits at once, until it has
  // exited), so that each launch's first seconds pass at once.
  std::atomic<size_t> expected_launches{0};
  std::atomic<bool> until_exited{false};
  // `hold` answers true while time must stand still. With the defaults, no launch expected and no
  // exit awaited, it answers false at once and time passes freely.
  FakeClock clock{{.sleep_yield = std::chrono::milliseconds(5), .pass_step = std::chrono::seconds(1), .hold = [this] {
                     const auto launches = morva_win_engine::testing::standin_launches(launch_log);
                     if (launches.size() < expected_launches.load()) return true;
                     if (!until_exited || launches.empty()) return false;
                     // The last launch is the one watched. In the stat text the process state
                     // follows the name in parentheses, so `) Z ` marks a copy that has exited and
                     // waits to be reaped by its parent.
                     std::ifstream stat("/proc/" + std::to_string(launches.back()["pid"].get<int>()) + "/stat");
                     std::string line;
                     // A line such as `412 (Morva.exe) S 1` keeps time still, and `412 (Morva.exe)
                     // Z 1` lets it go on. If the process is gone altogether, the file does not
                     // open, getline fails, and the hold ends too.
                     return std::getline(stat, line) && line.find(") Z ") == std::string::npos;
                   }}};

  Machine() {
    home.env().set("MORVA_APP_STANDIN_LOG", launch_log.string()).unset("MORVA_SPARKLE_ENABLED");
    AppSettings settings = AppSettings::make_default();
    settings.install_root = root.string();
    MUST(save_settings(settings));
  }
  // Launched copies outlive the command that started them. The body runs before the members are
  // destroyed, so the path of the log that names their process ids is still there to use.
  ~Machine() { morva_win_engine::testing::kill_running_standins(launch_log); }
};

// Runs the commands against one Machine. `machine` comes first because services() hands out
// pointers to its activator and clock; being declared before `states`, it is also destroyed after
// it.
class WinManage : public ::testing::Test {
 protected:
  Machine machine;
  // services() fills this in while `states` is being built. It has to stay declared above
  // `states`: placed below, its own nullptr initialiser would run later and wipe the pointer.
  RecordingThemedLaunch* themed = nullptr;
  ApplicationStates states{services()};
  CommandHarness harness;

  WinManage() { states.attach(harness); }

  ManagerServices services() {
    ManagerServices out = testing::standin_services();
    out.install_probe = std::make_unique<EngineInstallProbe>();
    out.portable_cleanup = std::make_unique<EnginePortableCleanup>();
    out.launcher = AppLauncher{&machine.activator, &machine.clock};
    // The raw pointer is taken before the move, since the service set becomes the owner. Tests
    // reach the recorder through `themed`, which owns nothing.
    auto recording = std::make_unique<RecordingThemedLaunch>();
    themed = recording.get();
    out.themed_launch = std::move(recording);
    return out;
  }

  CommandAnswer answer(const std::string& name, Json payload = Json::object()) {
    return harness.call(name, std::move(payload));
  }
  Json call(const std::string& name, Json payload = Json::object()) {
    const CommandAnswer a = answer(name, std::move(payload));
    EXPECT_EQ(a.kind, CommandAnswer::Kind::Resolve) << name << ": " << a.json;
    return testing::answer_value(a);
  }
  Json refusal(const std::string& name, Json payload = Json::object()) {
    const CommandAnswer a = answer(name, std::move(payload));
    EXPECT_EQ(a.kind, CommandAnswer::Kind::Reject) << name << ": " << a.json;
    return testing::answer_value(a);
  }

  std::string settings_bytes() const { return testing::read_file(machine.home.data_dir() / "settings.json"); }
  std::string provenance_bytes() const {
    const fs::path file = machine.home.data_dir() / "provenance.json";
    // The marker tells a file that was not written from one that is empty, so a before and after
    // comparison also catches a file that was created.
    return fs::exists(file) ? testing::read_file(file) : std::string("<none>");
  }
  // Writes the provenance record alone; the copy itself comes from write_portable_install, whose
  // default version is the same 1.4.2. A failed assertion here leaves this helper, not the calling
  // test.
  void manage_root(const std::string& version = "1.4.2") {
    ProvenanceStore store = load_provenance().store;
    new_managed_record(store, machine.root.string(), morva_win_engine::pack_version(version), "manager-installed");
    ASSERT_TRUE(save_provenance(store));
  }
  std::vector<Json> launches() const { return morva_win_engine::testing::standin_launches(machine.launch_log); }
  // The operation the interface would hold, moved to `phase`.
  std::string operation_in(OperationPhase phase) {
    // The kind is Update, which is why the busy refusals below name `update`. The caller has to
    // end the operation with the returned token before a later step can count on a free lock.
    std::string token = MUST(begin_operation(states.state.operation_lock, OperationKind::Update));
    MUST(states.state.operation_lock.set_operation_phase(token, phase));
    return token;
  }
};

// ---- install root --------------------------------------------------------------

TEST_F(WinManage, SetRootSavesTheValidatedTextAndResetSavesTheDefault) {
  const fs::path chosen = machine.home.root() / "Apps" / "Morva";
  // The parent folder exists and the chosen folder does not, so a root may name a folder still to
  // be made. The blanks around the text are to be trimmed.
  fs::create_directories(chosen.parent_path());
  const Json saved = call("win_set_install_root", {{"path", "  " + chosen.string() + " "}});
  EXPECT_EQ(saved["installRoot"], chosen.string());
  // The answer is the whole settings object, not the one changed value. Its member count is fixed
  // here, so adding or removing a setting in the answer means changing this number.
  EXPECT_EQ(saved.size(), 20u);
  EXPECT_EQ(load_settings().settings.install_root, chosen.string());
  EXPECT_FALSE(states.state.operation_lock.get_operation_snapshot());

  const Json reset = call("win_reset_install_root");
  EXPECT_EQ(reset["installRoot"], default_install_root());
  EXPECT_EQ(call("win_default_install_root"), default_install_root());
  EXPECT_EQ(load_settings().settings.install_root, default_install_root());
}

TEST_F(WinManage, RootRefusalsLeaveTheSettingsAsTheyWere) {
  const std::string before = settings_bytes();
  testing::write_file(machine.home.root() / "a-file", "x");
  EXPECT_EQ(refusal("win_set_install_root", {{"path", "relative/Morva"}}),
            Json::parse(R"({"code":"internal_error","message":"安装位置必须是绝对路径"})"));
  EXPECT_EQ(refusal("win_set_install_root", {{"path", (machine.home.root() / "a-file").string()}})["message"],
            "安装位置必须是文件夹");

  // A root change is refused during a download too, while a launch is let through in that phase.
  // The root may not move under an operation at work.
  const std::string token = operation_in(OperationPhase::Downloading);
  EXPECT_EQ(refusal("win_set_install_root", {{"path", (machine.home.root() / "Other").string()}}),
            Json::parse(R"({"code":"operation_busy","message":"已有操作正在进行（update），请等待完成后再试"})"));
  EXPECT_EQ(refusal("win_reset_install_root")["code"], "operation_busy");
  // The operation of this process has to be over first, because the next case expects the text
  // about another manager instance and not the one naming a running kind.
  MUST(end_operation(states.state.operation_lock, token));

  testing::HolderProcess holder({"hold", states.state.operation_lock.lock_file_path().string(), "install"});
  // The line tells that the holder has the lock. Waiting for it keeps the command from racing the
  // other process; rfind with position 0 tests for the prefix.
  ASSERT_EQ(holder.read_line().rfind("held ", 0), 0u);
  EXPECT_EQ(refusal("win_set_install_root", {{"path", (machine.home.root() / "Other").string()}})["message"],
            "另一个 Morva 管理器实例正在执行操作，请关闭多余窗口后重试");
  holder.close_stdin();
  ASSERT_EQ(holder.wait(), 0);
  EXPECT_EQ(settings_bytes(), before);
}

TEST_F(WinManage, PickingARootProposesItWithoutSavingIt) {
  fs::create_directories(machine.root.parent_path());
  const std::string before = settings_bytes();
  const fs::path stuff = machine.home.root() / "Stuff";
  fs::create_directories(stuff);
  testing::write_file(stuff / "notes.txt", "mine");
  auto& dialogs = states.app.dialogs;
  dialogs.script_pick(std::optional<std::string>());
  dialogs.script_pick(std::optional<std::string>(stuff.string()));
  dialogs.script_pick(std::unexpected(std::string("not a local path: sftp://host/x")));

  EXPECT_TRUE(call("win_pick_install_dir").is_null());
  EXPECT_EQ(call("win_pick_install_dir"), (stuff / "Morva").string());
  EXPECT_EQ(
      refusal("win_pick_install_dir"),
      Json::parse(R"({"code":"internal_error","message":"读取选择的文件夹失败: not a local path: sftp://host/x"})"));

  const auto picks = dialogs.picks();
  ASSERT_EQ(picks.size(), 3u);
  EXPECT_EQ(picks[0].title, "选择 Morva 安装位置");
  EXPECT_EQ(picks[0].kind, shell::PathDialog::Kind::Folder);
  // The saved root does not exist yet: the picker opens at its parent.
  EXPECT_EQ(picks[0].start_folder, machine.root.parent_path().string());
  EXPECT_EQ(settings_bytes(), before);
  EXPECT_FALSE(fs::exists(stuff / "Morva"));
}

// ---- adoption ------------------------------------------------------------------

TEST_F(WinManage, AdoptRecordsTheDetectedCopyOnce) {
  write_portable_install(machine.root);
  EXPECT_EQ(call("win_status")["status"], "external");
  const Json adopted = call("win_adopt");
  EXPECT_EQ(adopted["status"], "managed");
  EXPECT_EQ(adopted["installed"]["path"], machine.root.string());
  // A second adoption is accepted as well but must not add a second record, as the count of one
  // below checks.
  call("win_adopt");
  const auto records = load_provenance().store.managed;
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, "adopted-external");
  EXPECT_EQ(records[0].build, morva_win_engine::pack_version("1.4.2"));
}

TEST_F(WinManage, AdoptionRefusalsWriteNothing) {
  const std::string before = provenance_bytes();
  EXPECT_EQ(refusal("win_adopt"),
            Json::parse(R"({"code":"internal_error","message":"no Windows Morva detected to adopt"})"));

  const fs::path other = machine.home.root() / "Other";
  PortableFixture foreign;
  foreign.manifest = morva_win_engine::testing::appx_manifest(
      R"(Name="Tavren.DorvaneClassic" Publisher="CN=x" Version="1.0.0.0" ProcessorArchitecture="x64")");
  write_portable_install(other / "foreign", foreign);
  PortableFixture unversioned;
  unversioned.manifest = morva_win_engine::testing::appx_manifest(morva_win_engine::testing::morva_identity("0.0.0.0"));
  write_portable_install(other / "unversioned", unversioned);
  fs::remove(other / "unversioned" / "resources" / "app.asar");
  testing::write_file(other / "file", "x");
  const struct {
    fs::path path;
    const char* message;
  } cases[] = {
      {other / "missing", "所选位置不存在，请选择已安装的 Morva 文件夹"},
      {other / "file", "所选位置必须是 Morva 安装文件夹"},
      {other / "foreign",
       "未在所选位置识别到 Morva 安装：需要 Dorvane.exe / Morva.exe 入口，且 AppxManifest.xml 声明的包身份必须是 "
       "Tavren.Morva（其他产品如 Dorvane Classic 不受本工具管理）"},
      {other / "unversioned", "无法读取所选 Morva 的版本信息，请确认这是完整的 Morva 安装目录"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal("win_adopt_path", {{"path", c.path.string()}}),
              Json({{"code", "internal_error"}, {"message", c.message}}))
        << c.path;
  }

  // Now there is a copy that could be adopted, so the running operation is the one reason left for
  // the two refusals.
  write_portable_install(machine.root);
  const std::string token = operation_in(OperationPhase::Preparing);
  EXPECT_EQ(refusal("win_adopt")["code"], "operation_busy");
  EXPECT_EQ(refusal("win_adopt_path", {{"path", machine.root.string()}})["code"], "operation_busy");
  MUST(end_operation(states.state.operation_lock, token));
  EXPECT_EQ(provenance_bytes(), before);
}

TEST_F(WinManage, PickingAnExistingInstallChecksItAndAdoptingItsPathManagesIt) {
  const fs::path elsewhere = machine.home.root() / "Elsewhere" / "Morva";
  write_portable_install(elsewhere);
  auto& dialogs = states.app.dialogs;
  dialogs.script_pick(std::optional<std::string>());
  dialogs.script_pick(std::optional<std::string>(elsewhere.string()));

  EXPECT_TRUE(call("win_pick_existing_install").is_null());
  const Json picked = call("win_pick_existing_install");
  EXPECT_EQ(picked["path"], elsewhere.string());
  EXPECT_EQ(picked["version"], "1.4.2");
  EXPECT_EQ(picked["source"], "portable");
  EXPECT_EQ(dialogs.picks().at(0).title, "选择已安装的 Morva 位置");
  // Picking is a check and no more: after two picks there is still no provenance file. Adoption
  // below takes the path again as its own argument.
  EXPECT_EQ(provenance_bytes(), "<none>");

  const Json adopted = call("win_adopt_path", {{"path", elsewhere.string()}});
  EXPECT_EQ(adopted["status"], "managed");
  EXPECT_EQ(adopted["installed"]["path"], elsewhere.string());
}

// ---- launch and restart ----------------------------------------------------------

TEST_F(WinManage, LaunchStartsTheCopyWithTheLanguageAndAnEmptyPacAddress) {
  write_portable_install(machine.root);
  machine.expected_launches = 1;
  EXPECT_TRUE(call("win_launch_morva").is_null());
  auto started = launches();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["exe"], (machine.root / "Morva.exe").string());
  EXPECT_EQ(started[0]["args"], Json::array({"--lang=zh-CN", "--proxy-pac-url="}));
  EXPECT_FALSE(started[0]["env"].contains("MORVA_SPARKLE_ENABLED"));
  EXPECT_EQ(themed->calls, 0);  // no theme selected

  // The self-update block is renewed, and passed to the copy.
  AppSettings settings = load_settings().settings;
  settings.disable_morva_self_updates = true;
  MUST(save_settings(settings));
  // The log keeps the earlier launch, so the count to wait for is the total of 2 and not the
  // number of new launches.
  machine.expected_launches = 2;
  EXPECT_TRUE(call("win_launch_morva").is_null());
  started = launches();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1]["env"]["MORVA_SPARKLE_ENABLED"], "false");
  EXPECT_EQ(morva_sparkle_env(), "false");
}

TEST_F(WinManage, LaunchFailuresSayWhyAndStartNothing) {
  EXPECT_EQ(refusal("win_launch_morva"),
            Json::parse(R"({"code":"engine_error","message":"update engine error: 没有可打开的 Morva"})"));

  PortableFixture exits;
  exits.behaviour = morva_win_engine::testing::standin_behaviour(3);
  write_portable_install(machine.root, exits);
  machine.expected_launches = 1;
  // Time must not move on until the copy is really gone. Otherwise the launcher's watch over the
  // first seconds could end while the copy still lives, and the launch would count as a success.
  machine.until_exited = true;
  EXPECT_EQ(refusal("win_launch_morva")["message"],
            "update engine error: io error: Morva exited immediately after launch (exit=3)");
}

TEST_F(WinManage, LaunchIsRefusedOnlyWhileAnInstallSwapsFiles) {
  write_portable_install(machine.root);
  // These two phases come after the download, when files are being replaced. A launch then could
  // start a copy that is half swapped or keep its files in use.
  for (const OperationPhase phase : {OperationPhase::Committing, OperationPhase::Finishing}) {
    const std::string token = operation_in(phase);
    EXPECT_EQ(refusal("win_launch_morva"),
              Json::parse(R"({"code":"operation_busy","message":"已有操作正在进行（update），请等待完成后再试"})"));
    EXPECT_EQ(refusal("win_restart_morva")["code"], "operation_busy");
    MUST(end_operation(states.state.operation_lock, token));
  }
  EXPECT_TRUE(launches().empty());

  // The same operation kind in an earlier phase lets the launch through, so the phase decides and
  // not the mere presence of an operation.
  const std::string token = operation_in(OperationPhase::Downloading);
  machine.expected_launches = 1;
  EXPECT_TRUE(call("win_launch_morva").is_null());
  EXPECT_EQ(launches().size(), 1u);
  MUST(end_operation(states.state.operation_lock, token));
}

TEST_F(WinManage, ASelectedThemeLaunchesThemedOnlyWhileNothingRuns) {
  write_portable_install(machine.root);
  AppSettings settings = load_settings().settings;
  settings.morva_theme = "midnight";
  MUST(save_settings(settings));

  EXPECT_TRUE(call("win_launch_morva").is_null());
  EXPECT_EQ(themed->calls, 1);
  EXPECT_TRUE(launches().empty());  // the themed road started it

  themed->answer = false;  // the themed road failed: a plain launch follows
  machine.expected_launches = 1;
  EXPECT_TRUE(call("win_launch_morva").is_null());
  EXPECT_EQ(themed->calls, 2);
  EXPECT_EQ(launches().size(), 1u);

  // The themed road would work again now, so a count that stays at 2 shows that it was not tried
  // during the operation. The plain launch still takes place.
  themed->answer = true;
  const std::string token = operation_in(OperationPhase::Preparing);
  machine.expected_launches = 2;
  EXPECT_TRUE(call("win_launch_morva").is_null());
  EXPECT_EQ(themed->calls, 2);
  EXPECT_EQ(launches().size(), 2u);
  MUST(end_operation(states.state.operation_lock, token));
}

TEST_F(WinManage, RestartClosesTheRunningCopyFirst) {
  write_portable_install(machine.root);
  manage_root();
  machine.expected_launches = 1;
  EXPECT_TRUE(call("win_restart_morva").is_null());  // nothing ran: just started
  EXPECT_EQ(machine.clock.sleeps().size(), 0u);
  ASSERT_EQ(launches().size(), 1u);
  const int first = launches()[0]["pid"].get<int>();
  EXPECT_EQ(call("win_status")["running"], true);

  machine.expected_launches = 2;
  EXPECT_TRUE(call("win_restart_morva").is_null());
  ASSERT_EQ(launches().size(), 2u);
  EXPECT_NE(launches()[1]["pid"].get<int>(), first);
  // Searched for rather than expected at a fixed place, because closing and starting may sleep for
  // other lengths too. The wait of 2000 ms belongs to the path that closes a running copy first.
  const auto sleeps = machine.clock.sleeps();
  EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), std::chrono::milliseconds(2000)), sleeps.end());
}

// ---- uninstall -------------------------------------------------------------------

TEST_F(WinManage, UninstallNeedsConfirmationAndTheArmedToken) {
  write_portable_install(machine.root);
  manage_root();
  const std::string token = call("arm_destructive", {{"kind", "uninstall"}});
  // The token is valid and just `confirm` is false; the next payload has it the other way round.
  // That way each of the two refusals has a single cause.
  const Json unconfirmed = {{"confirm", false}, {"token", token}, {"purgeUserData", false}};
  EXPECT_EQ(refusal("win_uninstall", unconfirmed),
            Json::parse(R"({"code":"internal_error","message":"拒绝执行：Windows 卸载必须带显式 confirm"})"));
  EXPECT_TRUE(fs::exists(machine.root));

  const Json stale = {{"confirm", true}, {"token", "not-the-token"}, {"purgeUserData", false}};
  EXPECT_EQ(refusal("win_uninstall", stale),
            Json::parse(R"({"code":"stale_expectation","message":"操作令牌无效或已过期，请重新检查后再确认"})"));
  EXPECT_TRUE(fs::exists(machine.root));

  // The token survived both refusals.
  const Json removed = call("win_uninstall", {{"confirm", true}, {"token", token}, {"purgeUserData", false}});
  EXPECT_EQ(removed["success"], true);
  EXPECT_EQ(removed["action"], "remove-portable");
  EXPECT_EQ(removed["message"], "Portable Morva uninstall completed.");
  EXPECT_EQ(removed["portable"]["removedFiles"], true);
  EXPECT_EQ(removed["outcome"]["appState"], "absent");
  EXPECT_FALSE(fs::exists(machine.root));
  EXPECT_TRUE(load_provenance().store.managed.empty());
  // The lease ended and left no completion.
  EXPECT_FALSE(states.state.operation_lock.get_operation_snapshot());
  EXPECT_TRUE(call("get_operation_completion", {{"token", token}}).is_null());
  EXPECT_EQ(refusal("win_uninstall", {{"confirm", true}, {"token", token}, {"purgeUserData", false}})["code"],
            "stale_expectation");
}

TEST_F(WinManage, UninstallRefusesAnExternalCopy) {
  write_portable_install(machine.root);
  const std::string settings_before = settings_bytes();
  const std::string provenance_before = provenance_bytes();
  const std::string token = call("arm_destructive", {{"kind", "uninstall"}});
  // The refusal is a resolved answer with `success` false, not a rejection, so call() is right
  // here. Even with purgeUserData set the settings stay, as nothing may be removed for a copy the
  // manager does not manage.
  const Json refused = call("win_uninstall", {{"confirm", true}, {"token", token}, {"purgeUserData", true}});
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["action"], "external-not-managed");
  EXPECT_TRUE(fs::exists(machine.root / "Morva.exe"));
  EXPECT_EQ(settings_bytes(), settings_before);
  EXPECT_EQ(provenance_bytes(), provenance_before);
}

TEST_F(WinManage, AnAdoptedMsixCopyIsRemovedThroughItsRegistration) {
  // The registered package's folder as Windows unpacks the maker's package,
  // beside an older portable copy that nobody manages.
  const fs::path folder = machine.home.root() / "WindowsApps" / "Tavren.Morva_1.6.0.0_x64__m7r2kq0vx9h3t";
  morva_win_engine::testing::write_deployed_package(folder, "1.6.0.0", "1.6.0");
  write_portable_install(machine.root);
  testing::PowerShellStandin powershell(machine.home.root() / "powershell");
  const Json registered = {{"path", folder.string()},
                           {"version", "1.6.0.0"},
                           {"arch", "x64"},
                           {"source", "msix"},
                           {"packageFamilyName", "Tavren.Morva_m7r2kq0vx9h3t"}};
  powershell.answer("installed-msix-query", Json{{"stdout", json::compact(registered)}})
      .answer(
          "msix-remove",
          Json{{"stdout", json::compact(Json{{"success", true}, {"message", "removed"}, {"notes", Json::array()}})}});

  const Json adopted = call("win_adopt");
  // Two copies are on the machine, and the answer must name the registered one: source msix and
  // 1.6.0, where the portable copy in the root has 1.4.2.
  EXPECT_EQ(adopted["status"], "managed");
  EXPECT_EQ(adopted["installed"]["source"], "msix");
  EXPECT_EQ(adopted["installed"]["version"], "1.6.0");

  const std::string token = call("arm_destructive", {{"kind", "uninstall"}});
  const Json removed = call("win_uninstall", {{"confirm", true}, {"token", token}, {"purgeUserData", false}});
  EXPECT_EQ(removed["success"], true);
  EXPECT_EQ(removed["action"], "remove-msix");
  EXPECT_EQ(removed["installedBefore"]["path"], folder.string());
  const auto scripts = powershell.received();
  EXPECT_EQ(std::count_if(scripts.begin(), scripts.end(), [](const auto& r) { return r.script == "msix-remove"; }), 1);
  // The registration's removal takes its files; the manager deletes none.
  EXPECT_TRUE(fs::exists(folder / morva_win_engine::testing::kPackagedAppFolder / "Morva.exe"));
  // The unmanaged copy in the root is untouched: the uninstall follows the record, not the saved
  // root.
  EXPECT_TRUE(fs::exists(machine.root / "Morva.exe"));
  EXPECT_TRUE(load_provenance().store.managed.empty());
}

}  // namespace
}  // namespace morva
