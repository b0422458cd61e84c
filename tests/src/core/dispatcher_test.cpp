/*
 * Checks the whole path of a command call: finding the row by name, taking context values, reading
 * the arguments in order, running the body and turning its outcome into one answer. The tests call
 * a table of fake commands through CommandHarness, while FakeState counts the bodies that ran and
 * its gates hold calls back, so ordering can be tested without sleeps. The refusal tests derive
 * their cases from the argument data in the rows themselves, so a row added to either table is
 * exercised without a new test. The application's rows are also compared with a vocabulary written
 * out by hand. The last groups test the resolver that lets one answer through per call, and the
 * host architecture command.
 */
#include "src/core/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/post.hpp>

#include "src/commands/host.hpp"
#include "src/commands/wrappers.hpp"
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

// The value is serialised with json::compact, so an expected answer is exact text: resolved("v")
// holds "v" with its JSON quotes, and resolved(nullptr) holds null.
CommandAnswer resolved(const Json& value) { return {CommandAnswer::Kind::Resolve, json::compact(value)}; }
CommandAnswer rejected(const Json& value) { return {CommandAnswer::Kind::Reject, json::compact(value)}; }
// Builds the object form of a rejection, with a code and a message. Plain-text rejections go
// through rejected() with a string instead, and the two forms are different answers to the
// interface.
CommandAnswer rejected_with_code(std::string_view code, std::string_view message) {
  return rejected(CommandError{std::string(code), std::string(message)}.to_json());
}

// ---- a table of fake commands ------------------------------------------------

// Gates that tests open to let a held call go on.
struct Gates {
  // Guards both maps, because the test thread opens gates while command bodies look them up on
  // other threads.
  std::mutex mutex;
  std::map<uint64_t, std::shared_future<void>> waits;
  std::map<uint64_t, std::promise<void>> opens;

  // Makes the gate on first use, so it does not matter whether the body or the test reaches an id
  // first. The contains check is needed because a promise hands out its future once; a second
  // get_future would throw. The future is returned by value so that the caller waits on it after
  // the mutex is released; waiting under the lock would keep open() out.
  std::shared_future<void> wait_for(uint64_t id) {
    std::lock_guard lock(mutex);
    if (!waits.contains(id)) waits[id] = opens[id].get_future().share();
    return waits[id];
  }
  // Calls wait_for before locking, both to make sure the promise exists and because std::mutex is
  // not recursive. Open an id once per Gates: a second set_value on the same promise throws
  // std::future_error.
  void open(uint64_t id) {
    wait_for(id);
    std::lock_guard lock(mutex);
    opens[id].set_value();
  }
};

struct FakeState {
  // Atomic because sync, async and blocking bodies may raise it from different threads. Zero after
  // a call shows that the call was turned away before its body ran.
  std::atomic<int> body_calls{0};
  Gates gates;
};

// A record argument with a reader of its own.
struct Record {
  std::string name;
  uint64_t count = 0;
};

// Checks for an object first, so null and 1 give the "invalid type" opening that refusals_of
// expects from object readers. The fields are then read in order, and the first one that fails
// ends the read with its text.
Expected<Record, std::string> read_record(const Json& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct Record"));
  Record r;
  r.name = TRY(json::required(value, "name", json::read_string));
  r.count = TRY(json::required(value, "count", json::read_u64));
  return r;
}

enum class Flavour { Install, Perform };

// All argument kinds, in one order.
auto every_kind() {
  // This order is the extraction order and must match the parameters of echo and echo_async after
  // the state. Changing it also changes the row text expected in
  // FakeRowsDescribeTheirKindsAndContext.
  return std::tuple{string_arg("name"),
                    bool_arg("flag"),
                    u64_arg("count"),
                    u32_arg("build"),
                    optional_string_arg("note"),
                    optional_bool_arg("confirm"),
                    optional_u64_arg("limit"),
                    optional_u32_arg("simulatedBuild"),
                    optional_number_arg("width"),
                    enum_arg<Flavour>("resumeKind", "OperationResumeKind",
                                      {{"install", Flavour::Install}, {"perform", Flavour::Perform}}),
                    object_arg<Record>("record", "Record", read_record)};
}

// Sends each argument back under its own key, so a value that was swapped, dropped or altered on
// the way shows in the answer. An absent optional is written as null, which keeps the key in the
// output and lets one expected object serve the three modes.
Json echo(FakeState& state, std::string name, bool flag, uint64_t count, uint32_t build,
          std::optional<std::string> note, std::optional<bool> confirm, std::optional<uint64_t> limit,
          std::optional<uint32_t> simulated, std::optional<double> width, Flavour flavour, Record record) {
  ++state.body_calls;
  Json out = Json::object();
  out["name"] = name;
  out["flag"] = flag;
  out["count"] = count;
  out["build"] = build;
  out["note"] = note ? Json(*note) : Json(nullptr);
  out["confirm"] = confirm ? Json(*confirm) : Json(nullptr);
  out["limit"] = limit ? Json(*limit) : Json(nullptr);
  out["simulatedBuild"] = simulated ? Json(*simulated) : Json(nullptr);
  out["width"] = width ? Json(*width) : Json(nullptr);
  out["resumeKind"] = flavour == Flavour::Install ? "install" : "perform";
  out["record"] = {{"name", record.name}, {"count", record.count}};
  return out;
}

// The arguments are taken by value so that they live in the coroutine frame and do not dangle once
// the caller has returned. The state is a reference and has to outlive the call.
asio::awaitable<Json> echo_async(FakeState& state, std::string name, bool flag, uint64_t count, uint32_t build,
                                 std::optional<std::string> note, std::optional<bool> confirm,
                                 std::optional<uint64_t> limit, std::optional<uint32_t> simulated,
                                 std::optional<double> width, Flavour flavour, Record record) {
  co_return echo(state, std::move(name), flag, count, build, std::move(note), confirm, limit, simulated, width, flavour,
                 std::move(record));
}

// A row of every argument kind, from a builder that takes the arguments.
template <class Build>
CommandRow with_every_kind(Build build) {
  // Unpacks the tuple into the generic lambda's parameter pack, which lets the three builders
  // share one argument list.
  return std::apply(build, every_kind());
}

// Waits for the gate inside spawn_blocking, so the coroutine is suspended and the thread running
// it stays free for other calls. Capturing the gate by reference is sound because it lives in this
// frame, which lasts until the awaited work is done. A failure of the blocking part is passed on
// as the command's error; otherwise the answer is the id itself, which tells the test which call
// finished.
asio::awaitable<Expected<uint64_t, AppError>> held_until_opened(FakeState& state, uint64_t id) {
  auto gate = state.gates.wait_for(id);
  auto waited = co_await spawn_blocking([&gate] { gate.wait(); });
  if (!waited) co_return std::unexpected(waited.error());
  co_return id;
}

// Posting to its own executor makes the coroutine suspend once before it answers, so the reply
// comes from a resumed coroutine and not from the first run of the body.
asio::awaitable<uint64_t> yields_then_answers(uint64_t n) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_return n;
}

// Built once on first use and shared by the tests. It holds no test's state: the bodies receive
// the FakeState registered with the harness that makes the call, so counts do not leak from one
// test to the next.
const CommandTable& fake_table() {
  static const CommandTable table([] {
    std::vector<CommandRow> rows;
    // The sync and blocking rows can share the plain function echo, while the async row needs the
    // version that returns an awaitable.
    rows.push_back(with_every_kind([](auto... a) { return sync_command("fake_sync_kinds", &echo, a...); }));
    rows.push_back(with_every_kind([](auto... a) { return async_command("fake_async_kinds", &echo_async, a...); }));
    rows.push_back(with_every_kind([](auto... a) { return blocking_command("fake_blocking_kinds", &echo, a...); }));

    // Asks for two context values and no arguments, so a test can see which missing one is
    // reported first.
    rows.push_back(sync_command("fake_app_then_state", [](AppHandle&, FakeState&) {}));
    // Answers the count after raising it: 1 for the first call on a fresh state, 2 for the second.
    // The answer thus also shows that both calls reached the same state.
    rows.push_back(sync_command("fake_state_only", [](FakeState& s) { return ++s.body_calls; }));

    // This row and the next two fail with the three error types a body may return here: AppError,
    // CommandError and plain text. Each takes its own form in OutcomesBecomeTheirAnswerForms.
    rows.push_back(sync_command("fake_fails_app_error", []() -> Expected<Json, AppError> {
      return std::unexpected(AppError::engine("download cancelled by the user"));
    }));
    rows.push_back(sync_command("fake_fails_command_error", []() -> Expected<void, CommandError> {
      return std::unexpected(CommandError{"stale_expectation", "计划已变化"});
    }));
    rows.push_back(sync_command("fake_fails_text", []() -> Expected<void, std::string> {
      return std::unexpected(std::string("stale readiness token"));
    }));
    rows.push_back(sync_command("fake_nothing", []() -> Expected<void, AppError> { return {}; }));
    rows.push_back(sync_command(
        "fake_maybe", [](std::optional<std::string> v) { return v; }, optional_string_arg("value")));

    // The return type is spelled out because a lambda that does nothing but throw would be deduced
    // to return void.
    rows.push_back(sync_command("fake_throws", []() -> Json { throw std::runtime_error("boom"); }));
    // Throws after a suspension, so the exception leaves a resumed coroutine rather than the call
    // that started it. It has to be caught on that path as well.
    rows.push_back(async_command("fake_async_throws", []() -> asio::awaitable<Json> {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      throw std::runtime_error("boom");
    }));
    rows.push_back(blocking_command("fake_blocking_throws", []() -> Json { throw std::runtime_error("boom"); }));
    // Here the exception arises in a nested blocking part. spawn_blocking hands it back as an
    // error value, which the body forwards itself, so the answer should match that of a blocking
    // body that throws directly.
    rows.push_back(blocking_command("fake_blocking_part_throws", []() -> asio::awaitable<Expected<Json, AppError>> {
      auto value = co_await spawn_blocking([]() -> Json { throw std::logic_error("bad state"); });
      if (!value) co_return std::unexpected(value.error());
      co_return *value;
    }));

    rows.push_back(blocking_command("fake_held", held_until_opened, u64_arg("id")));
    rows.push_back(async_command("fake_async_echo", yields_then_answers, u64_arg("n")));
    rows.push_back(blocking_command(
        "fake_blocking_echo", [](uint64_t n) { return n; }, u64_arg("n")));
    return rows;
  }());
  return table;
}

struct FakeHarness {
  // Declared before the harness, so it is destroyed after it and stays valid for as long as the
  // harness can run bodies that refer to it.
  FakeState state;
  CommandHarness harness{fake_table()};
  FakeHarness() { harness.states().manage(state); }
};

// Uses values at the edge of what is accepted: a name with outer spaces, false, 0, and 4294967295,
// the largest u32. A reader that trims, treats false or 0 as missing, or narrows the number would
// change the echo. The five optional keys are left out on purpose.
Json every_kind_payload() {
  return Json::parse(R"({"name":" spaced ","flag":false,"count":0,"build":4294967295,"resumeKind":"perform",
                         "record":{"name":"r","count":2}})");
}

// ---- the table test ------------------------------------------------------------

// A value each kind accepts, for the arguments before the one under test.
std::optional<Json> sample(const ArgSpec& arg) {
  // Keyed by the type name in the ArgSpec. An object type needs an entry as soon as some row has
  // an argument after it, because the tests for that later argument need a valid object in front;
  // the throw below names the type that lacks one.
  static const std::map<std::string_view, Json> objects = {
      {"Record", Json{{"name", "r"}, {"count", 1}}},
      {"AncillaryRetryRequest", Json{{"actions", Json::array()}}},
      {"FrontendErrorPayload", Json{{"kind", "render"}, {"message", "m"}}},
      {"AppSettings", Json::object()},
      {"MacPerformResumeExpectation", Json{{"fromBuild", 1},
                                           {"toBuild", 2},
                                           {"path", "/Applications/Morva.app"},
                                           {"fromVersion", "1.0"},
                                           {"toVersion", "1.1"}}},
      {"WinPerformExpectation",
       Json{{"latestVersion", "1.4.2.0"}, {"packageMoniker", "Tavren.Morva"}, {"route", "msix-sideload"}}},
  };
  switch (arg.kind) {
    case ArgKind::String: return Json("x");
    case ArgKind::Bool: return Json(true);
    case ArgKind::U64:
    case ArgKind::U32: return Json(0);
    // The first listed variant is valid by definition, so enumerations need no table of samples.
    case ArgKind::Enum: return Json(std::string(arg.variants.front()));
    case ArgKind::Object: {
      const auto it = objects.find(arg.type_name);
      if (it == objects.end()) throw std::logic_error(fmt::format("no sample for {}", arg.type_name));
      return it->second;
    }
    default: return std::nullopt;  // optional kinds stay absent
  }
}

struct Refusal {
  std::string what;
  CommandPayload payload;
  std::string inner;         // the exact inner text
  bool prefix_only = false;  // an object reader's own text: only its start is fixed
};

// Every refusal the argument's kind promises, with the arguments before it valid
// and the ones after it missing, so a wrong extraction order shows as well.
std::vector<Refusal> refusals_of(const CommandRow& row, size_t index) {
  // Holds the keys before the tested one and nothing after. For `count`, the third argument of the
  // fake rows, it is {"name":"x","flag":true}. If a wrapper read `build` before `count`, the
  // refusal would name `build` and the exact comparison would fail.
  const ArgSpec& arg = row.args[index];
  Json valid = Json::object();
  for (size_t i = 0; i < index; ++i)
    if (auto value = sample(row.args[i])) valid[std::string(row.args[i].key)] = *value;
  // Copies the valid payload for each case, so one bad value cannot carry over into the next case.
  auto with = [&](Json value) {
    Json payload = valid;
    payload[std::string(arg.key)] = std::move(value);
    return payload;
  };
  std::vector<Refusal> out;
  auto add = [&](std::string what, Json payload, std::string inner, bool prefix = false) {
    out.push_back({std::move(what), std::move(payload), std::move(inner), prefix});
  };
  const std::string missing = missing_key_text(row.name, arg.key);
  const bool optional = is_optional(arg.kind);
  // An optional key may be left out, so its absence is no refusal and gets no case.
  if (!optional) add("missing", valid, missing);
  switch (arg.kind) {
    case ArgKind::String:
    case ArgKind::OptionalString:
      // Null is refused for the required kind alone; for the optional kind it means absent and is
      // accepted. The same split applies to booleans and integers below.
      if (!optional) add("null", with(nullptr), "invalid type: null, expected a string");
      add("number", with(1), "invalid type: integer `1`, expected a string");
      add("array", with(Json::array({"x"})), "invalid type: sequence, expected a string");
      break;
    case ArgKind::Bool:
    case ArgKind::OptionalBool:
      if (!optional) add("null", with(nullptr), "invalid type: null, expected a boolean");
      add("string", with("true"), "invalid type: string \"true\", expected a boolean");
      add("number", with(1), "invalid type: integer `1`, expected a boolean");
      break;
    case ArgKind::U64:
    case ArgKind::OptionalU64:
    case ArgKind::U32:
    case ArgKind::OptionalU32: {
      // The four integer kinds share their cases and differ in the type named in the text. The
      // upper bound is tested for the 32-bit kinds alone.
      const bool wide = arg.kind == ArgKind::U64 || arg.kind == ArgKind::OptionalU64;
      const std::string name = wide ? "u64" : "u32";
      if (!optional) add("null", with(nullptr), "invalid type: null, expected " + name);
      // -1 is an integer outside the range, so the text says "invalid value". 1.5, "7" and true
      // are of another type, so theirs says "invalid type".
      add("negative", with(-1), "invalid value: integer `-1`, expected " + name);
      add("fraction", with(1.5), "invalid type: floating point `1.5`, expected " + name);
      add("string of digits", with("7"), "invalid type: string \"7\", expected " + name);
      add("boolean", with(true), "invalid type: boolean `true`, expected " + name);
      // 4294967296 is 2^32, one above the largest u32, so a reader that truncated it to 32 bits
      // would wrongly accept it as 0.
      if (!wide) add("too large", with(4294967296LL), "invalid value: integer `4294967296`, expected u32");
      break;
    }
    // There is no null case because this kind is optional, and no integer case because an integer
    // is accepted: a width of 3 is read as 3.0 in a test below.
    case ArgKind::OptionalNumber:
      add("string", with("1"), "invalid type: string \"1\", expected f64");
      add("boolean", with(false), "invalid type: boolean `false`, expected f64");
      break;
    case ArgKind::Enum: {
      const std::string expected = "enum " + std::string(arg.type_name);
      // Added without the optional check, since an enumeration has no optional kind here.
      add("null", with(nullptr), "invalid type: null, expected " + expected);
      add("number", with(1), "invalid type: integer `1`, expected " + expected);
      // The array holds a valid variant, so the refusal must come from the container and not from
      // its content.
      add("array", with(Json::array({arg.variants.front()})), "invalid type: sequence, expected " + expected);
      // "resume" must stay outside the variants of each enumeration in the tables; a row that
      // listed it would accept this value and fail the test.
      add("unknown variant", with("resume"), unknown_variant_text("resume", arg.variants));
      const std::string first(arg.variants.front());
      // Turns "install" into "Install", which must be refused because variants match by exact
      // case.
      const std::string capital = static_cast<char>(std::toupper(first[0])) + first.substr(1);
      add("capitalised variant", with(capital), unknown_variant_text(capital, arg.variants));
      break;
    }
    case ArgKind::Object:
      // The rest of the text comes from the object's own reader and differs by type, so these
      // cases fix its opening alone.
      add("null", with(nullptr), "invalid type: null", true);
      add("number", with(1), "invalid type: integer `1`", true);
      break;
  }
  // Extraction stops at the first argument when the payload is raw bytes, so the refusal names
  // that one and later arguments need no such case.
  if (index == 0) out.push_back({"byte payload", RawBytes{{1, 2, 3}}, bytes_payload_text(row.name, arg.key)});
  return out;
}

// Calls each refusal case of each row and compares the whole text with its wrapper of key and
// command name. A row without arguments adds no cases. The ASSERT macros return from this function
// at the first failure, so the rows after it go unchecked in that run.
void expect_every_refusal(CommandHarness& harness, const CommandTable& table) {
  for (const CommandRow& row : table.rows()) {
    for (size_t i = 0; i < row.args.size(); ++i) {
      for (const Refusal& r : refusals_of(row, i)) {
        // Adds the command, key and case to a failure message, which would otherwise point at the
        // same few lines for each row.
        SCOPED_TRACE(fmt::format("{} `{}`: {}", row.name, row.args[i].key, r.what));
        const CommandAnswer answer = harness.call(std::string(row.name), r.payload);
        ASSERT_EQ(answer.kind, CommandAnswer::Kind::Reject) << answer.json;
        const Json value = answer_value(answer);
        ASSERT_TRUE(value.is_string()) << answer.json;
        const std::string full = invalid_args_text(row.args[i].key, row.name, r.inner);
        if (r.prefix_only)
          EXPECT_TRUE(value.get<std::string>().starts_with(full)) << value.get<std::string>();
        else
          EXPECT_EQ(value.get<std::string>(), full);
      }
    }
  }
}

TEST(CommandTableTest, EveryArgumentOfEveryFakeRowRefusesWithTheExactText) {
  FakeHarness f;
  expect_every_refusal(f.harness, fake_table());
  EXPECT_EQ(f.state.body_calls, 0) << "a refused call never reaches its body";
}

TEST(CommandTableTest, EveryArgumentOfEveryApplicationRowRefusesWithTheExactText) {
  // Declared first so that the isolated home is in place before the application states are built
  // and is removed after they are gone.
  IsolatedHome home;
  ApplicationStates states;
  CommandHarness harness;
  states.attach(harness);
  expect_every_refusal(harness, command_table());
}

// Writes a row as "name | context | mode | arguments", with "none" for no context and "-" for no
// arguments. Type name and variants appear when the argument has them, so a plain kind stays
// short, as in "count: u64".
std::string describe_row(const CommandRow& row) {
  std::vector<std::string> needs, args;
  for (ContextNeed n : row.needs) needs.emplace_back(to_string(n));
  for (const ArgSpec& a : row.args) {
    std::string text = fmt::format("{}: {}", a.key, to_string(a.kind));
    if (!a.type_name.empty()) text += fmt::format(" {}", a.type_name);
    if (!a.variants.empty()) text += fmt::format(" ({})", fmt::join(a.variants, "/"));
    args.push_back(std::move(text));
  }
  return fmt::format("{} | {} | {} | {}", row.name, needs.empty() ? "none" : fmt::format("{}", fmt::join(needs, ", ")),
                     to_string(row.mode), args.empty() ? "-" : fmt::format("{}", fmt::join(args, ", ")));
}

// The command vocabulary as data: every command the interface may call, with
// its mode and its arguments in extraction order ("key: type", "optional"
// for a key that may be missing or null; an enumeration lists its texts).
// The table holds the rows whose bodies exist; each of them must be listed
// here exactly as it is written. Context values (application handle, shared
// state) are not part of what the interface sends and are not compared.
struct VocabularyRow {
  std::string_view name;
  std::string_view mode;
  std::string_view args;
};

constexpr VocabularyRow kCommandVocabulary[] = {
    {"frontend_ready", "sync", "lang: string, generation: integer >= 0, token: string"},
    {"frontend_failed", "sync", "generation: integer >= 0, token: string"},
    {"log_frontend_error", "sync", "payload: FrontendErrorPayload"},
    {"confirm_quit", "sync", ""},
    {"set_window_mode", "sync", "mode: WindowMode (compact/expanded), width: number optional, height: number optional"},
    {"get_autostart", "sync", ""},
    {"set_autostart", "sync", "enabled: boolean"},
    {"open_url", "sync", "url: string"},
    {"open_logs_dir", "sync", ""},
    {"open_morva_home", "sync", ""},
    {"get_host_architecture", "sync", ""},
    {"manager_check_update", "async", ""},
    {"manager_install_update", "async", "expectedVersion: string, expectedCurrentVersion: string"},
    {"get_settings", "sync", ""},
    {"set_settings", "sync", "settings: AppSettings"},
    {"reset_config", "sync", "which: string"},
    {"restore_config_backup", "sync", "which: string"},
    {"get_config_health", "sync", ""},
    {"begin_operation", "sync", "kind: OperationKind (install/update/uninstall/set-install-root/adopt)"},
    {"end_operation", "sync", "token: string"},
    {"arm_destructive", "sync", "kind: OperationKind (install/update/uninstall/set-install-root/adopt)"},
    {"get_operation_snapshot", "sync", ""},
    {"get_paused_operation_snapshot", "sync", ""},
    {"get_operation_completion", "sync", "token: string"},
    {"retry_ancillary", "sync", "request: AncillaryRetryRequest, confirm: boolean optional, token: string optional"},
    {"get_diagnostics", "sync", ""},
    {"win_status", "async, blocking", ""},
    {"win_plan_update", "async, blocking", ""},
    {"win_stage_update", "async, blocking", ""},
    {"win_auto_stage_update", "async, blocking", "enabled: boolean, allowMetered: boolean"},
    {"win_perform_update", "async, blocking",
     "confirm: boolean, token: string, installRoot: string optional, expected: WinPerformExpectation, "
     "resumeKind: OperationResumeKind (install/perform)"},
    {"win_uninstall", "async, blocking", "confirm: boolean, token: string, purgeUserData: boolean"},
    {"win_launch_morva", "async, blocking", ""},
    {"win_restart_morva", "async, blocking", ""},
    {"win_adopt", "async, blocking", ""},
    {"win_adopt_path", "sync", "path: string"},
    {"win_pick_existing_install", "async, blocking", ""},
    {"win_pick_install_dir", "async, blocking", ""},
    {"win_set_install_root", "async, blocking", "path: string"},
    {"win_reset_install_root", "async, blocking", ""},
    {"win_default_install_root", "sync", ""},
    {"win_pause_download", "sync", "operationId: string"},
    {"win_cancel_download", "sync", "operationId: string"},
    {"win_discard_download", "sync", ""},
    {"win_install_historical_release", "async, blocking",
     "confirm: boolean, token: string, releaseTag: string, assetName: string, localPath: string optional, "
     "architecture: string, blockUpdates: boolean, installRoot: string optional, expected: HistoricalWinExpectation"},
    {"historical_release_catalog", "async, blocking", "architecture: string"},
    {"historical_pick_local_package", "async, blocking", "architecture: string"},
    {"mac_status", "sync", ""},
    {"mac_plan_update", "async", "simulatedBuild: integer >= 0 optional"},
    {"mac_stage_update", "async", "simulatedBuild: integer >= 0 optional"},
    {"mac_perform_update", "async", "confirm: boolean, token: string, expected: MacPerformResumeExpectation"},
    {"mac_install", "async", "expectedTargetBuild: integer >= 0, expectedTargetVersion: string"},
    {"mac_uninstall", "async", "confirm: boolean, token: string, keepMorvaHome: boolean"},
    {"mac_launch_morva", "async", ""},
    {"mac_restart_morva", "async", ""},
    {"mac_pick_existing_install", "async", ""},
    {"mac_adopt", "sync", ""},
    {"mac_adopt_path", "sync", "path: string"},
    {"mac_install_historical_release", "async",
     "confirm: boolean, token: string, releaseTag: string, assetName: string, localPath: string optional, "
     "architecture: string, blockUpdates: boolean, expectedCurrentPath: string optional, "
     "expectedCurrentBuild: integer >= 0 optional"},
    {"mac_pause_download", "sync", "operationId: string"},
    {"mac_cancel_download", "sync", "operationId: string"},
    {"mac_discard_download", "sync", ""},
    {"morva_theme_list", "sync", ""},
    {"morva_theme_catalog", "async, blocking", ""},
    {"morva_theme_catalog_preview", "async, blocking", "preview: string, version: string"},
    {"morva_theme_preview", "sync", "themeRef: string"},
    {"morva_theme_install_online", "async, blocking", "skinId: string"},
    {"morva_theme_import", "async, blocking", ""},
    {"morva_theme_import_path", "async, blocking", "path: string"},
    {"morva_theme_delete", "sync", "themeRef: string"},
    {"morva_theme_open_store", "sync", ""},
    {"morva_theme_pick_store_dir", "async, blocking", ""},
    {"morva_theme_status", "async", ""},
    {"morva_theme_apply", "async, blocking", "themeRef: string"},
    {"morva_theme_off", "async, blocking", "full: boolean"},
    {"morva_theme_try_on", "async", "themeRef: string"},
    {"morva_theme_try_on_restart", "async, blocking", "themeRef: string"},
    {"morva_theme_keep", "sync", "themeRef: string"},
    {"morva_theme_cancel", "async, blocking", ""},
    {"morva_config_get", "sync", ""},
    {"morva_config_validate", "sync", "raw: string"},
    {"morva_config_save_raw", "sync", "raw: string"},
    {"morva_config_save_basic", "sync", "input: MorvaBasicConfigInput"},
    {"morva_config_restore_backup", "sync", ""},
    {"morva_config_set_api_key", "sync", "apiKey: string"},
    {"morva_config_delete_api_key", "sync", ""},
    {"morva_config_upsert_mcp", "sync", "input: MorvaMcpServerInput"},
    {"morva_config_delete_mcp", "sync", "name: string"},
    {"morva_config_fetch_models", "async, blocking", "baseUrl: string"},
    {"morva_config_fetch_image_models", "async, blocking", ""},
    {"morva_config_set_image_generation_api_key", "sync", "apiKey: string, model: string, baseUrl: string"},
    {"morva_config_delete_image_generation_api_key", "sync", ""},
};

// A row's arguments in the vocabulary's words.
std::string vocabulary_args(const CommandRow& row) {
  // The base type is chosen first and " optional" is appended afterwards, so each optional kind
  // can share a case with its required one. An OptionalU64 named simulatedBuild becomes
  // "simulatedBuild: integer >= 0 optional". The spacing and separators must equal those of
  // kCommandVocabulary, because the test compares whole strings.
  std::vector<std::string> args;
  for (const ArgSpec& a : row.args) {
    std::string type;
    switch (a.kind) {
      case ArgKind::String:
      case ArgKind::OptionalString: type = "string"; break;
      case ArgKind::Bool:
      case ArgKind::OptionalBool: type = "boolean"; break;
      case ArgKind::U64:
      case ArgKind::OptionalU64: type = "integer >= 0"; break;
      // Narrower than the vocabulary's integers: never a match.
      case ArgKind::U32:
      case ArgKind::OptionalU32: type = "integer 0..4294967295"; break;
      case ArgKind::OptionalNumber: type = "number"; break;
      case ArgKind::Enum: type = fmt::format("{} ({})", a.type_name, fmt::join(a.variants, "/")); break;
      case ArgKind::Object: type = std::string(a.type_name); break;
    }
    args.push_back(fmt::format("{}: {}{}", a.key, type, is_optional(a.kind) ? " optional" : ""));
  }
  // A row without arguments joins to an empty string, which matches the "" entries of the
  // vocabulary.
  return fmt::format("{}", fmt::join(args, ", "));
}

// Compares in one direction: each row of the application's table must be in the vocabulary with
// equal mode and arguments, while a vocabulary entry without a row passes.
TEST(CommandTableTest, ApplicationRowsMatchTheCommandVocabulary) {
  std::map<std::string_view, const VocabularyRow*> vocabulary;
  // emplace reports false for a name already present, so a duplicate entry stops the test instead
  // of being silently dropped from the map.
  for (const VocabularyRow& row : kCommandVocabulary)
    ASSERT_TRUE(vocabulary.emplace(row.name, &row).second) << row.name << " is listed twice";
  for (const CommandRow& row : command_table().rows()) {
    const auto listed = vocabulary.find(row.name);
    if (listed == vocabulary.end()) {
      ADD_FAILURE() << row.name << " is no command of the vocabulary";
      // Skips the comparisons, which would dereference the end iterator, and goes on so that one
      // run reports each unlisted row.
      continue;
    }
    EXPECT_EQ(to_string(row.mode), listed->second->mode) << row.name;
    EXPECT_EQ(vocabulary_args(row), listed->second->args) << row.name;
  }
}

TEST(CommandTableTest, FakeRowsDescribeTheirKindsAndContext) {
  const CommandTable& table = fake_table();
  // The FakeState parameter shows up as the context "state" and not among the arguments, which is
  // how the wrapper tells the two apart.
  EXPECT_EQ(describe_row(*table.find("fake_blocking_kinds")),
            "fake_blocking_kinds | state | async, blocking | name: string, flag: boolean, count: u64, build: u32, "
            "note: optional string, confirm: optional boolean, limit: optional u64, simulatedBuild: optional u32, "
            "width: optional number, resumeKind: enum OperationResumeKind (install/perform), record: object Record");
  EXPECT_EQ(describe_row(*table.find("fake_app_then_state")), "fake_app_then_state | app, state | sync | -");
  EXPECT_EQ(table.find("fake_async_kinds")->mode, CommandMode::Async);
  EXPECT_EQ(table.find("fake_sync_kinds")->mode, CommandMode::Sync);
}

// The two bodies have different return types, so it is the shared name that makes the constructor
// throw. Without this check, one of the two rows would be unreachable by name.
TEST(CommandTableTest, ANameListedTwiceIsRefusedWhenTheTableIsBuilt) {
  std::vector<CommandRow> rows;
  rows.push_back(sync_command("twice", [] {}));
  rows.push_back(sync_command("twice", [] { return 1; }));
  EXPECT_THROW(CommandTable{std::move(rows)}, std::logic_error);
}

// ---- extraction that passes ------------------------------------------------------

TEST(CommandWrapperTest, EachModeReadsEveryKindAndPassesAbsentOptionals) {
  FakeHarness f;
  Json expected = every_kind_payload();
  // The payload omits these keys and echo writes null for an absent optional, so the expected
  // answer is the payload plus five nulls.
  for (const char* key : {"note", "confirm", "limit", "simulatedBuild", "width"}) expected[key] = nullptr;
  for (const char* command : {"fake_sync_kinds", "fake_async_kinds", "fake_blocking_kinds"}) {
    SCOPED_TRACE(command);
    const CommandAnswer answer = f.harness.call(command, every_kind_payload());
    ASSERT_EQ(answer.kind, CommandAnswer::Kind::Resolve) << answer.json;
    // Keys are written in the body's order; compare them as a set.
    EXPECT_EQ(nlohmann::json::parse(answer.json), nlohmann::json::parse(json::compact(expected)));
  }
  // One body call for each of the three modes.
  EXPECT_EQ(f.state.body_calls, 3);
}

TEST(CommandWrapperTest, NullOptionalsAreAbsentAndGivenOnesAndExtraKeysAreRead) {
  FakeHarness f;
  Json nulls = every_kind_payload();
  for (const char* key : {"note", "confirm", "limit", "simulatedBuild", "width"}) nulls[key] = nullptr;
  nulls["unknownKey"] = "ignored";
  Json given = every_kind_payload();
  // Overwrites resumeKind and adds the optionals. 18446744073709551615 is UINT64_MAX, which a
  // reader going through a signed integer or a double could not return exactly. The width is
  // written as the integer 3 to show that a floating argument takes it.
  given.update(Json::parse(R"({"note":"n","confirm":true,"limit":18446744073709551615,"simulatedBuild":7,
                               "width":3,"resumeKind":"install","extra":{"x":1}})"));

  const Json from_nulls = answer_value(f.harness.call("fake_sync_kinds", nulls));
  for (const char* key : {"note", "confirm", "limit", "simulatedBuild", "width"})
    EXPECT_TRUE(from_nulls[key].is_null());

  const CommandAnswer answer = f.harness.call("fake_sync_kinds", given);
  ASSERT_EQ(answer.kind, CommandAnswer::Kind::Resolve) << answer.json;
  const Json value = answer_value(answer);
  EXPECT_EQ(value["note"], "n");
  EXPECT_EQ(value["confirm"], true);
  EXPECT_EQ(value["limit"].get<uint64_t>(), UINT64_MAX);
  EXPECT_EQ(value["simulatedBuild"], 7);
  EXPECT_EQ(value["width"], 3.0);
  EXPECT_EQ(value["resumeKind"], "install");
  EXPECT_EQ(value["name"], " spaced ") << "strings are taken unchanged";
}

// The bare harness has neither an application handle nor a state. A row that needs both reports
// the handle, its first parameter, and the byte payload goes unmentioned because that row reads no
// arguments.
TEST(CommandWrapperTest, ContextValuesComeFirstAndTheirAbsenceIsRefusedInPlainText) {
  CommandHarness bare(fake_table());
  EXPECT_EQ(bare.call("fake_app_then_state", RawBytes{}), rejected(app_handle_missing_text("fake_app_then_state")));
  EXPECT_EQ(bare.call("fake_state_only"), rejected(state_not_registered_text("fake_state_only")));
  // Called without a payload, so the required `name` is missing too; the answer shows which of the
  // two failures is found first.
  EXPECT_EQ(bare.call("fake_blocking_kinds"), rejected(state_not_registered_text("fake_blocking_kinds")))
      << "the state is taken before the arguments are read";
  EXPECT_EQ(state_not_registered_text("get_settings"),
            "no shared state is registered for `state` of command `get_settings`");

  FakeHarness f;
  EXPECT_EQ(f.harness.call("fake_state_only"), resolved(1));
  EXPECT_EQ(f.harness.call("fake_state_only"), resolved(2)) << "the same registered state every call";
}

// ---- answers -----------------------------------------------------------------------

TEST(CommandWrapperTest, OutcomesBecomeTheirAnswerForms) {
  FakeHarness f;
  // The engine error gains its prefix and, for this message, the code "cancelled". A CommandError
  // keeps the code it was given, and a plain text error becomes a bare JSON string without a code.
  EXPECT_EQ(f.harness.call("fake_fails_app_error"),
            rejected_with_code("cancelled", "update engine error: download cancelled by the user"));
  EXPECT_EQ(f.harness.call("fake_fails_command_error").json, R"({"code":"stale_expectation","message":"计划已变化"})");
  EXPECT_EQ(f.harness.call("fake_fails_text"), rejected("stale readiness token"));
  EXPECT_EQ(f.harness.call("fake_nothing"), resolved(nullptr));
  EXPECT_EQ(f.harness.call("fake_nothing").json, "null");
  // The absent optional reaches the body as an empty value and comes back as null, the same answer
  // as a command that returns nothing.
  EXPECT_EQ(f.harness.call("fake_maybe"), resolved(nullptr));
  EXPECT_EQ(f.harness.call("fake_maybe", Json{{"value", "v"}}), resolved("v"));
}

TEST(CommandWrapperTest, ABodyThatThrowsIsAnsweredWithInternalError) {
  FakeHarness f;
  // Declared before the calls so that it is already capturing when the exceptions are logged.
  LogCapture log;
  EXPECT_EQ(f.harness.call("fake_throws"), rejected_with_code("internal_error", "command fake_throws aborted: boom"));
  EXPECT_EQ(f.harness.call("fake_async_throws"),
            rejected_with_code("internal_error", "command fake_async_throws aborted: boom"));
  EXPECT_TRUE(log.contains("command fake_async_throws aborted: boom"));
}

// A throw inside blocking work is reported as "join: blocking task aborted", without the command's
// name, unlike the "command ... aborted" text for sync and async bodies. Both routes, a blocking
// body and a nested blocking part, must give this form.
TEST(CommandWrapperTest, ABlockingPartThatThrowsIsAJoinFailure) {
  FakeHarness f;
  EXPECT_EQ(f.harness.call("fake_blocking_throws"),
            rejected_with_code("internal_error", "join: blocking task aborted: boom"));
  EXPECT_EQ(f.harness.call("fake_blocking_part_throws"),
            rejected_with_code("internal_error", "join: blocking task aborted: bad state"));
  EXPECT_EQ(f.harness.call("fake_blocking_echo", Json{{"n", 5}}), resolved(5)) << "the runtime carries on";
}

// A bare io_context is not the runtime that spawn_blocking needs, so the call must come back with
// an error value, neither throwing nor hanging.
TEST(SpawnBlockingTest, OutsideARuntimeItFailsAsAJoinFailure) {
  asio::io_context io;
  // Two layers: the outer optional tells whether the coroutine got past the await at all, and the
  // Expected inside holds what spawn_blocking returned. They are asserted in that order because
  // reading the inner one needs the outer to be set.
  std::optional<Expected<int, AppError>> result;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result = co_await spawn_blocking([] { return 1; }); }, asio::detached);
  io.run();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_TRUE(result->error().message.starts_with("join: ")) << result->error().message;
}

// ---- dispatch ------------------------------------------------------------------------

TEST(DispatcherTest, OnlyTheExactWholeNameMatches) {
  FakeHarness f;
  // Near misses of a real name: outer spaces, other case, prefixes, a line feed and a trailing
  // NUL. The explicit length 16 is the 15 letters plus the NUL; without it the string would end
  // before the NUL and equal the valid name.
  for (const std::string& name : std::vector<std::string>{"fake_state_only ", " fake_state_only", "Fake_state_only",
                                                          "FAKE_STATE_ONLY", "fake_state_onl", "fake_state",
                                                          "fake_state_only\n", std::string("fake_state_only\0", 16),
                                                          std::string(), std::string("plugin:dialog|message")}) {
    // Traces the name as JSON, so the line feed and the NUL are visible in a failure message.
    SCOPED_TRACE(json::compact(Json(name)));
    bool answered = false;
    // For an unknown name, invoke returns false and leaves the callback uncalled. The "not found"
    // rejection on the next call is what the harness's call() gives in that case.
    EXPECT_FALSE(f.harness.invoke(name, Json::object(), [&](CommandAnswer) { answered = true; }));
    EXPECT_FALSE(answered) << "the dispatcher leaves an unknown name to the shell";
    EXPECT_EQ(f.harness.call(name), rejected(fmt::format("Command {} not found", name)));
  }
  EXPECT_EQ(f.state.body_calls, 0);
  // The exact name still works after the misses, and the answer 1 shows that none of them had
  // raised the counter.
  EXPECT_EQ(f.harness.call("fake_state_only"), resolved(1));
}

TEST(DispatcherTest, ASyncCommandIsAnsweredBeforeInvokeReturnsAndAnAsyncOneLater) {
  FakeHarness f;
  std::optional<CommandAnswer> sync_answer;
  EXPECT_TRUE(f.harness.invoke("fake_state_only", Json::object(), [&](CommandAnswer a) { sync_answer = a; }));
  // Read straight after invoke with no waiting, which is valid because a sync command runs its
  // callback before invoke returns.
  EXPECT_EQ(sync_answer, resolved(1));

  // The answer may arrive on another thread, so it is handed over through a promise instead of a
  // plain variable.
  std::promise<CommandAnswer> later;
  EXPECT_TRUE(f.harness.invoke("fake_held", Json{{"id", 1}}, [&](CommandAnswer a) { later.set_value(a); }));
  auto answer = later.get_future();
  // A zero timeout just polls. The result does not depend on speed, since the body cannot finish
  // until gate 1 is opened below.
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the body is still held when invoke_handler has returned";
  f.state.gates.open(1);
  EXPECT_EQ(answer.get(), resolved(1));
}

// Both calls are held before either may finish, so the order comes from the gates and not from
// timing. Opening gate 3 lets the second call answer; its callback records 3 and opens gate 2, the
// first call then records 2, and the order is {3, 2}. This needs two blocking calls to wait at the
// same time: with a single blocking thread, call 2 would keep call 3 from running.
TEST(DispatcherTest, TwoAsyncCallsMayAnswerInTheOppositeOrder) {
  FakeHarness f;
  std::mutex mutex;
  std::vector<uint64_t> order;
  std::promise<void> both;
  auto record = [&](uint64_t id) {
    // The id is copied because it is a parameter of the outer lambda and is gone when the callback
    // runs. The other captures refer to locals of the test.
    return [&, id](CommandAnswer) {
      std::lock_guard lock(mutex);
      order.push_back(id);
      if (id == 3) f.state.gates.open(2);  // the second call's answer lets the first go on
      if (order.size() == 2) both.set_value();
    };
  };
  ASSERT_TRUE(f.harness.invoke("fake_held", Json{{"id", 2}}, record(2)));
  ASSERT_TRUE(f.harness.invoke("fake_held", Json{{"id", 3}}, record(3)));
  f.state.gates.open(3);
  // The limit turns a lost answer into a failure instead of an endless wait. Once it is ready,
  // both callbacks have written their ids, so `order` can be read without the mutex.
  ASSERT_EQ(both.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<uint64_t>{3, 2}));
}

TEST(DispatcherTest, AThousandConcurrentAsyncCallsAreEachAnsweredExactlyOnce) {
  FakeHarness f;
  constexpr uint64_t kCalls = 1000;
  std::mutex mutex;
  std::condition_variable done;
  std::map<uint64_t, std::vector<CommandAnswer>> answers;
  size_t total = 0;
  for (uint64_t n = 0; n < kCalls; ++n) {
    // Odd numbers take the async row and even ones the blocking row, so both kinds of completion
    // compete for the same answer map.
    const char* command = n % 2 ? "fake_async_echo" : "fake_blocking_echo";
    ASSERT_TRUE(f.harness.invoke(command, Json{{"n", n}}, [&, n](CommandAnswer a) {
      std::lock_guard lock(mutex);
      answers[n].push_back(std::move(a));
      // Counts answers and not calls, so a duplicate raises it too. If one call answered twice
      // while another was still open, the total could reach 1000 with 999 keys in the map, which
      // is why the size is checked as well.
      ++total;
      done.notify_all();
    }));
  }
  // Taken after the loop, because the callbacks need this mutex while calls are still being
  // issued. wait_for releases it while waiting and holds it again on return, so the map does not
  // change during the checks.
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return total >= kCalls; }));
  ASSERT_EQ(answers.size(), kCalls);
  for (const auto& [n, list] : answers) {
    ASSERT_EQ(list.size(), 1u) << "call " << n;
    // Each call must get its own number back, so answers delivered to the wrong callback fail here
    // even when the counts are right.
    EXPECT_EQ(list.front(), resolved(n));
  }
}

// ---- the answer channel ----------------------------------------------------------------

TEST(CommandResolverTest, OnlyTheFirstAnswerOfAnyCopyIsDeliveredAndLaterOnesAreLogged) {
  LogCapture log;
  std::vector<CommandAnswer> delivered;
  CommandResolver resolver("get_settings", [&](CommandAnswer a) { delivered.push_back(std::move(a)); });
  // The copy shares its answered state with the original: after the copy rejects, the original
  // reports answered() and its own resolve is dropped with a log line.
  CommandResolver copy = resolver;
  EXPECT_FALSE(resolver.answered());
  copy.reject(Json("first"));
  resolver.resolve("null");
  copy.resolve("2");
  EXPECT_TRUE(resolver.answered());
  EXPECT_EQ(delivered, (std::vector<CommandAnswer>{rejected("first")}));
  EXPECT_TRUE(log.contains("second answer to command \"get_settings\" ignored"));
}

TEST(CommandResolverTest, ACallReleasedWithoutAnAnswerIsLogged) {
  LogCapture log;
  {
    // The inner scope destroys the last holder of the call while the log capture is still active;
    // the warning is written at that moment.
    CommandResolver resolver("win_status", [](CommandAnswer) {});
  }
  EXPECT_TRUE(log.contains("command \"win_status\" was released without an answer"));
}

// ---- get_host_architecture ---------------------------------------------------------------

TEST(HostArchitectureTest, NamesEachArchitecture) {
  EXPECT_EQ(host_architecture_name(HostArch::X64), "x86_64");
  EXPECT_EQ(host_architecture_name(HostArch::Arm64), "aarch64");
  EXPECT_EQ(host_architecture_name(HostArch::Unknown), "unknown");
}

TEST(HostArchitectureTest, AnswersTheArchitectureTheStateRecordedOnEveryCall) {
  IsolatedHome home;
  ApplicationStates states;
  CommandHarness harness;
  states.register_with(harness.states());
  // The expected name comes from the recorded state, so the test holds on each architecture. The
  // next check ties that state to what detection returns now.
  const CommandAnswer expected = resolved(std::string(host_architecture_name(states.state.host_arch)));
  EXPECT_EQ(states.state.host_arch, detect_host_arch());
  EXPECT_EQ(harness.call("get_host_architecture"), expected);
  EXPECT_EQ(harness.call("get_host_architecture", Json{{"extra", 1}}), expected);
  // Raw bytes are refused when an argument is read from them, so a command without arguments
  // answers as usual.
  EXPECT_EQ(harness.call("get_host_architecture", RawBytes{{0xff}}), expected) << "it reads no argument";
}

}  // namespace
}  // namespace morva
