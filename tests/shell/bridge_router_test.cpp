// Where the script bridge sends each message of the page, without a window:
// the routes record what reaches them and answer as each case sets up.
#include "shell/bridge_router.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/scratch.hpp"

namespace morva::shell {
namespace {

// Stands in for all routes of the window and keeps what they were given. The lambdas made by
// router() capture `this`, so a Routed must outlive its router and stay where it is once router()
// has run.
struct Routed {
  std::vector<std::string> scripts;  // what the router sent to the page
  std::vector<std::string> reached;  // the routes that were taken, in order
  std::vector<BridgeMessage> calls;
  std::vector<BridgeReply> replies;
  std::vector<std::function<void(json::Json)>> dialogs;
  // Holds success until a case sets an error. The route reads it when it is called, not when the
  // router is built.
  Expected<void, json::Json> restart_result;
  // While this is empty, a dialog opens and its answer callback is kept in `dialogs`. A text here
  // becomes the route's error, and no callback is kept.
  std::optional<std::string> dialog_failure;
  // The success value is JSON text that goes into the answer as it is, such as null or 2. The
  // error is plain text, which the page gets as a quoted JSON string.
  Expected<std::string, std::string> window_result = std::string("null");

  BridgeRouter router(std::vector<std::string> granted) {
    BridgeRoutes routes;
    routes.invoke = [this](BridgeMessage call, BridgeReply reply) {
      reached.push_back("invoke");
      calls.push_back(std::move(call));
      // The reply is kept and not called, so a test decides when the command is answered and can
      // check that nothing was sent before.
      replies.push_back(std::move(reply));
    };
    routes.restart = [this] {
      reached.push_back("restart");
      return restart_result;
    };
    routes.open_dialog = [this](const json::Json& options,
                                std::function<void(json::Json)> on_answer) -> Expected<void, std::string> {
      // Recorded together with the options, and before the failure check below, so a dialog that
      // cannot open still counts as reached.
      reached.push_back("dialog " + json::compact(options));
      if (dialog_failure) return std::unexpected(*dialog_failure);
      dialogs.push_back(std::move(on_answer));
      return {};
    };
    routes.window_operation = [this](std::string_view operation) {
      reached.push_back(std::string(operation));
      return window_result;
    };
    // The label "main" comes back in the log line of a refused operation as window=main.
    return BridgeRouter("main", std::move(granted), std::move(routes),
                        [this](std::string script) { scripts.push_back(std::move(script)); });
  }
};

// Writes a shell operation the way the page sends it: the payload is a string that holds JSON
// text, not a nested object. The ids are fixed, so the answers are expected under callback 11, for
// a rejection as well as a success.
std::string op(std::string_view name, std::string_view payload = "{}") {
  return json::compact(json::Json{
      {"kind", "op"}, {"name", std::string(name)}, {"callback", 11}, {"error", 12}, {"payload", std::string(payload)}});
}

// Each case sends one operation to a router with its own grants, then compares the routes taken,
// the single answer script and the refusal in the log.
TEST(BridgeRouterTest, ShellOperationsFollowTheWindowsGrants) {
  const json::Json busy = json::Json::parse(R"({"kind":"operation_busy","message":"busy"})");
  struct Case {
    const char* name;
    std::vector<std::string> granted;
    std::string message;
    std::function<void(Routed&)> setup;
    // Empty for a refused operation, but also for event:listen and event:unlisten when they are
    // granted: the router resolves those itself with null and calls no route.
    std::vector<std::string> reached;
    bool resolved;
    // JSON text as answer_script takes it, so a refusal's message is written here with its own
    // quotes around it.
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"an operation granted to no one",
       {"window:close"},
       op("window:minimize"),
       {},
       {},
       false,
       R"("window:minimize is not allowed in this window")"},
      {"a restart not granted",
       {"window:close"},
       op("process:restart"),
       {},
       {},
       false,
       R"("process:restart is not allowed in this window")"},
      {"a restart", {"process:restart"}, op("process:restart"), {}, {"restart"}, true, "null"},
      {"a restart the program refuses",
       {"process:restart"},
       op("process:restart"),
       [&](Routed& r) { r.restart_result = std::unexpected(busy); },
       {"restart"},
       false,
       json::compact(busy)},
      {"listening", {"event:listen"}, op("event:listen"), {}, {}, true, "null"},
      {"listening not granted",
       {"event:unlisten"},
       op("event:listen"),
       {},
       {},
       false,
       R"("event:listen is not allowed in this window")"},
      {"no longer listening", {"event:unlisten"}, op("event:unlisten"), {}, {}, true, "null"},
      {"a window operation",
       {"window:scale_factor"},
       op("window:scale_factor"),
       [](Routed& r) { r.window_result = std::string("2"); },
       {"window:scale_factor"},
       true,
       "2"},
      {"a window operation that fails",
       {"window:start_dragging"},
       op("window:start_dragging"),
       [](Routed& r) { r.window_result = std::unexpected(std::string("no pointer \"press\"")); },
       {"window:start_dragging"},
       false,
       R"("no pointer \"press\"")"},
      {"a dialog that cannot open",
       {"dialog:open"},
       op("dialog:open", R"({"multiple":1})"),
       [](Routed& r) { r.dialog_failure = "`multiple` is not a boolean"; },
       {R"(dialog {"multiple":1})"},
       false,
       R"("`multiple` is not a boolean")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Routed routed;
    // Most cases need no setup and leave the function empty. Calling an empty std::function would
    // throw, hence the test first.
    if (c.setup) c.setup(routed);
    // A capture of its own for each case, so a refusal logged by an earlier case cannot satisfy
    // the check below.
    testing::LogCapture log;
    BridgeRouter router = routed.router(c.granted);
    router.route(c.message);
    EXPECT_EQ(routed.reached, c.reached);
    // Comparing the whole list shows that exactly one answer went out. Callback 11 is used for
    // both outcomes; the flag alone tells the page which one it is.
    EXPECT_EQ(routed.scripts, std::vector<std::string>{answer_script(11, c.resolved, c.answer)});
    // Only a missing grant counts as refused. The dialog that cannot open is rejected too, but
    // `reached` has one entry, so `refused` is false and the log must not hold the refusal line.
    const bool refused = !c.resolved && c.reached.empty();
    EXPECT_EQ(log.contains("shell operation refused op=" + json::Json::parse(c.message)["name"].get<std::string>() +
                           " window=main"),
              refused);
  }
}

// A dialog is answered in two steps: the route returns at once, and the script goes out only when
// the kept callback is called with the choice.
TEST(BridgeRouterTest, TheFileDialogAnswersWhenTheUserHasChosen) {
  Routed routed;
  BridgeRouter router = routed.router({"dialog:open"});
  router.route(op("dialog:open", R"({"directory":true})"));
  EXPECT_EQ(routed.reached, std::vector<std::string>{R"(dialog {"directory":true})"});
  // Opening the dialog must not resolve the call by itself, or the page would get an answer before
  // there is a choice.
  EXPECT_TRUE(routed.scripts.empty());
  ASSERT_EQ(routed.dialogs.size(), 1u);
  routed.dialogs[0](json::Json("/home/user/Morva"));
  EXPECT_EQ(routed.scripts, std::vector<std::string>{answer_script(11, true, R"("/home/user/Morva")")});
}

// The router has no grants here and the call still reaches the invoke route, so grants limit shell
// operations and not commands.
TEST(BridgeRouterTest, CommandCallsGoToTheProgramWithTheirCallback) {
  Routed routed;
  BridgeRouter router = routed.router({});
  router.route(R"({"kind":"invoke","name":"get_settings","callback":7,"error":8,"payload":"{\"a\":1}"})");
  ASSERT_EQ(routed.calls.size(), 1u);
  EXPECT_EQ(routed.calls[0].name, "get_settings");
  EXPECT_EQ(routed.calls[0].callback, 7u);
  EXPECT_EQ(routed.calls[0].error, 8u);
  // The payload arrived as a string inside the message; the route gets it already parsed.
  EXPECT_EQ(routed.calls[0].payload, json::Json::parse(R"({"a":1})"));
  EXPECT_TRUE(routed.scripts.empty());
  // The reply needs only the outcome and its JSON text. The router has bound it to callback 7,
  // which the script below shows.
  routed.replies[0](false, R"("Command get_settings not found")");
  EXPECT_EQ(routed.scripts, std::vector<std::string>{answer_script(7, false, R"("Command get_settings not found")")});
}

// Tells two failures apart: a bad payload in a readable message is rejected under its callback,
// while a bad message is only logged.
TEST(BridgeRouterTest, MessagesThatDoNotReadReachNoRoute) {
  Routed routed;
  testing::LogCapture log;
  BridgeRouter router = routed.router({"process:restart"});

  // A payload that does not read still names its call, which is rejected.
  router.route(R"({"kind":"op","name":"process:restart","callback":5,"error":6,"payload":"{"})");
  ASSERT_EQ(routed.scripts.size(), 1u);
  // Only the start is compared, because the parser's own text follows the colon. The quotes are
  // doubled since the message is first a JSON string and then a string literal in the script.
  EXPECT_TRUE(routed.scripts[0].starts_with(
      R"(window.__JXO_INTERNALS__.__answer(5, false, "\"invalid payload for `process:restart`: )"))
      << routed.scripts[0];
  EXPECT_TRUE(log.contains("bridge payload refused name=process:restart: "));

  // A message that does not read names no call: nothing is answered.
  router.route(R"({"kind":"call","name":"process:restart","callback":1,"error":2})");
  // Still the one script of the first message, so the second added none.
  EXPECT_EQ(routed.scripts.size(), 1u);
  EXPECT_TRUE(log.contains("bridge message refused: unknown variant `call`"));
  // Covers both messages. The operation is granted, so it is the unreadable text and not a missing
  // grant that kept the restart route from being called.
  EXPECT_TRUE(routed.reached.empty());
}

TEST(BridgeRouterTest, TheDocumentScriptOffersTheGrants) {
  Routed routed;
  BridgeRouter router = routed.router({"window:close", "event:listen"});
  // The order of the grants matters in this comparison, as the script lists them in the order they
  // were given.
  EXPECT_EQ(router.script(), bridge_script(std::vector<std::string>{"window:close", "event:listen"}));
  EXPECT_TRUE(router.is_granted("window:close"));
  EXPECT_FALSE(router.is_granted("window:minimize"));
}

}  // namespace
}  // namespace morva::shell
