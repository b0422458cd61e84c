// The configuration editor's commands through the real dispatcher, on a
// MORVA_HOME of real files: the view as the interface reads it, the guard
// of the changing commands, the arguments' refusals, and the log that never
// carries the file's text.
#include "src/commands/config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "src/app/ops/operation.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/curl_standin/standin.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::IsolatedHome;
using testing::LogCapture;
using testing::read_file;
using testing::write_file;

// Finds no install, and counts how often it was asked.
class CountingProbe final : public InstallProbe {
 public:
  explicit CountingProbe(int& asked) : asked_(asked) {}
  std::optional<morva_win_engine::InstalledWindowsMorva> detect_windows_install(std::string_view) override {
    ++asked_;
    return std::nullopt;
  }
  std::optional<morva_win_engine::InstalledWindowsMorva> find_installed_msix(std::string_view) override {
    ++asked_;
    return std::nullopt;
  }
  Expected<bool, morva_win_engine::EngineError> is_install_running(std::string_view) override {
    ++asked_;
    return false;
  }

 private:
  int& asked_;
};

ManagerServices counting_services(int& asked) {
  ManagerServices services = testing::standin_services();
  services.install_probe = std::make_unique<CountingProbe>(asked);
  return services;
}

constexpr std::string_view kConfig = R"(# Morva, by hand
model = "vqz-5"   # everyday
model_provider = "ilvo"
model_reasoning_effort = "High"

[model_providers.ilvo]
name = "ILVO"
base_url = "https://api.ilvo.example/v1"
api_key = "sk-live-123"

[mcp_servers.files]
command = "npx"
args = ["-y", "files"]

[mcp_servers.files.env]
TOKEN = "t-456"
)";

class ConfigCommands : public ::testing::Test {
 protected:
  void SetUp() override { states.attach(harness); }

  fs::path morva() const { return home.home() / ".morva"; }
  fs::path config() const { return morva() / "config.toml"; }
  fs::path backup() const { return morva() / "config.toml.bak"; }

  CommandAnswer call(const std::string& name, Json payload = Json::object()) {
    return harness.call(name, std::move(payload));
  }
  Json view(const std::string& name, Json payload = Json::object()) {
    const CommandAnswer answer = call(name, std::move(payload));
    EXPECT_EQ(answer.kind, CommandAnswer::Kind::Resolve) << answer.json;
    return testing::answer_value(answer);
  }
  static Json basic_input() {
    return Json{{"model", "vqz-6"},
                {"provider", "ilvo"},
                {"baseUrl", "https://new.example/v1"},
                {"reasoningEffort", "low"},
                {"personality", ""},
                {"approvalPolicy", "never"},
                {"sandboxMode", ""},
                {"disableResponseStorage", true},
                {"goalMode", true},
                {"imageGenerationCompatibility", false}};
  }

  IsolatedHome home;
  int probe_asked = 0;
  testing::ApplicationStates states{counting_services(probe_asked)};
  testing::CommandHarness harness;
};

TEST_F(ConfigCommands, TheViewCarriesItsTwentyFiveKeysFromDisk) {
  write_file(config(), std::string(kConfig));
  write_file(morva() / "auth.json", R"({"TAVREN_API_KEY":"sk-1","other":true})");
  const Json v = view("morva_config_get");
  const std::string path = config().string();
  std::string masked(kConfig);
  for (const std::string_view secret : {"\"sk-live-123\"", "\"t-456\""})
    masked.replace(masked.find(secret), secret.size(), "\"********\"");
  EXPECT_EQ(
      json::compact(v),
      json::compact(Json{
          {"path", path},
          {"authPath", (morva() / "auth.json").string()},
          {"exists", true},
          {"raw", kConfig},
          {"redactedRaw", masked},
          {"parseError", nullptr},
          {"model", "vqz-5"},
          {"provider", "ilvo"},
          {"baseUrl", "https://api.ilvo.example/v1"},
          {"reasoningEffort", "High"},
          {"personality", ""},
          {"approvalPolicy", ""},
          {"sandboxMode", ""},
          {"disableResponseStorage", false},
          {"goalMode", false},
          {"providers",
           Json::array(
               {{{"id", "ilvo"}, {"name", "ILVO"}, {"baseUrl", "https://api.ilvo.example/v1"}, {"wireApi", ""}}})},
          {"mcpServers", Json::array({{{"name", "files"},
                                       {"enabled", true},
                                       {"transport", "stdio"},
                                       {"command", "npx"},
                                       {"args", {"-y", "files"}},
                                       {"url", nullptr},
                                       {"hasSensitiveValues", true}}})},
          {"backupAvailable", false},
          {"apiKeyConfigured", true},
          {"authError", nullptr},
          {"morvaRunning", false},
          {"imageGenerationCompatibility", false},
          {"imageGenerationApiKeyConfigured", false},
          {"imageGenerationModel", "vqz-image-2"},
          {"imageGenerationBaseUrl", ""},
      }));
  EXPECT_GT(probe_asked, 0);
}

TEST_F(ConfigCommands, EachChangingCommandAnswersTheViewOfWhatItWrote) {
  write_file(config(), std::string(kConfig));
  Json v = view("morva_config_save_basic", {{"input", basic_input()}});
  EXPECT_EQ(v["model"], "vqz-6");
  EXPECT_EQ(v["baseUrl"], "https://new.example/v1");
  EXPECT_EQ(v["goalMode"], true);
  EXPECT_EQ(v["backupAvailable"], true);
  EXPECT_EQ(read_file(backup()), kConfig);
  EXPECT_NE(read_file(config()).find("# Morva, by hand\nmodel = \"vqz-6\"   # everyday\n"), std::string::npos);

  // The array form of the MCP record: a rename, and a new server.
  v = view("morva_config_upsert_mcp",
           {{"input", Json::array({"files", "docs", false, "stdio", "npx", Json::array({"docs"}), nullptr})}});
  ASSERT_EQ(v["mcpServers"].size(), 1u);
  EXPECT_EQ(v["mcpServers"][0]["name"], "docs");
  EXPECT_NE(v["raw"].get<std::string>().find("[mcp_servers.docs.env]\nTOKEN = \"t-456\""), std::string::npos);
  v = view("morva_config_upsert_mcp",
           {{"input", {{"name", "web"}, {"enabled", true}, {"transport", "http"}, {"url", "https://w.example"}}}});
  ASSERT_EQ(v["mcpServers"].size(), 2u);
  EXPECT_EQ(v["mcpServers"][1]["transport"], "http");

  v = view("morva_config_delete_mcp", {{"name", "docs"}});
  EXPECT_EQ(v["mcpServers"].size(), 1u);

  const std::string before_raw = read_file(config());
  v = view("morva_config_save_raw", {{"raw", "model = \"raw\"\n"}});
  EXPECT_EQ(v["model"], "raw");
  v = view("morva_config_restore_backup");
  EXPECT_EQ(v["raw"], before_raw);

  EXPECT_EQ(json::compact(view("morva_config_validate", {{"raw", "a = \n"}})["valid"]), "false");
}

TEST_F(ConfigCommands, GuardedCommandsRefuseWhileAnOperationRunsBeforeReadingAnything) {
  // A config.toml that no command could read: the guard answers first.
  write_file(config(), "model = \"\xff\"\n");
  ASSERT_EQ(call("begin_operation", {{"kind", "update"}}).kind, CommandAnswer::Kind::Resolve);
  const std::string busy =
      json::compact(Json{{"code", "operation_busy"}, {"message", "有正在进行的安装或更新，请稍后再保存配置"}});
  const std::pair<std::string, Json> guarded[] = {
      {"morva_config_save_raw", {{"raw", "a = 1\n"}}},
      {"morva_config_restore_backup", Json::object()},
      {"morva_config_save_basic", {{"input", basic_input()}}},
      {"morva_config_upsert_mcp", {{"input", {{"name", "n"}, {"enabled", true}, {"transport", "stdio"}}}}},
      {"morva_config_delete_mcp", {{"name", "n"}}},
      {"morva_config_set_api_key", {{"apiKey", "sk-1"}}},
      {"morva_config_delete_api_key", Json::object()},
      {"morva_config_set_image_generation_api_key", {{"apiKey", "k"}, {"model", ""}, {"baseUrl", "https://a"}}},
      {"morva_config_delete_image_generation_api_key", Json::object()},
  };
  for (const auto& [name, payload] : guarded) {
    const CommandAnswer answer = call(name, payload);
    EXPECT_EQ(answer.kind, CommandAnswer::Kind::Reject) << name;
    EXPECT_EQ(answer.json, busy) << name;
  }
  EXPECT_EQ(probe_asked, 0);
  EXPECT_EQ(read_file(config()), "model = \"\xff\"\n");
  EXPECT_FALSE(fs::exists(backup()));

  // The reading commands are not guarded.
  EXPECT_EQ(view("morva_config_validate", {{"raw", ""}}), Json({{"valid", true}, {"error", nullptr}}));
  const CommandAnswer get = call("morva_config_get");
  EXPECT_EQ(get.json, json::compact(Json{{"code", "internal_error"},
                                         {"message", "读取 config.toml 失败：stream did not contain valid UTF-8"}}));
}

TEST_F(ConfigCommands, TheApiKeyIsSetAndDeletedWithoutEverBeingShown) {
  write_file(config(), std::string(kConfig));
  Json v = view("morva_config_set_api_key", {{"apiKey", "  sk-canary-1  "}});
  EXPECT_EQ(v["apiKeyConfigured"], true);
  EXPECT_EQ(json::compact(v).find("sk-canary"), std::string::npos);
  EXPECT_EQ(read_file(morva() / "auth.json"), "{\n  \"TAVREN_API_KEY\": \"sk-canary-1\"\n}\n");

  v = view("morva_config_delete_api_key");
  EXPECT_EQ(v["apiKeyConfigured"], false);
  EXPECT_EQ(read_file(morva() / "auth.json"), "{}\n");
  EXPECT_FALSE(fs::exists(morva() / "auth.json.bak"));

  const CommandAnswer blank = call("morva_config_set_api_key", {{"apiKey", " "}});
  EXPECT_EQ(blank.json,
            json::compact(Json{{"code", "engine_error"}, {"message", "update engine error: API Key 不能为空"}}));
}

TEST_F(ConfigCommands, TheRelayIsSavedKeptFreshByGetAndDeletedWithoutItsSkills) {
  const fs::path relay = morva() / "imagegen-relay.json";
  const fs::path skill = morva() / "skills" / "imagegen-relay" / "SKILL.md";
  Json v = view("morva_config_set_image_generation_api_key",
                {{"apiKey", " sk-relay "}, {"model", "img-2"}, {"baseUrl", "https://img.example/v1"}});
  EXPECT_EQ(v["imageGenerationApiKeyConfigured"], true);
  EXPECT_EQ(v["imageGenerationModel"], "img-2");
  EXPECT_EQ(v["imageGenerationBaseUrl"], "https://img.example/v1");
  EXPECT_EQ(read_file(relay), R"({"api_key":"sk-relay","base_url":"https://img.example/v1","model":"img-2"})");
  const std::string original = read_file(skill);

  write_file(skill, "edited\n");
  view("morva_config_get");
  EXPECT_EQ(read_file(skill), original);
  EXPECT_EQ(read_file(morva() / "skills" / "imagegen-relay" / "SKILL.md.bak"), "edited\n");

  // A get that cannot refresh the skills fails.
  fs::remove_all(morva() / "skills");
  write_file(morva() / "skills", "");
  const CommandAnswer failed = call("morva_config_get");
  EXPECT_EQ(failed.kind, CommandAnswer::Kind::Reject);
  EXPECT_NE(failed.json.find("创建生图技能目录失败："), std::string::npos) << failed.json;
  fs::remove(morva() / "skills");

  ASSERT_TRUE(fs::exists(relay));
  view("morva_config_set_image_generation_api_key", {{"apiKey", "sk-2"}, {"model", ""}, {"baseUrl", "u"}});
  ASSERT_TRUE(fs::exists(morva() / "imagegen-relay.json.bak"));
  v = view("morva_config_delete_image_generation_api_key");
  EXPECT_EQ(v["imageGenerationApiKeyConfigured"], false);
  EXPECT_FALSE(fs::exists(relay));
  EXPECT_FALSE(fs::exists(morva() / "imagegen-relay.json.bak"));
  EXPECT_TRUE(fs::exists(skill));
}

TEST_F(ConfigCommands, AKeyAppearsInNoAnswerLogLineOrArgumentButOnlyInItsFiles) {
  const std::string canary = "sk-canary-7f3a9c";
  const std::string relay_canary = "rk-canary-51d0e2";
  testing::CurlStandin curl(home.root() / "curl");
  curl.runs({Json{{"stdout", R"({"data":[{"id":"m1"}]})"}}});
  LogCapture log;
  std::vector<std::string> answers;
  const auto record = [&](const std::string& name, Json payload = Json::object()) {
    const CommandAnswer answer = call(name, std::move(payload));
    EXPECT_EQ(answer.kind, CommandAnswer::Kind::Resolve) << name << " " << answer.json;
    answers.push_back(answer.json);
  };
  record("morva_config_set_api_key", {{"apiKey", "  " + canary + "  "}});
  record("morva_config_set_api_key", {{"apiKey", canary + "-2"}});
  record("morva_config_get");
  record("morva_config_fetch_models", {{"baseUrl", "https://api.example/v1"}});
  record("morva_config_set_image_generation_api_key",
         {{"apiKey", relay_canary}, {"model", ""}, {"baseUrl", "https://img.example/v1"}});
  record("morva_config_set_image_generation_api_key",
         {{"apiKey", relay_canary + "-2"}, {"model", ""}, {"baseUrl", "https://img.example/v1"}});
  record("morva_config_get");
  record("morva_config_fetch_image_models");
  const CommandAnswer bad = call("morva_config_set_api_key", {{"apiKey", canary + "\n"}});
  answers.push_back(bad.json);
  EXPECT_EQ(answers[3], R"(["m1"])");

  for (const std::string& secret : {canary, relay_canary}) {
    for (const std::string& answer : answers) EXPECT_EQ(answer.find(secret), std::string::npos) << answer;
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    for (const auto& args : curl.received())
      for (const std::string& arg : args) EXPECT_EQ(arg.find(secret), std::string::npos) << arg;
  }
  EXPECT_EQ(curl.received_stdin(),
            (std::vector<std::string>{"Authorization: Bearer " + canary + "-2\nAccept: application/json\n",
                                      "Authorization: Bearer " + relay_canary + "-2\nAccept: application/json\n"}));

  std::set<std::string> holders;
  for (const auto& entry : fs::recursive_directory_iterator(home.root()))
    if (entry.is_regular_file() && !entry.path().string().starts_with((home.root() / "curl").string())) {
      const std::string content = read_file(entry.path());
      if (content.find(canary) != std::string::npos || content.find(relay_canary) != std::string::npos)
        holders.insert(fs::relative(entry.path(), morva()).string());
    }
  EXPECT_EQ(holders,
            (std::set<std::string>{"auth.json", "auth.json.bak", "imagegen-relay.json", "imagegen-relay.json.bak"}));
}

TEST_F(ConfigCommands, MalformedInputsAreRefusedBeforeTheBody) {
  Json missing = basic_input();
  missing.erase("goalMode");
  Json null_text = basic_input();
  null_text["model"] = nullptr;
  const struct {
    std::string command;
    Json payload;
    std::string message;
  } cases[] = {
      {"morva_config_save_basic",
       {{"input", missing}},
       "invalid args `input` for command `morva_config_save_basic`: missing field `goalMode`"},
      {"morva_config_save_basic",
       {{"input", null_text}},
       "invalid args `input` for command `morva_config_save_basic`: invalid type: null, expected a string"},
      {"morva_config_save_basic",
       {{"input", Json::array({"", "", "", "", "", "", "", false, false})}},
       "invalid args `input` for command `morva_config_save_basic`: invalid length 9, expected struct "
       "MorvaBasicConfigInput with 10 elements"},
      {"morva_config_save_basic",
       {{"input", "text"}},
       "invalid args `input` for command `morva_config_save_basic`: invalid type: string \"text\", expected struct "
       "MorvaBasicConfigInput"},
      {"morva_config_upsert_mcp",
       {{"input", 5}},
       "invalid args `input` for command `morva_config_upsert_mcp`: invalid type: integer `5`, expected struct "
       "MorvaMcpServerInput"},
      {"morva_config_upsert_mcp",
       {{"input", {{"name", "n"}, {"enabled", true}, {"transport", "stdio"}, {"args", nullptr}}}},
       "invalid args `input` for command `morva_config_upsert_mcp`: invalid type: null, expected a sequence"},
      {"morva_config_upsert_mcp",
       {{"input", Json::array({nullptr, "n", true, "stdio", nullptr, Json::array()})}},
       "invalid args `input` for command `morva_config_upsert_mcp`: invalid length 6, expected struct "
       "MorvaMcpServerInput with 7 elements"},
      {"morva_config_upsert_mcp",
       {{"input", {{"enabled", true}, {"transport", "stdio"}}}},
       "invalid args `input` for command `morva_config_upsert_mcp`: missing field `name`"},
      {"morva_config_delete_mcp", Json::object(),
       "invalid args `name` for command `morva_config_delete_mcp`: command morva_config_delete_mcp missing required "
       "key "
       "name"},
      {"morva_config_set_image_generation_api_key",
       {{"apiKey", "k"}, {"baseUrl", "u"}},
       "invalid args `model` for command `morva_config_set_image_generation_api_key`: command "
       "morva_config_set_image_generation_api_key missing required key model"},
      {"morva_config_fetch_models",
       {{"baseUrl", nullptr}},
       "invalid args `baseUrl` for command `morva_config_fetch_models`: invalid type: null, expected a string"},
      {"morva_config_save_raw",
       {{"raw", 1}},
       "invalid args `raw` for command `morva_config_save_raw`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    const CommandAnswer answer = call(c.command, c.payload);
    EXPECT_EQ(answer.kind, CommandAnswer::Kind::Reject) << c.command;
    EXPECT_EQ(answer.json, json::compact(Json(c.message))) << c.command;
  }
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(ConfigCommands, NoLogLineCarriesTheFilesText) {
  LogCapture log;
  write_file(config(), std::string(kConfig));
  view("morva_config_get");
  view("morva_config_save_basic", {{"input", basic_input()}});
  view("morva_config_save_raw", {{"raw", "secret_marker = \"sk-raw-789\"\n"}});
  view("morva_config_restore_backup");
  call("morva_config_save_raw", {{"raw", "bad = \"sk-bad-000\" = \n"}});
  view("morva_config_validate", {{"raw", "v = \"sk-val-111\"\n"}});
  ASSERT_FALSE(log.lines().empty());
  for (const std::string& line : log.lines())
    for (const std::string_view value :
         {"sk-live-123", "t-456", "vqz", "sk-raw", "sk-bad", "sk-val", "npx", "https://new.example", "Morva, by hand"})
      EXPECT_EQ(line.find(value), std::string::npos) << line;
}

}  // namespace
}  // namespace morva
