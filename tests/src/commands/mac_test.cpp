// The macOS commands through the real dispatcher on this Windows build: with
// valid arguments every one answers unsupported_platform and leaves the data
// folder, the operation lock and the dialogs as they were.
#include "src/commands/mac.hpp"

#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "tests/support/command_harness.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::ApplicationStates;
using testing::CommandHarness;
using testing::IsolatedHome;

// Every file below the folder with its bytes.
std::map<std::string, std::string> folder_contents(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string bytes;
    if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    out[it->path().lexically_relative(root).string()] = std::move(bytes);
  }
  return out;
}

const Json kExpectation = Json::parse(
    R"({"fromBuild":3575,"toBuild":3602,"path":"/Applications/Morva.app","fromVersion":"26.5","toVersion":"26.6"})");

struct GatedCall {
  const char* command;
  Json payload;
};

std::vector<GatedCall> every_mac_command() {
  return {
      {"mac_status", Json::object()},
      {"mac_plan_update", Json::object()},
      {"mac_plan_update", Json{{"simulatedBuild", 12}}},
      {"mac_stage_update", Json{{"simulatedBuild", nullptr}}},
      {"mac_perform_update", Json{{"confirm", true}, {"token", "tok"}, {"expected", kExpectation}}},
      {"mac_perform_update",
       Json{{"confirm", false},
            {"token", "tok"},
            {"expected", Json::array({3575, 3602, "/Applications/Morva.app", "26.5", "build 3602"})}}},
      {"mac_install", Json{{"expectedTargetBuild", 3602}, {"expectedTargetVersion", "26.6"}}},
      {"mac_uninstall", Json{{"confirm", true}, {"token", "tok"}, {"keepMorvaHome", false}}},
      {"mac_launch_morva", Json::object()},
      {"mac_restart_morva", Json::object()},
      {"mac_pick_existing_install", Json::object()},
      {"mac_adopt", Json::object()},
      {"mac_adopt_path", Json{{"path", "/Applications/Morva.app"}}},
      {"mac_install_historical_release", Json{{"confirm", true},
                                              {"token", "tok"},
                                              {"releaseTag", "morva-app-26.5"},
                                              {"assetName", "Morva-26.5-arm64.dmg"},
                                              {"localPath", nullptr},
                                              {"architecture", "arm64"},
                                              {"blockUpdates", true}}},
      {"mac_pause_download", Json{{"operationId", "tok"}}},
      {"mac_cancel_download", Json{{"operationId", "tok"}}},
      {"mac_discard_download", Json::object()},
  };
}

TEST(MacCommands, EachAnswersUnsupportedPlatformAndChangesNothing) {
  IsolatedHome home;
  ApplicationStates states;
  CommandHarness harness;
  states.attach(harness);
  // The lock file and the state files exist from the start.
  ASSERT_EQ(harness.call("get_settings").kind, CommandAnswer::Kind::Resolve);
  const auto before = folder_contents(home.data_dir());
  const CommandAnswer unsupported{
      CommandAnswer::Kind::Reject,
      json::compact(CommandError{"unsupported_platform", "the current platform is not supported yet"}.to_json())};
  std::set<std::string> covered;
  for (const GatedCall& call : every_mac_command()) {
    SCOPED_TRACE(std::string(call.command) + " " + json::compact(call.payload));
    EXPECT_EQ(harness.call(call.command, call.payload), unsupported);
    EXPECT_TRUE(testing::answer_value(harness.call("get_operation_snapshot")).is_null());
    covered.insert(call.command);
  }
  EXPECT_EQ(folder_contents(home.data_dir()), before);
  EXPECT_TRUE(states.app.dialogs.shown().empty());
  EXPECT_TRUE(states.app.dialogs.picks().empty());

  // Every macOS row of the table is among them.
  for (const CommandRow& row : command_table().rows()) {
    if (std::string_view(row.name).starts_with("mac_")) {
      EXPECT_TRUE(covered.contains(std::string(row.name))) << row.name;
    }
  }

  // The lock is free for the next operation.
  const CommandAnswer begun = harness.call("begin_operation", Json{{"kind", "adopt"}});
  EXPECT_EQ(begun.kind, CommandAnswer::Kind::Resolve) << begun.json;
}

TEST(MacCommands, ArgumentsAreReadBeforeThePlatformIsDecided) {
  IsolatedHome home;
  ApplicationStates states;
  CommandHarness harness;
  states.attach(harness);
  const struct {
    const char* command;
    Json payload;
    const char* refusal;
  } cases[] = {
      {"mac_adopt_path", Json::object(),
       "invalid args `path` for command `mac_adopt_path`: command mac_adopt_path missing required key path"},
      {"mac_install", Json{{"expectedTargetBuild", -1}, {"expectedTargetVersion", "1"}},
       "invalid args `expectedTargetBuild` for command `mac_install`: invalid value: integer `-1`, expected u64"},
      {"mac_install", Json{{"expectedTargetBuild", 1.5}, {"expectedTargetVersion", "1"}},
       "invalid args `expectedTargetBuild` for command `mac_install`: invalid type: floating point `1.5`, expected "
       "u64"},
      {"mac_plan_update", Json{{"simulatedBuild", "12"}},
       "invalid args `simulatedBuild` for command `mac_plan_update`: invalid type: string \"12\", expected u64"},
      {"mac_perform_update", Json{{"confirm", true}, {"token", "t"}},
       "invalid args `expected` for command `mac_perform_update`: command mac_perform_update missing required "
       "key expected"},
      {"mac_install_historical_release",
       Json{{"confirm", true}, {"token", "t"}, {"releaseTag", "r"}, {"assetName", "a"}, {"architecture", "x64"}},
       "invalid args `blockUpdates` for command `mac_install_historical_release`: command "
       "mac_install_historical_release missing required key blockUpdates"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const CommandAnswer answer = harness.call(c.command, c.payload);
    ASSERT_EQ(answer.kind, CommandAnswer::Kind::Reject);
    EXPECT_EQ(testing::answer_value(answer), Json(c.refusal));
  }
}

}  // namespace
}  // namespace morva
