// The window's and the desktop's commands through the dispatcher, with the
// shell's fakes behind the application handle.
#include <gtest/gtest.h>

#include <filesystem>

#include "src/app/store/logging.hpp"
#include "src/app/window/readiness.hpp"
#include "src/commands/links.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

using json::Json;
using testing::answer_value;
using testing::ApplicationStates;
using testing::CommandHarness;
using testing::IsolatedHome;
using testing::LogCapture;

struct UtilityFixture {
  IsolatedHome home;
  ApplicationStates states;
  CommandHarness harness;
  UtilityFixture() { states.attach(harness); }

  CommandAnswer call(std::string name, Json args = Json::object()) { return harness.call(std::move(name), args); }
  // The message of a CommandError answer.
  std::string refusal(std::string name, Json args = Json::object()) {
    const CommandAnswer answer = call(std::move(name), std::move(args));
    EXPECT_EQ(answer.kind, CommandAnswer::Kind::Reject) << answer.json;
    return answer_value(answer).value("message", std::string());
  }
};

TEST(DesktopCommandsTest, OpenUrlChecksTheAddressBeforeOpeningItUnchanged) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"HTTPS://Example.com:8443/a/b?q=1#frag", std::nullopt},
      {"http://example.com", std::nullopt},
      {"https://exa mple.com", "链接包含非法字符"},
      {"https://example.com/\tx", "链接包含非法字符"},
      {"https://example.com/\u00a0", "链接包含非法字符"},
      {"https://example.com/\u3000", "链接包含非法字符"},
      {"https://example.com/\u0085", "链接包含非法字符"},
      {"https://example.com\\@evil.test", "链接包含非法字符"},
      {"https://example.com/a\\b", "链接包含非法字符"},
      {"mailto:someone@example.com", "仅支持 http(s) 链接"},
      {"file:///etc/passwd", "仅支持 http(s) 链接"},
      {"example.com", "仅支持 http(s) 链接"},
      {"", "仅支持 http(s) 链接"},
      {"javascript://example.com", "仅支持 http(s) 链接"},
      {"https://", "链接缺少有效主机名"},
      {"https:///path", "链接缺少有效主机名"},
      {"https://.../x", "链接缺少有效主机名"},
      {"https://user@example.com/", "链接缺少有效主机名"},
      {"https://?q", "链接缺少有效主机名"},
  };
  UtilityFixture f;
  for (const auto& [url, refusal] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(open_url_refusal(url), refusal);
    if (refusal) {
      EXPECT_EQ(f.refusal("open_url", Json{{"url", url}}), *refusal);
    }
  }
  LogCapture logs;
  const std::string url = "HTTPS://Example.com:8443/a/b?q=secret#frag";
  EXPECT_EQ(f.call("open_url", Json{{"url", url}}).json, "null");
  EXPECT_EQ(f.states.app.opener.opened.back(), url) << "opened exactly as given";
  EXPECT_FALSE(logs.contains("secret")) << "only scheme, host and port are logged";
  EXPECT_TRUE(logs.contains("open external URL host="));

  f.states.app.opener.failure = "no browser";
  EXPECT_EQ(f.refusal("open_url", Json{{"url", "https://example.com"}}), "打开链接失败: no browser");
}

TEST(DesktopCommandsTest, FoldersAreCreatedBeforeTheyAreOpened) {
  UtilityFixture f;
  const auto logs_dir = app_log_dir();
  ASSERT_TRUE(logs_dir);
  std::filesystem::remove_all(*logs_dir);
  EXPECT_EQ(f.call("open_logs_dir").json, "null");
  EXPECT_TRUE(std::filesystem::is_directory(*logs_dir));
  EXPECT_EQ(f.states.app.opener.opened.back(), logs_dir->string());

  EXPECT_EQ(f.call("open_morva_home").json, "null");
  const std::string home = f.states.app.opener.opened.back();
  EXPECT_TRUE(std::filesystem::is_directory(home)) << home;

  f.states.app.opener.failure = "no file manager";
  EXPECT_EQ(f.refusal("open_logs_dir"), "打开日志目录失败: no file manager");
  EXPECT_EQ(f.refusal("open_morva_home"), "打开 Morva 数据目录失败: no file manager");
}

TEST(DesktopCommandsTest, AutostartIsReadAndChangedAndItsFailuresReported) {
  UtilityFixture f;
  EXPECT_EQ(f.call("get_autostart").json, "false");
  EXPECT_EQ(f.call("set_autostart", Json{{"enabled", true}}).json, "null");
  EXPECT_TRUE(f.states.app.autostart.enabled);
  EXPECT_EQ(f.call("get_autostart").json, "true");
  EXPECT_EQ(f.call("set_autostart", Json{{"enabled", false}}).json, "null");
  EXPECT_FALSE(f.states.app.autostart.enabled);

  f.states.app.autostart.failure = "no session bus";
  EXPECT_EQ(f.refusal("get_autostart"), "autostart: no session bus");
  EXPECT_EQ(f.refusal("set_autostart", Json{{"enabled", true}}), "autostart: no session bus");
}

TEST(DesktopCommandsTest, FrontendErrorsAreLoggedOnOneLine) {
  UtilityFixture f;
  LogCapture logs;
  EXPECT_EQ(f.call("log_frontend_error",
                   Json{{"payload",
                         Json{{"kind", "render"}, {"message", "one\ntwo\r\nthree"}, {"componentStack", "at A\nat B"}}}})
                .json,
            "null");
  EXPECT_TRUE(
      logs.contains("frontend error kind=render message=one\\ntwo\\r\\nthree stack=none component_stack=at A\\nat B"));
}

TEST(DesktopCommandsTest, WindowModeAndTheReadinessCommandsAnswerThroughTheTable) {
  UtilityFixture f;
  const CommandAnswer mode = f.call("set_window_mode", Json{{"mode", "compact"}});
  ASSERT_EQ(mode.kind, CommandAnswer::Kind::Resolve) << mode.json;
  EXPECT_EQ(mode.json, R"({"mode":"compact","width":400.0,"height":640.0})");

  on_page_load(f.states.app.handle, f.states.presence, "main", PageLoadEvent::Started);
  const ReadinessToken t = *pending_readiness_token(f.states.presence.page());
  // The refusals of the handshake are plain texts, not error objects.
  EXPECT_EQ(f.call("frontend_ready", Json{{"lang", "en"}, {"generation", t.generation + 1}, {"token", t.token}}).json,
            "\"stale frontend readiness token\"");
  EXPECT_EQ(f.call("frontend_failed", Json{{"generation", t.generation}, {"token", "x"}}).json,
            "\"stale frontend failure token\"");
  EXPECT_EQ(f.call("frontend_ready", Json{{"lang", "en"}, {"generation", t.generation}, {"token", t.token}}).json,
            "null");

  const CommandAnswer quit = f.call("confirm_quit");
  EXPECT_EQ(quit.json, "null");
  EXPECT_EQ(f.states.app.process.codes(), std::vector<int>{0});
}

TEST(DesktopCommandsTest, TheSelfUpdateCommandsNeedTheUpdaterConfiguration) {
  UtilityFixture f;
  const CommandAnswer check = f.call("manager_check_update");
  EXPECT_EQ(check.kind, CommandAnswer::Kind::Reject);
  EXPECT_EQ(answer_value(check)["message"], "manager update is not configured") << check.json;
  const CommandAnswer install =
      f.call("manager_install_update", Json{{"expectedVersion", "0.5.4"}, {"expectedCurrentVersion", "0.5.3"}});
  EXPECT_EQ(answer_value(install)["message"], "manager update is not configured") << install.json;
  EXPECT_TRUE(f.states.app.installer.started.empty());
}

}  // namespace
}  // namespace morva
