// win_perform_update through the real dispatcher: a release source on the
// loopback server reached by the real curl, the PowerShell stand-in as the
// system's package manager, the engine's own detection, real portable
// installs with the app stand-in as the managed app, and the operation
// protocol as the interface drives it (arm, perform, pause, cancel,
// completion).
#include <filesystem>
#include <fstream>
#include <future>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engines/win/fetch/download.hpp"
#include "engines/win/msix/app_version.hpp"
#include "engines/win/sys.hpp"
#include "shell/bridge.hpp"
#include "src/app/store/paths.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/win/engine_install_probe.hpp"
#include "src/app/win/staging.hpp"
#include "src/commands/win.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/oplock_holder/holder_process.hpp"
#include "tests/support/release_source.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using json::Json;
using morva_win_engine::testing::PackageFixture;
using morva_win_engine::testing::PortableFixture;
using testing::kReleaseMoniker;
using testing::LoopbackResource;

constexpr const char* kCommand = "win_perform_update";

// Nests one JSON text in another: a script's answer carries its standard output as a string, and
// for these scripts that output is itself JSON. So {"active":false} becomes
// {"stdout":"{\"active\":false}"}.
Json out(const Json& body) { return Json{{"stdout", json::compact(body)}}; }

// Gives 0 for a file that does not exist instead of throwing, since the tests poll the partial
// file before the download has made it. Missing and empty look the same, which suits a wait for
// the first bytes.
uint64_t size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

class WinPerform : public ::testing::Test {
 protected:
  testing::ReleaseSource source;
  fs::path launches = source.home.root() / "launches.jsonl";
  testing::ApplicationStates states{[] {
    ManagerServices services = testing::standin_services();
    services.install_probe = std::make_unique<EngineInstallProbe>();
    services.downloader = std::make_unique<morva_win_engine::Downloader>();
    return services;
  }()};
  testing::CommandHarness harness;

  WinPerform() {
    states.attach(harness);
    source.home.env().set("MORVA_APP_STANDIN_LOG", launches.string()).unset("MORVA_SPARKLE_ENABLED");
    // Defaults for a machine without the package: the empty query output means that nothing is
    // registered. A test changes a script's behaviour by calling answer() again with the same
    // name. Deployment and health check are not scripted here, so a test that sideloads has to
    // give them.
    source.powershell.answer("installed-msix-query", Json{{"stdout", ""}})
        .answer("msix-conflict-probe", out({{"active", false}, {"message", "No conflicting deployment"}}))
        .answer("msix-install-folder", Json{{"stdout", "no-package"}})
        .answer("msix-remove", out({{"success", true}, {"message", "removed"}, {"notes", Json::array()}}))
        .answer("registered-package-full-name", Json{{"stdout", "null"}});
  }
  ~WinPerform() override { morva_win_engine::testing::kill_running_standins(launches); }

  CommandAnswer answer(const std::string& name, Json payload = Json::object()) {
    return harness.call(name, std::move(payload));
  }
  Json call(const std::string& name, Json payload = Json::object()) {
    const CommandAnswer a = answer(name, std::move(payload));
    EXPECT_EQ(a.kind, CommandAnswer::Kind::Resolve) << name << ": " << a.json;
    return testing::answer_value(a);
  }

  std::string arm() { return call("arm_destructive", {{"kind", "update"}}).get<std::string>(); }
  // The plan as the interface confirms it.
  Json confirmed_plan() {
    // Keeps the four members that win_perform_update compares with the state it finds itself.
    // Planning asks the release source and looks at the installed copy, so this has to be called
    // after the test has published and arranged both.
    const Json plan = call("win_plan_update")["plan"];
    return Json{{"currentVersion", plan["currentVersion"]},
                {"latestVersion", plan["latestVersion"]},
                {"packageMoniker", plan["packageMoniker"]},
                {"route", plan["route"]}};
  }
  // A null root means that the caller names none, and the perform then falls back on the
  // configured one. The last argument is kept with a paused operation as the `kind` it is to be
  // resumed as.
  Json args(const std::string& token, const Json& expected, Json install_root = nullptr,
            const std::string& resume = "perform") {
    return Json{{"confirm", true},
                {"token", token},
                {"installRoot", std::move(install_root)},
                {"expected", expected},
                {"resumeKind", resume}};
  }
  CommandAnswer perform(const std::string& token, const Json& expected, Json install_root = nullptr,
                        const std::string& resume = "perform") {
    return answer(kCommand, args(token, expected, std::move(install_root), resume));
  }
  std::future<CommandAnswer> start_perform(const std::string& token, const Json& expected, Json install_root = nullptr,
                                           const std::string& resume = "perform") {
    // Runs the perform on its own thread, so that the test can pause or cancel it from this one.
    // The arguments are copied into the lambda because the caller's may end first. The future's
    // destructor waits for the thread, so keep the future for as long as the perform shall run
    // alongside.
    return std::async(std::launch::async, [=, this] { return perform(token, expected, install_root, resume); });
  }
  // The recorded outcome of the operation, or null.
  Json completion(const std::string& token) {
    // Null stands for a token with no recorded end, as when it was never claimed. The states seen
    // below are succeeded, failed-before-commit, rolled-back and outcome-unknown.
    const Json record = call("get_operation_completion", {{"token", token}});
    return record.is_object() ? record["state"] : Json(nullptr);
  }

  // A machine that allows no sideloading: the plan routes to the portable build.
  void sideload_blocked() {
    // Changes one capability and keeps the rest of the usual answer, so the route is decided by
    // this alone. Call it before confirmed_plan(), or the plan still says msix-sideload.
    Json blocked = testing::capability_answer();
    blocked["addAppxPackage"] = false;
    source.powershell.answer("capability-probe", Json{{"stdout", blocked.dump()}});
  }
  // An older portable copy the manager installed in `folder`.
  void managed_copy(const fs::path& folder, const std::string& version = "1.3.0") {
    // Files and record are written with the same version, because the copy counts as managed
    // through its record while detection reads the folder. The record changes what state_files()
    // gives, so take the before snapshot after this call.
    PortableFixture older;
    older.app_version = version;
    morva_win_engine::testing::write_portable_install(folder, older);
    ProvenanceStore store = load_provenance().store;
    new_managed_record(store, folder.string(), morva_win_engine::pack_version(version), "manager-installed-portable");
    ASSERT_TRUE(save_provenance(store));
  }

  fs::path data_file(const char* name) const { return source.home.data_dir() / name; }
  std::string bytes_of(const char* name) const {
    return fs::exists(data_file(name)) ? testing::read_file(data_file(name)) : std::string("<none>");
  }
  // settings.json and provenance.json as they are now.
  std::pair<std::string, std::string> state_files() const {
    return {bytes_of("settings.json"), bytes_of("provenance.json")};
  }

  fs::path cache_file() const {
    // The name is worked out from the package address and the moniker, so the path is known, and
    // can be watched, before the download has made the file.
    return paths::staging_dir() / "downloads" /
           cache_file_name(source.package_url(), std::string(kReleaseMoniker) + ".msix");
  }
  fs::path partial_file() const { return morva_win_engine::detail::partial_path_for(cache_file()); }
  // Queues two answers: the first is slow enough to be caught in mid-download, the second runs at
  // full speed for a resume. At 64 * 1024 the first gives 65536 bytes a second. The package file
  // is read here, so publish_package() has to come first.
  void serve_throttled(uint64_t bytes_per_second) {
    LoopbackResource slow = LoopbackResource::from_file(source.package_file());
    slow.bytes_per_second = bytes_per_second;
    source.server.route("/feed/latest/win-x64",
                        std::vector{std::move(slow), LoopbackResource::from_file(source.package_file())});
  }
  std::string last_range() const {
    // Stays `none` if the package was not asked for. Later requests overwrite earlier ones, so
    // after a resume this is the resumed request's range.
    std::string range = "none";
    for (const auto& request : source.server.requests())
      if (request.path == "/feed/latest/win-x64") range = request.header("range");
    return range;
  }
};

// Fits rejections that carry an error object. When an argument cannot be read the rejection is a
// plain text, and the test on extraction compares that value directly.
std::string message_of(const CommandAnswer& answer) {
  return testing::answer_value(answer)["message"].get<std::string>();
}
std::string code_of(const CommandAnswer& answer) { return testing::answer_value(answer)["code"].get<std::string>(); }

// The phases the operation moved to, in order, from the lock's log lines.
std::vector<std::string> phases_moved(const testing::LogCapture& log) {
  std::vector<std::string> moved;
  for (const std::string& line : log.lines()) {
    const size_t at = line.find("operation phase kind=update ");
    if (at == std::string::npos) continue;
    const size_t to = line.find(" to=", at);
    // Cuts the word after ` to=`: the 4 skips those four characters, and the length runs up to the
    // next blank. From ` to=committing x` it takes `committing`. If the word ends the line, find
    // gives npos and substr stops at the end of the text.
    moved.push_back(line.substr(to + 4, line.find(' ', to + 4) - to - 4));
  }
  return moved;
}

// ---- the whole road ------------------------------------------------------------

TEST_F(WinPerform, CarriesAnUpdateFromTheReleaseSourceToAPortableCopy) {
  const std::string digest = source.publish_package();
  sideload_blocked();
  managed_copy(source.install_root);
  const Json expected = confirmed_plan();
  ASSERT_EQ(expected["route"], "portable-fallback");
  ASSERT_EQ(expected["currentVersion"], "1.3.0");
  const std::string token = arm();

  // Started after arming, so the list below begins with the first move that the perform itself
  // makes. The phase `preparing`, which the lease already had, is not in it.
  testing::LogCapture log;
  const CommandAnswer done = perform(token, expected);
  ASSERT_EQ(done.kind, CommandAnswer::Kind::Resolve) << done.json;
  const Json result = testing::answer_value(done);
  const std::vector<std::string> keys = {"success",
                                         "action",
                                         "message",
                                         "stage",
                                         "sideload",
                                         "portable",
                                         "msixHealth",
                                         "installed",
                                         "fallbackAvailable",
                                         "fallbackAttempted",
                                         "notes",
                                         "outcome"};
  std::vector<std::string> written;
  for (const auto& [key, value] : result.items()) written.push_back(key);
  // Compared as a sequence, so a member that moves fails as well as one that is added or left out.
  // The vector above is the order in which the answer is written.
  EXPECT_EQ(written, keys);
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["action"], "portable-fallback");
  EXPECT_EQ(result["stage"]["sha256"], digest);
  EXPECT_EQ(result["portable"]["installRoot"], source.install_root.string());
  EXPECT_EQ(result["installed"]["version"], "1.4.2");
  EXPECT_EQ(result["outcome"]["provenance"]["state"], "ok");

  // Progress reached the window with the operation's id, ending complete.
  const auto events = states.app.window.emitted();
  ASSERT_FALSE(events.empty());
  for (const auto& event : events) {
    EXPECT_EQ(event.event, "win://download-progress");
    EXPECT_EQ(Json::parse(event.payload)["operationId"], token) << event.payload;
  }
  const Json last = Json::parse(events.back().payload);
  EXPECT_EQ(last["downloaded"], last["total"]);
  EXPECT_EQ(last["total"], fs::file_size(source.package_file()));

  const std::vector<std::string> moved = phases_moved(log);
  EXPECT_EQ(moved, (std::vector<std::string>{"downloading", "committing", "finishing"}));
  EXPECT_EQ(completion(token), "succeeded");
  EXPECT_TRUE(call("get_operation_snapshot").is_null());
  EXPECT_FALSE(fs::exists(cache_file()));  // the cache went with the success
  EXPECT_EQ(current_provenance().managed.back().source, "manager-installed-portable");
  EXPECT_EQ(current_settings().install_root, source.install_root.string());
}

TEST_F(WinPerform, AHealthySideloadSavesTheGivenRoot) {
  source.publish_package();
  const fs::path msix_folder = source.home.root() / "WindowsApps" / "Tavren.Morva";
  morva_win_engine::testing::write_portable_install(msix_folder);
  // Deployment and health check both report success, which keeps the perform on the sideload
  // route. A deployment that fails and recommends the fallback leads to the portable build
  // instead, as the resume test shows.
  source.powershell
      .answer("msix-deploy", out({{"success", true},
                                  {"message", "Add-AppxPackage succeeded"},
                                  {"fallbackRecommended", false},
                                  {"rawError", nullptr},
                                  {"installed",
                                   {{"path", msix_folder.string()},
                                    {"version", "1.4.2.0"},
                                    {"arch", "x64"},
                                    {"source", "msix"},
                                    {"packageFamilyName", "Tavren.Morva_m7r2kq0vx9h3t"}}}}))
      .answer("msix-health-check", out({{"packageRegistered", true},
                                        {"statusOk", true},
                                        {"status", "Ok"},
                                        {"aumidResolved", true},
                                        {"missingDependencies", ""},
                                        {"activationOk", true},
                                        {"failureKind", ""},
                                        {"activationDetail", ""}}));
  const Json expected = confirmed_plan();
  ASSERT_EQ(expected["route"], "msix-sideload");
  const fs::path chosen = source.home.root() / "Apps" / "Morva";
  fs::create_directories(chosen.parent_path());
  const std::string token = arm();
  const CommandAnswer done = perform(token, expected, chosen.string());
  ASSERT_EQ(done.kind, CommandAnswer::Kind::Resolve) << done.json;
  EXPECT_EQ(testing::answer_value(done)["action"], "msix-sideload");
  // The given root is saved although the package lives in another folder: for a sideload the root
  // is a setting and not the place of this install.
  EXPECT_EQ(current_settings().install_root, chosen.string());
  EXPECT_EQ(completion(token), "succeeded");
  EXPECT_FALSE(fs::exists(cache_file()));
}

// A given root is not where the update goes when the managed portable copy
// lives elsewhere: that copy is replaced in place, and its folder is the
// root saved.
TEST_F(WinPerform, APortableCopyElsewhereKeepsItsFolderAsTheSavedRoot) {
  source.publish_package();
  sideload_blocked();
  managed_copy(source.install_root);
  const Json expected = confirmed_plan();
  const fs::path chosen = source.home.root() / "Apps" / "Morva";
  fs::create_directories(chosen.parent_path());
  const std::string token = arm();
  const CommandAnswer done = perform(token, expected, chosen.string());
  ASSERT_EQ(done.kind, CommandAnswer::Kind::Resolve) << done.json;
  const Json result = testing::answer_value(done);
  EXPECT_EQ(result["portable"]["installRoot"], source.install_root.string());
  EXPECT_EQ(result["installed"]["path"], source.install_root.string());
  EXPECT_FALSE(fs::exists(chosen));
  EXPECT_EQ(current_settings().install_root, source.install_root.string());
  EXPECT_EQ(completion(token), "succeeded");
}

// ---- refusals before any work --------------------------------------------------

TEST_F(WinPerform, RefusalsBeforeTheClaimLeaveTheTokenAndTheFilesAsTheyWere) {
  source.publish_package();
  const Json expected = confirmed_plan();
  const auto before = state_files();
  // Counted after the plan, which asks the server itself. An equal count at the end shows that
  // none of the refusals got as far as the network.
  const size_t requests = source.server.requests().size();

  // Without confirm nothing is claimed: the same token performs afterwards
  // as far as its claim.
  const std::string token = arm();
  Json refused_args = args(token, expected);
  refused_args["confirm"] = false;
  const CommandAnswer unconfirmed = answer(kCommand, refused_args);
  ASSERT_EQ(unconfirmed.kind, CommandAnswer::Kind::Reject);
  EXPECT_EQ(code_of(unconfirmed), "internal_error");
  EXPECT_EQ(message_of(unconfirmed), "拒绝执行：Windows 更新必须带显式 confirm");
  // No completion, and a lease still in `preparing`: the confirm check comes before the claim, so
  // the interface can ask the user and send the same token again.
  EXPECT_TRUE(completion(token).is_null());
  const Json snapshot = call("get_operation_snapshot");
  EXPECT_EQ(snapshot["id"], token);
  EXPECT_EQ(snapshot["phase"], "preparing");

  const struct {
    const char* name;
    std::string token;
    const char* code;
    std::string message;
  } cases[] = {
      {"unknown token", "not-the-lease", "stale_expectation", "操作令牌无效或已过期，请重新检查后再确认"},
      {"empty token", "", "stale_expectation", "操作令牌无效或已过期，请重新检查后再确认"},
  };
  for (const auto& c : cases) {
    const CommandAnswer refused = perform(c.token, expected);
    ASSERT_EQ(refused.kind, CommandAnswer::Kind::Reject) << c.name;
    EXPECT_EQ(code_of(refused), c.code) << c.name;
    EXPECT_EQ(message_of(refused), c.message) << c.name;
    EXPECT_TRUE(completion(c.token).is_null()) << c.name;
  }
  EXPECT_EQ(call("get_operation_snapshot")["id"], token);  // the lease is still there
  EXPECT_TRUE(call("end_operation", {{"token", token}}).is_null());

  // A root that fails its check ends the claimed operation before any change.
  testing::write_file(source.home.root() / "a-file", "x");
  const std::string claimed = arm();
  const CommandAnswer bad_root = perform(claimed, expected, (source.home.root() / "a-file").string());
  ASSERT_EQ(bad_root.kind, CommandAnswer::Kind::Reject);
  // Here the token was claimed before the root was checked, so a completion is recorded, unlike in
  // the cases above. No change had been made, which gives failed-before-commit.
  EXPECT_EQ(completion(claimed), "failed-before-commit");
  EXPECT_TRUE(call("get_operation_snapshot").is_null());

  EXPECT_EQ(state_files(), before);
  EXPECT_EQ(source.server.requests().size(), requests);
}

// The general settings save a root unchecked, so a perform that names none
// checks the configured one itself; the portable copy found in that root is
// updated where it lies, whatever folder it is in.
TEST_F(WinPerform, AConfiguredRootIsValidatedUnlessItHoldsTheDetectedPortableCopy) {
  source.publish_package();
  sideload_blocked();
  const fs::path system_folder = source.home.root() / "ProgramData";
  const fs::path restricted = system_folder / "Morva";
  fs::create_directories(system_folder);
  source.home.env().set("ProgramData", system_folder.string());
  Json settings = call("get_settings");
  settings["installRoot"] = restricted.string();
  ASSERT_EQ(call("set_settings", {{"settings", settings}})["installRoot"], restricted.string());

  const Json expected = confirmed_plan();
  const std::string token = arm();
  const CommandAnswer refused = perform(token, expected);
  ASSERT_EQ(refused.kind, CommandAnswer::Kind::Reject) << refused.json;
  EXPECT_EQ(code_of(refused), "internal_error");
  EXPECT_EQ(message_of(refused), "安装位置不能放在系统目录、管理员目录或磁盘根目录");
  EXPECT_EQ(completion(token), "failed-before-commit");
  // No hit on the package address: the root is checked before the download starts.
  EXPECT_EQ(source.server.hits("/feed/latest/win-x64"), 0u);
  EXPECT_FALSE(fs::exists(restricted));

  // The same root is accepted once the managed copy lies in it. The plan has to be made again,
  // because its current version goes from none to 1.3.0 and the old plan would be refused as
  // stale.
  managed_copy(restricted);
  const Json update = confirmed_plan();
  ASSERT_EQ(update["currentVersion"], "1.3.0");
  const std::string again = arm();
  const CommandAnswer done = perform(again, update);
  ASSERT_EQ(done.kind, CommandAnswer::Kind::Resolve) << done.json;
  EXPECT_EQ(testing::answer_value(done)["installed"]["path"], restricted.string());
  EXPECT_EQ(morva_win_engine::detect_windows_install(restricted)->version, "1.4.2");
  EXPECT_EQ(completion(again), "succeeded");
}

TEST_F(WinPerform, AnotherManagerHoldingTheLockRefusesTheLeaseAndThePerform) {
  source.publish_package();
  const Json expected = confirmed_plan();
  const auto before = state_files();
  testing::HolderProcess holder({"hold", states.state.operation_lock.lock_file_path().string(), "install"});
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.read_line().rfind("held ", 0), 0u);

  const CommandAnswer lease = answer("arm_destructive", {{"kind", "update"}});
  ASSERT_EQ(lease.kind, CommandAnswer::Kind::Reject);
  EXPECT_EQ(code_of(lease), "operation_busy");
  // Two different codes in the same situation: arming finds the lock held and says busy, while a
  // perform looks for its own lease, finds none under this token, and says stale.
  const CommandAnswer refused = perform("from-an-earlier-lease", expected);
  ASSERT_EQ(refused.kind, CommandAnswer::Kind::Reject);
  EXPECT_EQ(code_of(refused), "stale_expectation");
  EXPECT_EQ(state_files(), before);

  holder.close_stdin();
  EXPECT_EQ(holder.wait(), 0);
}

// The argument as the interface may send it: an unconfirmed call shows that
// extraction passed by reaching the body's own refusal.
TEST_F(WinPerform, ReadsTheExpectationAndTheResumeKind) {
  const Json full = {{"currentVersion", nullptr},
                     {"latestVersion", "1.4.2.0"},
                     {"packageMoniker", kReleaseMoniker},
                     {"route", "msix-sideload"}};
  const auto without = [&](const char* key) {
    Json out = full;
    out.erase(key);
    return out;
  };
  const std::string prefix = "invalid args `expected` for command `win_perform_update`: ";
  // The reader takes an object or an array of four values in the order of the members. The current
  // version may be left out, and extra members are ignored; a missing route or a short array is
  // refused with a text that says what is wrong.
  const struct {
    const char* name;
    Json expected;
    std::string resume;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"object", full, "perform", ""},
      {"extra keys",
       [&] {
         Json out = full;
         out["plannedAt"] = "now";
         out["notes"] = Json::array();
         return out;
       }(),
       "install", ""},
      {"current version left out", without("currentVersion"), "perform", ""},
      {"four values", Json::array({"1.4.1", "1.4.2.0", kReleaseMoniker, "msix-sideload"}), "perform", ""},
      {"no route", without("route"), "perform", prefix + "missing field `route`"},
      {"three values", Json::array({nullptr, "1.4.2.0", kReleaseMoniker}), "perform",
       prefix + "invalid length 3, expected struct WinPerformExpectation with 4 elements"},
      {"a text", Json("1.4.2.0"), "perform",
       prefix + "invalid type: string \"1.4.2.0\", expected struct WinPerformExpectation"},
      {"route not a text",
       [&] {
         Json out = full;
         out["route"] = 1;
         return out;
       }(),
       "perform", prefix + "invalid type: integer `1`, expected a string"},
      {"unknown resume kind", full, "resume",
       "invalid args `resumeKind` for command `win_perform_update`: unknown variant `resume`, expected one of "
       "`install`, `perform`"},
  };
  for (const auto& c : cases) {
    // The token `t` belongs to no lease. It does not matter, because `confirm` is false and that
    // refusal comes before the token is looked at.
    Json payload = args("t", c.expected, nullptr, c.resume);
    payload["confirm"] = false;
    const CommandAnswer a = answer(kCommand, payload);
    ASSERT_EQ(a.kind, CommandAnswer::Kind::Reject) << c.name;
    const Json value = testing::answer_value(a);
    if (c.refusal.empty()) {
      ASSERT_TRUE(value.is_object()) << c.name << ": " << a.json;
      EXPECT_EQ(value["message"], "拒绝执行：Windows 更新必须带显式 confirm") << c.name;
    } else {
      EXPECT_EQ(value, c.refusal) << c.name;
    }
  }
  // Missing required members are named in their order.
  Json neither = without("latestVersion");
  neither.erase("packageMoniker");
  Json payload = args("t", neither);
  payload["confirm"] = false;
  EXPECT_EQ(testing::answer_value(answer(kCommand, payload)), prefix + "missing field `latestVersion`");

  // A repeated key never gets as far as the reader: the bridge refuses the payload.
  const std::string text =
      R"({"confirm":true,"token":"t","expected":{"latestVersion":"1","packageMoniker":"m","route":"a",)"
      R"("route":"b"},"resumeKind":"perform"})";
  // The payload is written by hand as text, since a Json object cannot hold the same key twice.
  // The outer message still parses, and the error is kept in `payload_error`.
  const auto message = shell::parse_bridge_message(
      json::compact(Json{{"kind", "invoke"}, {"name", kCommand}, {"callback", 1}, {"error", 2}, {"payload", text}}));
  ASSERT_TRUE(message) << message.error();
  ASSERT_TRUE(message->payload_error);
  EXPECT_NE(message->payload_error->find("duplicate field `route`"), std::string::npos) << *message->payload_error;
}

// ---- a plan that no longer holds ----------------------------------------------

TEST_F(WinPerform, AChangedPlanGetsItsStaleTextAndDropsThePausedRecord) {
  source.publish_package();
  const Json plan = confirmed_plan();
  const auto changed = [&](const char* key, Json value) {
    Json out = plan;
    out[key] = std::move(value);
    return out;
  };
  // A paused perform first, so that there is a record to drop.
  serve_throttled(64 * 1024);
  const std::string paused_token = arm();
  std::future<CommandAnswer> running = start_perform(paused_token, plan);
  // The pause has to meet a running download. Bytes in the partial file prove that it has begun
  // and that there is something to keep.
  ASSERT_TRUE(testing::eventually([&] { return size_of(partial_file()) > 0; }));
  EXPECT_EQ(call("win_pause_download", {{"operationId", paused_token}}), true);
  ASSERT_EQ(code_of(running.get()), "cancelled");
  ASSERT_TRUE(call("get_paused_operation_snapshot").is_object());
  const auto before = state_files();

  const std::string tail = "; please re-check and confirm again.";
  // The order counts. The first four cases need an install root without a copy, so the case that
  // writes one stands last. The texts name the confirmed value first and the one found now second.
  const struct {
    const char* name;
    std::function<void()> arrange;
    Json expected;
    std::string message;
  } cases[] = {
      {"target", [] {}, changed("latestVersion", "1.4.1.0"),
       "Windows update target changed from 1.4.1.0 to 1.4.2.0" + tail},
      {"package", [] {}, changed("packageMoniker", "Tavren.Morva_1.4.2.0_arm64__m7r2kq0vx9h3t"),
       fmt::format("Windows package changed from Tavren.Morva_1.4.2.0_arm64__m7r2kq0vx9h3t to {}", kReleaseMoniker) +
           tail},
      {"route", [] {}, changed("route", "portable-fallback"),
       "Windows install route changed from portable-fallback to msix-sideload" + tail},
      {"a copy the plan did not see", [] {}, changed("currentVersion", "1.3.0"),
       "Windows Morva changed before install (expected current Some(\"1.3.0\"), found None)" + tail},
      {"a copy that appeared since",
       [&] {
         // The files are written without a provenance record, unlike in managed_copy(), so
         // state_files() still equals the snapshot from before the cases.
         PortableFixture older;
         older.app_version = "1.3.0";
         morva_win_engine::testing::write_portable_install(source.install_root, older);
       },
       plan, "Windows Morva changed before install (expected current None, found Some(\"1.3.0\"))" + tail},
  };
  for (const auto& c : cases) {
    c.arrange();
    const std::string token = arm();
    const CommandAnswer refused = perform(token, c.expected);
    ASSERT_EQ(refused.kind, CommandAnswer::Kind::Reject) << c.name << ": " << refused.json;
    EXPECT_EQ(code_of(refused), "stale_expectation") << c.name;
    EXPECT_EQ(message_of(refused), c.message) << c.name;
    EXPECT_EQ(completion(token), "failed-before-commit") << c.name;
    EXPECT_TRUE(call("get_paused_operation_snapshot").is_null()) << c.name;
    EXPECT_EQ(state_files(), before) << c.name;
  }
  EXPECT_TRUE(fs::exists(cache_file()));  // nothing was installed, the package stays
}

// ---- pause, resume and cancel ----------------------------------------------------

TEST_F(WinPerform, APausedPerformResumesWithTheSameRequestFromThePartialFile) {
  const std::string digest = source.publish_package();
  serve_throttled(64 * 1024);
  const Json expected = confirmed_plan();
  const std::string root = source.install_root.string();
  const auto before = state_files();
  const std::string first = arm();
  // The root and the resume kind `install` are given here so that the paused record has values
  // other than the defaults to bring back.
  std::future<CommandAnswer> running = start_perform(first, expected, root, "install");
  ASSERT_TRUE(testing::eventually([&] { return size_of(partial_file()) > 0; }));
  EXPECT_EQ(call("get_operation_snapshot")["phase"], "downloading");
  EXPECT_EQ(call("win_pause_download", {{"operationId", first}}), true);
  const CommandAnswer paused = running.get();
  ASSERT_EQ(paused.kind, CommandAnswer::Kind::Reject) << paused.json;
  EXPECT_EQ(code_of(paused), "cancelled");
  // Measured after the perform has ended, when the partial file no longer grows. The resumed
  // request must start at this byte: with 65536 kept, the Range header is `bytes=65536-`.
  const uint64_t kept = size_of(partial_file());
  EXPECT_GT(kept, 0u);
  // A pause ends this operation like a failure before any change. What makes it resumable is the
  // separate paused record, read next.
  EXPECT_EQ(completion(first), "failed-before-commit");
  EXPECT_EQ(state_files(), before);

  const Json record = call("get_paused_operation_snapshot");
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record["id"], first);
  EXPECT_EQ(record["paused"], true);
  // The record repeats the request: `targetVersion` is the confirmed latestVersion, and
  // `currentVersion` is null as no copy is installed. Doubled braces are fmt's way to write one
  // brace, and dump() quotes and escapes the path.
  EXPECT_EQ(record["resume"],
            Json::parse(fmt::format(R"({{"kind":"install","installRoot":{},"expectation":{{"platform":"windows",)"
                                    R"("currentVersion":null,"targetVersion":"1.4.2.0","packageMoniker":"{}",)"
                                    R"("route":"msix-sideload"}}}})",
                                    Json(root).dump(), kReleaseMoniker)));

  // The system's package manager refuses the sideload; the portable build
  // follows on a machine that allows nothing else.
  source.powershell.answer("msix-deploy", out({{"success", false},
                                               {"message", "Deployment failed with HRESULT: 0x80073CF3"},
                                               {"fallbackRecommended", true},
                                               {"rawError", "0x80073CF3"},
                                               {"installed", nullptr}}));
  // The first token has its completion and is spent, so a resume is a new perform under a new
  // lease with the same root, plan and kind.
  const std::string second = arm();
  const CommandAnswer resumed = perform(second, expected, root, "install");
  ASSERT_EQ(resumed.kind, CommandAnswer::Kind::Resolve) << resumed.json;
  const Json result = testing::answer_value(resumed);
  EXPECT_EQ(result["action"], "portable-fallback-after-msix-failure");
  // The digest of the whole package shows that the kept bytes and the newly fetched rest were
  // joined without a gap or an overlap.
  EXPECT_EQ(result["stage"]["sha256"], digest);
  EXPECT_EQ(last_range(), fmt::format("bytes={}-", kept));
  EXPECT_EQ(completion(second), "succeeded");
  EXPECT_TRUE(call("get_paused_operation_snapshot").is_null());
}

TEST_F(WinPerform, ACancelDuringTheDownloadEndsBeforeAnyChange) {
  source.publish_package();
  sideload_blocked();
  managed_copy(source.install_root);
  serve_throttled(64 * 1024);
  const Json expected = confirmed_plan();
  const auto before = state_files();
  const std::string token = arm();
  std::future<CommandAnswer> running = start_perform(token, expected);
  ASSERT_TRUE(testing::eventually([&] { return size_of(partial_file()) > 0; }));
  EXPECT_EQ(call("win_cancel_download", {{"operationId", token}}), true);
  const CommandAnswer cancelled = running.get();
  ASSERT_EQ(cancelled.kind, CommandAnswer::Kind::Reject) << cancelled.json;
  EXPECT_EQ(code_of(cancelled), "cancelled");
  EXPECT_EQ(completion(token), "failed-before-commit");
  // This is where a cancel differs from a pause: neither a paused record nor a partial file is
  // left to resume from.
  EXPECT_TRUE(call("get_paused_operation_snapshot").is_null());
  EXPECT_FALSE(fs::exists(partial_file()));
  EXPECT_EQ(state_files(), before);
  EXPECT_EQ(morva_win_engine::detect_windows_install(source.install_root)->version, "1.3.0");
}

// ---- failures once the install began ---------------------------------------------

TEST_F(WinPerform, FailuresOnceTheInstallBeganRecordWhatIsKnown) {
  const auto before_case = [&] {
    // A failed perform leaves its package in the cache, as the last check of the loop expects.
    // Without discarding it the next case could install the earlier package instead of its own. An
    // assertion that fails in here ends just the lambda.
    ASSERT_TRUE(discard_download_cache());
    source.powershell.answer("msix-deploy", out({{"success", false},
                                                 {"message", "Deployment failed with HRESULT: 0x80073CF3"},
                                                 {"fallbackRecommended", true},
                                                 {"rawError", "0x80073CF3"},
                                                 {"installed", nullptr}}));
  };
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string message;
    const char* outcome;
    std::string left_version;  // of the copy in the install root; empty: none
  } cases[] = {
      // The deployment could not be run: whether it changed the system is unknown.
      {"deployment not run",
       [&] {
         source.publish_package();
         // The script fails without printing an answer, unlike a deployment that reports `success`
         // false. So the outcome cannot be known, and no portable fallback follows: the install
         // root stays without a copy.
         source.powershell.answer("msix-deploy", Json{{"exitCode", 1}, {"stderr", "AppX service stopped"}});
       },
       "update engine error: ", "outcome-unknown", ""},
      // The new portable copy exits at once: the old one comes back.
      {"portable copy that exits at once",
       [&] {
         PackageFixture exits;
         // Exit code 0 is no excuse: a copy that ends right after its launch counts as failed here
         // although its code reports success.
         exits.behaviour = morva_win_engine::testing::standin_behaviour(0);
         source.publish_package(exits);
         managed_copy(source.install_root);
         sideload_blocked();
       },
       "update engine error: ", "rolled-back", "1.3.0"},
  };
  for (const auto& c : cases) {
    before_case();
    c.arrange();
    // Plan and snapshot are taken after arrange(), which publishes the package and in the second
    // case writes a copy and its record.
    const Json expected = confirmed_plan();
    const auto before = state_files();
    const std::string token = arm();
    const CommandAnswer failed = perform(token, expected);
    ASSERT_EQ(failed.kind, CommandAnswer::Kind::Reject) << c.name << ": " << failed.json;
    EXPECT_TRUE(message_of(failed).starts_with(c.message)) << c.name << ": " << message_of(failed);
    EXPECT_EQ(completion(token), c.outcome) << c.name;
    EXPECT_EQ(state_files(), before) << c.name;
    const auto left = morva_win_engine::detect_windows_install(source.install_root);
    // No copy found becomes the empty text, which the table uses for the same meaning. For the
    // second case 1.3.0 shows that the old copy was put back.
    EXPECT_EQ(left ? left->version : std::string(), c.left_version) << c.name;
    // A failure keeps the package, so another try need not download it; a success removes it, as
    // the first tests check.
    EXPECT_TRUE(fs::exists(cache_file())) << c.name;
  }
}

}  // namespace
}  // namespace morva
