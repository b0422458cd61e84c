// The refusals of apply, switch-off and the try-on with a restart through
// the real dispatcher, with the app stand-in installed as a managed
// portable copy: each refusal answers exactly and leaves config.toml, the
// settings, the backup, the stash, the transaction folder, the app and the
// daemon as they were. The themed launch off the runtime, and the texts of a
// blocking part that did not complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "engines/win/msix/app_version.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/theme/theme_apply.hpp"
#include "src/app/theme/tryon_stash.hpp"
#include "src/app/win/engine_install_probe.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/theme_packages.hpp"
#include "tests/support/theme_state.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using json::Json;

constexpr const char* kConfig = "model = \"vqz-5\"\n";

ManagerServices installed_services() {
  ManagerServices out = testing::standin_services();
  out.install_probe = std::make_unique<EngineInstallProbe>();
  out.theme = std::make_unique<ThemeService>(*out.theme_store, out.theme_peers());
  return out;
}

// Gives each test a managed portable copy, a recorded theme and three theme packages: "ember" is
// valid, "plain" has no morvaTheme section and "faint" fails validation. The refusals therefore
// come from the state a test arranges or the theme it names, not from a missing installation.
class ThemeApplyRefusals : public ::testing::Test {
 protected:
  ThemeApplyRefusals() : states(installed_services()) {
    states.attach(harness);
    home.env().set("MORVA_APP_STANDIN_LOG", launch_log.string());
    morva_win_engine::testing::write_portable_install(root);
    AppSettings settings = load_settings().settings;
    // The settings and the provenance record below must name the same root, or the copy in use
    // would not be the one recorded as managed.
    settings.install_root = root.string();
    // A value that none of the commands below asks for, so a refused apply that still wrote its
    // theme would be noticed. The live switch-off reports it back as activeTheme.
    settings.morva_theme = "before";
    MUST(save_settings(settings));
    ProvenanceStore records = load_provenance().store;
    new_managed_record(records, root.string(), morva_win_engine::pack_version("1.4.2"), "manager-installed");
    MUST(save_provenance(records));
    write_theme("ember", testing::morva_theme_section("dark", "#cc3300"));
    write_theme("plain", std::nullopt);
    // Its light ink on white is too faint for a full apply.
    write_theme("faint", testing::morva_theme_section("dark", "#cc3300", "#eeeeee"));
    testing::write_file(config_path(), kConfig);
  }

  // Without a section the morvaTheme key is left out altogether rather than written as null, which
  // is the case the "plain" row needs.
  void write_theme(const std::string& id, const std::optional<Json>& section) {
    Json extra = Json::object();
    if (section) extra["morvaTheme"] = *section;
    testing::write_file(store() / id / "theme.json", testing::theme_manifest(id, extra));
    testing::write_file(store() / id / "theme.css", "");
  }
  fs::path store() const { return home.data_dir() / "local-data" / "themes"; }
  fs::path config_path() const { return home.home() / ".morva" / "config.toml"; }
  // Lies below the data folder, so world() also notices a transaction folder that a refused
  // command leaves behind.
  fs::path tx_root() const { return home.data_dir() / "morva-theme-native-tx"; }

  // Everything a refusal must leave as it was.
  std::vector<std::string> world() const {
    std::vector<std::string> out{testing::read_file(config_path()),
                                 testing::read_file(home.data_dir() / "settings.json"),
                                 morva_win_engine::testing::file_bytes(launch_log)};
    // Adds the files of the data folder, which is how a new or vanished backup, stash, lock or
    // transaction is noticed. Logs are skipped because a command may write to them even when it
    // refuses.
    for (const std::string& file : testing::files_below(home.data_dir()))
      if (!file.starts_with("logs/")) out.push_back(file);
    return out;
  }
  // Runs the snapshot coroutine on the harness's runtime and blocks the calling thread until it is
  // done. Call it from the test thread: on a runtime thread, the wait could hold up the very work
  // it waits for. An empty result means that there is no daemon.
  std::optional<morva_theme_engine::DaemonStatus> daemon() {
    return boost::asio::co_spawn(harness.runtime().executor(), states.services.theme->session().snapshot(),
                                 boost::asio::use_future)
        .get();
  }

  // Declared first because root and launch_log are computed from it and the services are built
  // while it is in place; it is also destroyed last.
  testing::IsolatedHome home;
  fs::path root = home.root() / "Programs" / "Morva";
  fs::path launch_log = home.root() / "launches.jsonl";
  testing::ApplicationStates states;
  // Comes after states, so it is torn down before the states attached to it.
  testing::CommandHarness harness;
};

// One command with the obstacle to arrange before it and the answer expected. The two flags are
// independent of each other, and rejected defaults to true, so only a row that resolves has to
// spell it out.
struct Refusal {
  const char* name;
  bool operation;      // an install operation is current
  bool unfinished_tx;  // a transaction is left in morva_stopped
  std::string command;
  Json payload;
  Json answer;  // the rejection, or the members of the status looked at
  bool rejected = true;
};

std::string busy() { return "update engine error: 有正在进行的操作，请稍后再试"; }

TEST_F(ThemeApplyRefusals, RefusalsAnswerExactlyAndChangeNothing) {
  // Built at run time because the message contains the transaction's path, which lies in this
  // run's own home. The folder is "tx-" followed by the id, so the id "left" gives "tx-left".
  const std::string left =
      "update engine error: 存在未完结的原生主题事务（txId=left，phase=MorvaStopped）——重启 Manager "
      "可触发自动恢复，或手动检查 " +
      (tx_root() / "tx-left").string();
  const auto engine = [](const std::string& message) { return Json{{"code", "engine_error"}, {"message", message}}; };
  // The busy and unfinished rows name the valid "ember", so only the obstacle can refuse them. The
  // ratio in the "faint" row follows from the WCAG formula: #eeeeee has a relative luminance of
  // about 0.855, and against white (1 + 0.05) / (0.855 + 0.05) is 1.16, below the required 4.5.
  const std::vector<Refusal> cases{
      {"apply during an operation", true, false, "morva_theme_apply", {{"themeRef", "ember"}}, engine(busy())},
      {"off in full during an operation", true, false, "morva_theme_off", {{"full", true}}, engine(busy())},
      {"try-on with a restart during an operation",
       true,
       false,
       "morva_theme_try_on_restart",
       {{"themeRef", "ember"}},
       engine(busy())},
      // Taking the theme off the windows touches neither the app nor a file.
      {"off live during an operation",
       true,
       false,
       "morva_theme_off",
       {{"full", false}},
       {{"activeTheme", "before"}, {"morvaRunning", false}},
       false},
      {"apply of a reference that resolves nowhere",
       false,
       false,
       "morva_theme_apply",
       {{"themeRef", "nowhere"}},
       engine("update engine error: 未找到主题: nowhere")},
      {"apply of a theme without a morvaTheme section",
       false,
       false,
       "morva_theme_apply",
       {{"themeRef", "plain"}},
       engine("update engine error: 该主题包没有 morvaTheme 原生主题块，无法完整应用")},
      {"apply of a section that fails validation",
       false,
       false,
       "morva_theme_apply",
       {{"themeRef", "faint"}},
       engine("update engine error: theme package: invalid morvaTheme: morvaTheme.light ink/surface contrast 1.16:1 is "
              "below 4.5:1")},
      {"try-on with a restart of a reference that resolves nowhere",
       false,
       false,
       "morva_theme_try_on_restart",
       {{"themeRef", "nowhere"}},
       engine("update engine error: 未找到主题: nowhere")},
      {"apply while a transaction is unfinished",
       false,
       true,
       "morva_theme_apply",
       {{"themeRef", "ember"}},
       engine(left)},
      {"try-on with a restart while a transaction is unfinished",
       false,
       true,
       "morva_theme_try_on_restart",
       {{"themeRef", "ember"}},
       engine(left)},
      {"off in full while a transaction is unfinished", false, true, "morva_theme_off", {{"full", true}}, engine(left)},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> token;
    // Holds the operation lock for the length of the row. The token is kept because end_operation
    // needs it below; without that call the next rows would be refused as busy.
    if (c.operation) token = MUST(begin_operation(states.state.operation_lock, OperationKind::Install));
    if (c.unfinished_tx) testing::write_theme_tx(tx_root(), "left", morva_theme_engine::TxPhase::MorvaStopped);
    // Taken after the lock and the transaction are set up, so their files belong to the expected
    // state and the comparison shows only what the command did.
    const std::vector<std::string> before = world();
    const CommandAnswer answer = harness.call(c.command, c.payload);
    ASSERT_EQ(answer.kind, c.rejected ? CommandAnswer::Kind::Reject : CommandAnswer::Kind::Resolve) << answer.json;
    const Json value = Json::parse(answer.json);
    if (c.rejected) {
      EXPECT_EQ(value, c.answer);
    } else {
      // Only the members named in the row are compared, as the status may hold others; a rejection
      // is compared whole.
      for (const auto& [key, expected] : c.answer.items()) EXPECT_EQ(value[key], expected) << key;
    }
    EXPECT_EQ(world(), before);
    EXPECT_EQ(daemon(), std::nullopt) << "no daemon was started";
    if (token) MUST(end_operation(states.state.operation_lock, *token));
    // Runs for every row, as removing a folder that does not exist is no error. A transaction left
    // behind would make later rows fail with the wrong refusal.
    fs::remove_all(tx_root());
  }
}

// Called off a blocking part of the runtime there is no runtime to run the
// road on: false with the warning, and the launch goes on plainly.
TEST_F(ThemeApplyRefusals, AThemedLaunchOffTheRuntimeIsFalseAndLogged) {
  testing::LogCapture log;
  AppSettings settings = load_settings().settings;
  EXPECT_FALSE(states.services.theme->themed_launch(settings));
  EXPECT_TRUE(log.contains("themed launch failed, falling back to plain launch: no runtime handed this launch over"));
  // With no theme recorded there is nothing to apply and the answer is false too, so a caller
  // cannot tell the two cases apart by the result.
  settings.morva_theme.reset();
  EXPECT_FALSE(states.services.theme->themed_launch(settings));
}

// blocking_task_failure drops a leading "join: " from the reason and puts the job's prefix in
// front: "join: boom" becomes "回滚任务失败: boom". The match includes the colon and the space, which is
// why "joined: x" is not shortened.
TEST(ThemeBlockingTask, APartThatDidNotCompleteNamesTheJob) {
  struct Case {
    std::string prefix;
    AppError joined;
    std::string text;
  };
  const std::vector<Case> cases{
      {"主题应用任务失败: ", AppError::internal("join: blocking task was cancelled"),
       "主题应用任务失败: blocking task was cancelled"},
      {"回滚任务失败: ", AppError::internal("join: boom"), "回滚任务失败: boom"},
      {"主题还原任务失败: ", AppError::internal("join: no blocking pool on this executor"),
       "主题还原任务失败: no blocking pool on this executor"},
      // A reason without the runtime's prefix is kept whole.
      {"主题还原任务失败: ", AppError::internal("joined: x"), "主题还原任务失败: joined: x"},
  };
  for (const Case& c : cases) {
    const AppError made = blocking_task_failure(c.prefix, c.joined);
    EXPECT_EQ(made.code, ErrorCode::InternalError) << c.text;
    // The text must be exactly the prefix and the reason: an internal error adds no lead of its
    // own, unlike the engine errors above with their "update engine error: ".
    EXPECT_EQ(made.to_string(), c.text);
  }
}

}  // namespace
}  // namespace morva
