// The back end's half of the script bridge: reading the page's messages and
// writing the scripts that answer it. The page's half runs in the window
// tests (tests/src/main), in a real web view.
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

namespace morva::shell {
namespace {

// The payload is parsed twice over: first as a string field of the message, then as JSON of its
// own. A result without a payload_error means both steps went through.
TEST(BridgeMessageTest, ReadsCallsAndShellOperations) {
  auto call =
      parse_bridge_message(R"({"kind":"invoke","name":"get_settings","callback":7,"error":8,"payload":"{\"a\":1}"})");
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->kind, BridgeMessage::Kind::Invoke);
  EXPECT_EQ(call->name, "get_settings");
  EXPECT_EQ(call->callback, 7u);
  EXPECT_EQ(call->error, 8u);
  EXPECT_EQ(call->payload, json::Json::parse(R"({"a":1})"));
  EXPECT_EQ(call->payload_error, std::nullopt);

  auto op = parse_bridge_message(R"({"kind":"op","name":"window:minimize","callback":1,"error":2})");
  ASSERT_TRUE(op) << op.error();
  EXPECT_EQ(op->kind, BridgeMessage::Kind::Operation);
  EXPECT_EQ(op->payload, json::Json::object());  // no payload: an empty object
}

// The message around the payload is sound, so parsing succeeds and keeps the ids. Only the second
// parse, of the text inside the payload string, meets the lone surrogate and fills payload_error,
// which lets the router reject the call under callback 5.
TEST(BridgeMessageTest, APayloadThatDoesNotReadStillLeavesTheCallAnswerable) {
  // A lone surrogate, as JSON.stringify writes half of a cut emoji.
  auto call =
      parse_bridge_message(R"({"kind":"invoke","name":"x","callback":5,"error":6,"payload":"{\"s\":\"\\ud800\"}"})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->callback, 5u);
  ASSERT_TRUE(call->payload_error);
  EXPECT_FALSE(call->payload_error->empty());
}

TEST(BridgeMessageTest, RefusesMalformedMessages) {
  // Pairs of a message and a fragment its error must contain. Searching for a fragment leaves the
  // parser free to add more, such as a position.
  const std::pair<const char*, const char*> cases[] = {
      {R"([1,2])", "invalid type: sequence"},
      {R"({"name":"x","callback":1,"error":2})", "missing field `kind`"},
      {R"({"kind":"call","name":"x","callback":1,"error":2})", "unknown variant `call`"},
      {R"({"kind":"invoke","callback":1,"error":2})", "missing field `name`"},
      {R"({"kind":"invoke","name":"x","callback":-1,"error":2})", "invalid value: integer `-1`"},
      {R"({"kind":"invoke","name":"x","callback":1})", "missing field `error`"},
      {R"({"kind":"invoke","kind":"op","name":"x","callback":1,"error":2})", "duplicate field `kind`"},
      {R"({"kind":"invoke","name":"x","callback":1,"error":2,"payload":{}})", "invalid type: map"},
      {R"({"kind":"invoke")", ""},
  };
  for (const auto& [text, fragment] : cases) {
    auto message = parse_bridge_message(text);
    ASSERT_FALSE(message) << text;
    EXPECT_NE(message.error().find(fragment), std::string::npos) << text << " gave " << message.error();
  }
}

// The JSON is quoted once more to become a string literal. A plain quote turns into \" and a quote
// that was already escaped, \", turns into \\\" in the script.
TEST(BridgeScriptTest, AnswersAndEventsCarryTheirJsonAsStringLiterals) {
  EXPECT_EQ(answer_script(3, true, R"({"ok":"</script>"})"),
            R"(window.__JXO_INTERNALS__.__answer(3, true, "{\"ok\":\"</script>\"}");)");
  EXPECT_EQ(answer_script(4, false, R"("Command x\" not found")"),
            R"(window.__JXO_INTERNALS__.__answer(4, false, "\"Command x\\\" not found\"");)");
  // The event's name is escaped as well as its payload. Its quote would otherwise end the first
  // argument, and the rest of the name would run as script.
  EXPECT_EQ(event_script("app://quit-blocked\");alert(1);//", "null"),
            R"(window.__JXO_INTERNALS__.__emit("app://quit-blocked\");alert(1);//", "null");)");
}

TEST(BridgeScriptTest, OffersOnlyTheGrantedOperations) {
  const std::vector<std::string> granted = {"window:close", "event:listen"};
  const std::string script = bridge_script(granted);
  EXPECT_NE(script.find(R"(new Set(["window:close","event:listen"]))"), std::string::npos);
  // The granted list takes the place of this word, so none of it may be left in the finished
  // script.
  EXPECT_EQ(script.find("GRANTED_OPERATIONS"), std::string::npos);
}

}  // namespace
}  // namespace morva::shell
