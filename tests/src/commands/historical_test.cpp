// The historical release commands against a mirror on the loopback HTTPS
// server, through the real curl and the PowerShell stand-in; the install
// routine at the end is a recording one.
#include "src/commands/historical.hpp"

#include <csignal>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "engines/win/fetch/download.hpp"
#include "engines/win/msix/app_version.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/win/engine_install_probe.hpp"
#include "src/app/win/historical_install.hpp"
#include "src/app/win/staging.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/release_listing.hpp"
#include "tests/support/release_source.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using json::Json;
using morva_win_engine::testing::PackageFixture;
using morva_win_engine::testing::write_msix;
using testing::asset_json;
using testing::kMirrorAsset;
using testing::kMirrorTag;
using testing::LoopbackResource;
using testing::release_json;

// Hands back a scripted answer and remembers what it was given.
class RecordingRoute final : public InstallRoute {
 public:
  // What one install was handed, copied while the install runs. The copy matters because the
  // context's stage is moved into the result on success and the staged file is gone once the
  // command has finished.
  struct Call {
    WinStageResult stage;
    std::optional<SelfUpdatePolicyTransition> policy;
    // Sampled during the call, since a check made by the test afterwards would find the file
    // already deleted. It stays false when the stage has no path at all.
    bool staged_file_existed = false;
    // The updater switch a copy the install leaves running is started with.
    bool updater_off = false;
  };
  // Run inside the install, with the reporters and the hook.
  std::function<Expected<WinPerformResult, AppError>(const EvidenceReporter&, const PreDeploymentHook&)> script;

  // Records the call first, so that it is kept even when the script then fails. After that it
  // reports the Committing phase and either lets the script decide the result or runs the hook and
  // answers with a successful sideload.
  Expected<WinPerformResult, AppError> install_msix_with_portable_fallback(InstallProbe&,
                                                                           InstallContext& context) override {
    const WinStageResult& stage = context.stage;
    {
      // The lock ends with this block, before the hook or the script runs. The hook leads to
      // apply_morva_self_update_policy, which locks the same non-recursive mutex, so holding it
      // for longer would deadlock on one thread.
      std::lock_guard lock(mutex_);
      calls_.push_back({stage, context.policy, stage.staged_path && fs::exists(*stage.staged_path),
                        context.request.disable_self_updates});
    }
    context.report_phase(OperationPhase::Committing);
    if (script) return script(context.report_evidence, context.hook);
    TRY(context.hook());
    WinPerformResult result;
    result.success = true;
    result.action = WinInstallRoute::MsixSideload;
    // Moving is fine here because the recorded call above holds its own copy of the stage.
    result.stage = std::move(context.stage);
    return result;
  }
  // Appends the value and changes nothing else. A change followed by a restore therefore shows as
  // two entries in order, such as true then false.
  Expected<void, AppError> apply_morva_self_update_policy(bool disabled) override {
    std::lock_guard lock(mutex_);
    applied_.push_back(disabled);
    return {};
  }
  // Returns a copy made under the lock, so a test can look through it without holding the mutex.
  // An element taken from the result has to be copied out too, as the vector is a temporary.
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<bool> applied() const {
    std::lock_guard lock(mutex_);
    return applied_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<bool> applied_;
};

// The recording route, or the engine's own when `engine_route`; the code
// host is `code_host`, and x64 emulation answers as the system does unless
// `x64_emulation` is given.
struct Services {
  // The default member initializers have run before this body, so the services already hold the
  // recording route here and the body only replaces parts of them.
  Services(bool engine_route, CodeHost code_host, X64EmulationQuery x64_emulation) {
    services.code_host = std::move(code_host);
    if (x64_emulation) services.x64_emulation = std::move(x64_emulation);
    if (!engine_route) return;
    // The recording route is moved aside, not destroyed, because `route` still points at it and
    // the fixture binds a reference through that pointer.
    recorded = std::move(services.install_route);
    services.install_route = std::make_unique<EngineInstallRoute>(services.i18n_proxy.get());
  }
  // Must stay declared before `services`: the initializer of that member assigns this pointer, and
  // members are initialized in declaration order. Declared later, its own nullptr would overwrite
  // the address.
  RecordingRoute* route = nullptr;
  ManagerServices services = [this] {
    ManagerServices s = testing::standin_services();
    s.install_probe = std::make_unique<EngineInstallProbe>();
    auto recording = std::make_unique<RecordingRoute>();
    // Taken before the move on the next line, after which the local pointer is null.
    route = recording.get();
    s.install_route = std::move(recording);
    return s;
  }();
  // Kept alive when the engine's route replaced it.
  std::unique_ptr<InstallRoute> recorded;
};

// Member order carries the wiring. The server in `source` has to exist before `made` asks for its
// address and port, `route` is bound before `states` takes the services over, and the package path
// needs the home folder of `source`. Reordering the members would read some of them before they
// are constructed.
class Historical : public ::testing::Test {
 protected:
  // Both parameters have defaults because TEST_F needs a default constructor; derived fixtures
  // pass their own values.
  explicit Historical(bool engine_route = false, X64EmulationQuery x64_emulation = {})
      : made(engine_route,
             CodeHost{source.server.named_https_url(""), std::string(testing::LoopbackServer::kHost),
                      source.server.https_port()},
             std::move(x64_emulation)) {
    // Called from the constructor body, when every member is ready. The constructor body of a
    // derived fixture runs after it and can still change environment variables and scripted
    // answers before the test starts.
    setup();
  }

  testing::ReleaseSource source;
  Services made;
  // Stays valid after the services move into `states`, since the move hands over the owning
  // pointer and leaves the route object where it is.
  RecordingRoute& route = *made.route;
  testing::ApplicationStates states{std::move(made.services)};
  testing::CommandHarness harness;
  fs::path package = source.home.root() / "mirror" / kMirrorAsset;
  std::string digest;

  void setup() {
    states.attach(harness);
    publish_package();
  }

  // The full address of an asset as the release listing gives it; download_path is the matching
  // path under which the server is asked for it.
  std::string web(const std::string& tag, const std::string& name) const {
    return testing::asset_url(source.server.named_https_url(""), tag, name);
  }
  std::string download_path(const std::string& name = kMirrorAsset) const {
    return fmt::format("/fennick/morva-app-mirror/releases/download/{}/{}", kMirrorTag, name);
  }

  // The release with the package, its digest in the API and in the
  // release's checksum file.
  void publish_package(const PackageFixture& fixture = {}, std::optional<uint64_t> api_size = std::nullopt) {
    // The package is written first because the digest and the size below are read from the
    // finished file. Calling this again replaces the package and refreshes `digest` to match.
    write_msix(package, fixture);
    digest = morva_win_engine::sha256_file(package).value();
    // `api_size` changes just the size the API announces. The file and its digest stay true, so a
    // test can make the size the single thing that disagrees.
    const uint64_t size = api_size.value_or(fs::file_size(package));
    // The package carries its digest in the listing, while the checksum file is listed without
    // one.
    const Json assets = Json::array(
        {asset_json(kMirrorAsset, web(kMirrorTag, kMirrorAsset), size, "sha256:" + digest),
         asset_json("SHA256SUMS-windows.txt", web(kMirrorTag, "SHA256SUMS-windows.txt"), 100, std::nullopt)});
    source.server.route("/repos/fennick/morva-app-mirror/releases/tags/" + std::string(kMirrorTag),
                        LoopbackResource::bytes(release_json(kMirrorTag, assets).dump()));
    // One line in the sha256sum layout: the hex digest, two spaces, the file name.
    source.server.route(download_path("SHA256SUMS-windows.txt"),
                        LoopbackResource::bytes(fmt::format("{}  {}\n", digest, kMirrorAsset)));
    source.server.route(download_path(), LoopbackResource::from_file(package));
  }

  CommandAnswer answer(const std::string& name, Json payload) { return harness.call(name, std::move(payload)); }
  // Expects the command to resolve and returns its value. The check is EXPECT and not ASSERT
  // because GoogleTest's fatal assertions cannot be used in a function that returns a value; after
  // a mismatch the caller still gets the decoded answer.
  Json call(const std::string& name, Json payload) {
    const CommandAnswer a = answer(name, std::move(payload));
    EXPECT_EQ(a.kind, CommandAnswer::Kind::Resolve) << name << ": " << a.json;
    return testing::answer_value(a);
  }
  // The counterpart of call() for commands that must be rejected; the value returned is the error,
  // with its `code` and `message`.
  Json refusal(const std::string& name, Json payload) {
    const CommandAnswer a = answer(name, std::move(payload));
    EXPECT_EQ(a.kind, CommandAnswer::Kind::Reject) << name << ": " << a.json;
    return testing::answer_value(a);
  }

  // The arguments of a confirmed install. The architecture is written with a leading space and in
  // capitals on purpose, so each install that succeeds also shows that such spellings are accepted
  // as x64. The three nulls under `expected` state that no install was present when the user
  // confirmed.
  Json install_args(const std::string& token, bool block_updates = true) const {
    return {{"confirm", true},
            {"token", token},
            {"releaseTag", kMirrorTag},
            {"assetName", kMirrorAsset},
            {"architecture", " AMD64"},
            {"blockUpdates", block_updates},
            {"expected", {{"currentPath", nullptr}, {"currentVersion", nullptr}, {"currentSource", nullptr}}}};
  }
  // Takes the lease that a destructive command needs and returns its token. Each install in a loop
  // arms a new one.
  std::string arm() { return call("arm_destructive", {{"kind", "update"}}).get<std::string>(); }
  // Null as long as no outcome has been recorded for the token.
  Json completion(const std::string& token) { return call("get_operation_completion", {{"token", token}}); }
  // Counts requests for the package itself and leaves out those for the release data and the
  // checksum file.
  size_t asset_requests() const { return source.server.hits(download_path()); }
};

// Starts from a full page of 100 releases and spoils three of them in different ways: one
// prerelease, one tag with an empty version part, and one whose asset is a macOS image. The
// catalog must drop these and keep the rest in order.
TEST_F(Historical, CatalogListsTheMirrorPageByPage) {
  Json first = testing::release_page(source.server.named_https_url(""), 1, 100);
  first[3]["prerelease"] = true;
  first[4]["tag_name"] = "morva-app-1..0";
  first[5]["assets"][0]["name"] = "Morva-mac-x64.dmg";
  // The two resources are served in turn, the full page first and then an empty array, which ends
  // the listing.
  source.server.route(
      "/repos/fennick/morva-app-mirror/releases",
      std::vector<LoopbackResource>{LoopbackResource::bytes(first.dump()), LoopbackResource::bytes("[]")});
  const Json catalog = call("historical_release_catalog", {{"architecture", "x86_64"}});
  EXPECT_EQ(catalog["repository"], "fennick/morva-app-mirror");
  EXPECT_EQ(catalog["platform"], "windows");
  EXPECT_EQ(catalog["architecture"], "x64");
  // 100 releases less the three spoiled ones.
  EXPECT_EQ(catalog["releases"].size(), 97u);
  // The page numbers its tags from 1, so index i holds tag i+1. With indexes 3, 4 and 5 dropped,
  // the fourth entry left is index 6, which is 7.0.
  EXPECT_EQ(catalog["releases"][3]["tag"], "morva-app-7.0");
  const auto requests = source.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The first request names no page; the second asks for page 2 with the same page size.
  EXPECT_EQ(requests[0].target, "/repos/fennick/morva-app-mirror/releases?per_page=100");
  EXPECT_EQ(requests[1].target, "/repos/fennick/morva-app-mirror/releases?per_page=100&page=2");
}

// On a host without x64 emulation.
class HistoricalWithoutEmulation : public Historical {
 protected:
  // Fixes the emulation answer at false, so the refusals do not depend on the machine the test
  // runs on.
  HistoricalWithoutEmulation() : Historical(false, [] { return false; }) {}
};

// The first two refusals say that the architecture is not supported, the third that an arm64
// package cannot run on this X64 device, the fourth that an explicit confirm is missing. Both
// install cases carry the same token, which must still be unclaimed after them.
TEST_F(HistoricalWithoutEmulation, ArchitecturesAreCheckedBeforeAnyRequestOrLease) {
  const std::string token = arm();
  const struct {
    const char* command;
    Json args;
    std::string message;
  } cases[] = {
      {"historical_release_catalog", {{"architecture", "x86"}}, "不支持的安装包架构：x86（仅支持 arm64 / x64）"},
      {"historical_pick_local_package", {{"architecture", "ia32"}}, "不支持的安装包架构：ia32（仅支持 arm64 / x64）"},
      {"win_install_historical_release",
       [&] {
         Json args = install_args(token);
         args["architecture"] = " arm64";
         return args;
       }(),
       "update engine error: 安装包架构 arm64 无法在当前设备架构 X64 上运行"},
      {"win_install_historical_release",
       [&] {
         Json args = install_args(token);
         args["confirm"] = false;
         return args;
       }(),
       "拒绝执行：Windows 历史版本安装必须带显式 confirm"},
  };
  // The third message names the host architecture, so the expected text holds on an x64 host
  // alone.
  if (states.state.host_arch != HostArch::X64) GTEST_SKIP() << "the refusals below are those of an x64 host";
  for (const auto& c : cases) EXPECT_EQ(refusal(c.command, c.args)["message"], c.message) << c.command;
  // Neither the server nor the file dialog was reached, so the arguments were refused before any
  // work began.
  EXPECT_TRUE(source.server.requests().empty());
  EXPECT_TRUE(states.app.dialogs.picks().empty());
  // The lease is still waiting for its command: nothing claimed or recorded it.
  EXPECT_TRUE(completion(token).is_null());
  // The snapshot still shows the armed operation in its first phase, which proves that the lease
  // was neither consumed nor dropped.
  const Json snapshot = call("get_operation_snapshot", Json::object());
  EXPECT_EQ(snapshot["id"], token);
  EXPECT_EQ(snapshot["phase"], "preparing");
}

// Follows one install from the listing through the download and the proofs to the route. The stage
// handed to the route must carry what was proven, and the cached file must be gone afterwards.
TEST_F(Historical, InstallsAReleaseAssetProvenByItsChecksumFile) {
  const std::string token = arm();
  const Json result = call("win_install_historical_release", install_args(token));
  EXPECT_EQ(result["success"], true);
  // Fatal, because the next line would throw on an empty list.
  ASSERT_EQ(route.calls().size(), 1u);
  const RecordingRoute::Call given = route.calls().at(0);
  EXPECT_TRUE(given.staged_file_existed);
  // The switch goes from false, the value in force, to true, the value asked for by install_args.
  EXPECT_EQ(given.policy, (SelfUpdatePolicyTransition{false, true}));
  // A single entry: the hook applied the new value, and a successful install restores nothing.
  EXPECT_EQ(route.applied(), std::vector<bool>{true});
  const WinStageResult& stage = given.stage;
  EXPECT_EQ(stage.route, "msix-sideload");
  EXPECT_EQ(stage.latest_version, "1.4.2");
  EXPECT_EQ(stage.package_moniker, "Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t");
  EXPECT_EQ(stage.sha256, digest);
  EXPECT_EQ(stage.download_size, fs::file_size(package));
  EXPECT_TRUE(stage.hash_verified && stage.identity_verified && stage.install_ready && stage.portable_fallback_ready);
  // Guards the index below. With fewer than two notes, `size() - 2` would wrap around to a huge
  // unsigned number.
  ASSERT_GE(stage.notes.size(), 2u);
  EXPECT_EQ(stage.notes[stage.notes.size() - 2],
            fmt::format("Verified GitHub Release {} asset {}; Sparkle is not used for historical installation.",
                        kMirrorTag, kMirrorAsset));
  EXPECT_EQ(asset_requests(), 1u);
  // The download cache is emptied after the install.
  EXPECT_FALSE(fs::exists(*stage.staged_path));
  EXPECT_EQ(completion(token)["state"], "succeeded");
  const auto events = states.app.window.emitted();
  ASSERT_FALSE(events.empty());
  // The last event has to report the complete download and name the operation by its token, so
  // that a listener can tell whose progress it is.
  const Json last = Json::parse(events.back().payload);
  EXPECT_EQ(last["downloaded"], last["total"]);
  EXPECT_EQ(last["operationId"], token);
}

// The request the install works from carries the switch the user asked for,
// not the one in force: a copy the install leaves running is started with it.
TEST_F(Historical, TheInstallIsAskedForTheUpdaterSwitchTheUserChose) {
  const struct {
    bool in_force;
    bool block_updates;
  } cases[] = {{false, true}, {true, false}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("in force {} asked {}", c.in_force, c.block_updates));
    // Sets the value in force for this round, overwriting what the round before left behind.
    source.write_settings([&](AppSettings& settings) { settings.disable_morva_self_updates = c.in_force; });
    // The route keeps its calls over all rounds, so each round looks for exactly one more than it
    // started with.
    const size_t before = route.calls().size();
    const std::string token = arm();
    EXPECT_EQ(call("win_install_historical_release", install_args(token, c.block_updates))["success"], true);
    ASSERT_EQ(route.calls().size(), before + 1);
    EXPECT_EQ(route.calls().back().updater_off, c.block_updates);
  }
}

// With the package already at its place in the download cache, the command must leave the asset
// address alone and still report progress once, as complete.
TEST_F(Historical, ACachedReleaseFileIsReusedWithOneProgressEvent) {
  // The cache path is derived from the asset address and the file name. Both have to equal what
  // the command uses, or it would miss the copy and download again.
  const fs::path cache = downloads_dir(web(kMirrorTag, kMirrorAsset), kMirrorAsset).value();
  fs::copy_file(package, cache);
  const std::string token = arm();
  // Asks for updates to stay enabled, which is already the value in force, so this install has no
  // policy transition.
  EXPECT_EQ(call("win_install_historical_release", install_args(token, false))["success"], true);
  EXPECT_EQ(asset_requests(), 0u);
  const auto events = states.app.window.emitted();
  // Fatal, since the event is read by index below.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "win://download-progress");
  const Json progress = Json::parse(events[0].payload);
  EXPECT_EQ(progress["downloaded"], fs::file_size(package));
  EXPECT_EQ(progress["total"], fs::file_size(package));
  // No transition: the hook applies the same value and nothing is restored.
  EXPECT_EQ(route.calls().at(0).policy, std::nullopt);
  EXPECT_EQ(route.applied(), std::vector<bool>{false});
}

// Each case breaks one proof and leaves the others intact, so the message shows which check
// refused. None may reach the route, touch the policy, change the settings file or create the
// install folder.
TEST_F(Historical, TamperedAssetsAreRefusedBeforeAnythingChanges) {
  const fs::path settings = source.home.data_dir() / "settings.json";
  const std::string settings_before = testing::read_file(settings);
  const struct {
    const char* what;
    std::function<void()> tamper;
    std::string message;
  } cases[] = {
      {"one flipped byte",
       [&] {
         std::string bytes = testing::read_file(package);
         // Flips the lowest bit of the middle byte. The length stays the same, so the size check
         // passes and the SHA-256 has to catch it.
         bytes[bytes.size() / 2] ^= 1;
         source.server.route(download_path(), LoopbackResource::bytes(bytes));
       },
       "安装包 SHA-256 不匹配"},
      {"wrong size", [&] { publish_package({}, fs::file_size(package) + 1); }, "MSIX 大小不匹配"},
      {"foreign signer",
       [&] {
         // The signature status is still Valid. The refusal has to come from the subject, because
         // a valid signature by another signer is not enough.
         source.powershell.answer("authenticode-query", Json{{"stdout", Json{{"status", "Valid"},
                                                                             {"statusMessage", ""},
                                                                             {"subject", "CN=Someone Else"},
                                                                             {"issuer", "CN=Other CA"},
                                                                             {"thumbprint", "AA"}}
                                                                            .dump()}});
       },
       "MSIX Authenticode 验证失败：status=Valid，subject=CN=Someone Else"},
      {"another app version",
       [&] {
         // The package is published anew with its own correct digest and size. What disagrees is
         // the app version inside, 1.4.3, with the 1.4.2 of the chosen release.
         PackageFixture other;
         other.app_version = "1.4.3";
         publish_package(other);
       },
       "MSIX 内 Morva 应用版本 1.4.3 与所选 GitHub Release 1.4.2 不一致"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes the tampering of the case before. The signature answer is reset as well, and the
    // download cache is emptied so that a file fetched earlier cannot stand in for this case's
    // download.
    publish_package();
    source.powershell.answer("authenticode-query", testing::maker_signature_answer());
    (void)discard_download_cache();
    c.tamper();
    const std::string token = arm();
    const Json refused = refusal("win_install_historical_release", install_args(token));
    // Looks for the text inside the message, as the refusal may carry more around it.
    EXPECT_NE(refused["message"].get<std::string>().find(c.message), std::string::npos) << refused;
    EXPECT_TRUE(route.calls().empty());
    EXPECT_TRUE(route.applied().empty());
    EXPECT_EQ(completion(token)["state"], "failed-before-commit");
  }
  EXPECT_EQ(testing::read_file(settings), settings_before);
  EXPECT_FALSE(fs::exists(source.install_root));
}

// The expectation matches the install on disk, so the choice itself is not outdated. The refusal
// comes from the missing provenance record, and its message asks the user to start managing the
// install first.
TEST_F(Historical, AnUnmanagedInstallIsRefusedBeforeAnyDownload) {
  morva_win_engine::testing::write_portable_install(source.install_root);
  const std::string token = arm();
  Json args = install_args(token);
  // The expectation in its array form, in the order path, version, source.
  args["expected"] = Json::array({source.install_root.string(), "1.4.2", "portable"});
  const Json refused = refusal("win_install_historical_release", args);
  EXPECT_EQ(refused["code"], "stale_expectation");
  EXPECT_EQ(refused["message"], "当前 Windows Morva 尚未由管理器托管，请先“开始管理”再更换版本");
  EXPECT_EQ(asset_requests(), 0u);
  EXPECT_TRUE(route.calls().empty());
}

// The install is confirmed as if nothing were present while a managed 1.4.2 copy exists. The
// message has to show both states, three times None against the path, version and source found
// now.
TEST_F(Historical, AChangedInstallIsAStaleChoice) {
  morva_win_engine::testing::write_portable_install(source.install_root);
  ProvenanceStore store = load_provenance().store;
  // Without this record the command would refuse the copy as unmanaged, and the comparison of
  // expected and current state would not be seen.
  new_managed_record(store, source.install_root.string(), morva_win_engine::pack_version("1.4.2"), "manager");
  ASSERT_TRUE(save_provenance(store));
  const std::string token = arm();
  const Json refused = refusal("win_install_historical_release", install_args(token));
  EXPECT_EQ(refused["message"],
            fmt::format("Windows Morva 在确认后发生变化（确认时 None None None，现在 Some({}) Some(\"1.4.2\") "
                        "Some(\"portable\")），请重新检查后再试",
                        text::debug_quoted(source.install_root.string())));
  EXPECT_TRUE(call("get_paused_operation_snapshot", Json::object()).is_null());
}

// An object may leave out fields, set them to null or carry unknown ones, and an absent field
// reads as no value. An array must have exactly three elements, so two and four are both refused
// with the length found.
TEST_F(Historical, ExpectationReader) {
  const struct {
    Json value;
    std::optional<HistoricalWinExpectation> expected;
    std::string error;
  } cases[] = {
      {Json::object(), HistoricalWinExpectation{}, ""},
      {{{"currentPath", "C:\\M"}, {"currentVersion", nullptr}, {"other", 1}},
       HistoricalWinExpectation{"C:\\M", std::nullopt, std::nullopt},
       ""},
      {Json::array({"p", "1.0", "msix"}), HistoricalWinExpectation{"p", "1.0", "msix"}, ""},
      {Json::array({nullptr, nullptr, nullptr}), HistoricalWinExpectation{}, ""},
      {Json::array({"p", "1.0"}), std::nullopt,
       "invalid length 2, expected struct HistoricalWinExpectation with 3 elements"},
      {Json::array({"p", "1.0", "msix", "x"}), std::nullopt,
       "invalid length 4, expected struct HistoricalWinExpectation with 3 elements"},
      {{{"currentPath", 3}}, std::nullopt, "invalid type: integer `3`, expected a string"},
      {"text", std::nullopt, "invalid type: string \"text\", expected struct HistoricalWinExpectation"},
  };
  for (const auto& c : cases) {
    const auto read = read_historical_win_expectation(c.value);
    // Fatal, because the lines below read either the value or the error, whichever the table
    // promises.
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << c.value;
    if (c.expected)
      EXPECT_EQ(*read, *c.expected) << c.value;
    else
      EXPECT_EQ(read.error(), c.error) << c.value;
  }
}

// Feeds the description returned by the picker straight into the install command, as an interface
// would, and checks that the whole way runs without one request to the server.
TEST_F(Historical, APickedLocalPackageIsDescribedAndInstalledWithoutTheServer) {
  const fs::path downloads = source.home.home() / "Downloads";
  fs::create_directories(downloads);
  // The capital extension is part of the test: the picker must accept it and keep the file name as
  // spelled.
  const fs::path local = downloads / "Morva-1.4.2.MSIX";
  write_msix(local);
  states.app.dialogs.script_pick(std::optional<std::string>(local.string()));
  const Json picked = call("historical_pick_local_package", {{"architecture", "x64"}});
  // The release tag is made from the version read out of the package, so 1.4.2 gives
  // `local-signed-1.4.2`. The package version has a fourth part, 1.4.2.0.
  const Json expected = {{"path", local.string()},       {"fileName", "Morva-1.4.2.MSIX"},
                         {"size", fs::file_size(local)}, {"releaseTag", "local-signed-1.4.2"},
                         {"version", "1.4.2"},           {"assetName", "Morva-1.4.2.MSIX"},
                         {"architecture", "x64"},        {"format", "msix"},
                         {"packageVersion", "1.4.2.0"}};
  EXPECT_EQ(picked, expected);
  const auto dialog = states.app.dialogs.picks().at(0);
  EXPECT_EQ(dialog.title, "选择从 GitHub Release 下载的 Morva 安装包");
  EXPECT_EQ(dialog.start_folder, downloads.string());
  ASSERT_EQ(dialog.filters.size(), 1u);
  EXPECT_EQ(dialog.filters[0].name, "Morva MSIX");

  const std::string token = arm();
  Json args = install_args(token);
  args["releaseTag"] = picked["releaseTag"];
  args["assetName"] = picked["assetName"];
  // Giving a local path is what makes the command use this file in place of a release download.
  args["localPath"] = picked["path"];
  const Json result = call("win_install_historical_release", args);
  EXPECT_EQ(result["success"], true);
  EXPECT_TRUE(source.server.requests().empty());
  // What was proven and installed is a private copy, gone afterwards.
  const RecordingRoute::Call given = route.calls().at(0);
  EXPECT_TRUE(given.staged_file_existed);
  EXPECT_NE(*given.stage.staged_path, local.string());
  EXPECT_FALSE(fs::exists(*given.stage.staged_path));
  EXPECT_TRUE(fs::exists(local));
  EXPECT_EQ(given.stage.notes.at(given.stage.notes.size() - 2),
            "Verified local Tavren-signed MSIX Morva-1.4.2.MSIX entirely on this PC; no GitHub or Sparkle request is "
            "required for offline installation.");

  // A closed dialog is no answer, and no failure.
  states.app.dialogs.script_pick(std::optional<std::string>());
  EXPECT_TRUE(call("historical_pick_local_package", {{"architecture", "x64"}}).is_null());
}

// Both cases alter what the user confirmed, first the file's name and then its content, and both
// must be refused with the request to choose again.
TEST_F(Historical, ALocalFileChangedAfterThePickIsStale) {
  const fs::path local = source.home.root() / "Morva.msix";
  const struct {
    const char* what;
    std::function<void(Json&)> change;
    std::string message;
  } cases[] = {
      {"renamed",
       [&](Json& args) {
         // The path given points at an existing, intact package. It no longer agrees with
         // `Morva.msix`, the asset name that was confirmed.
         fs::rename(local, source.home.root() / "Renamed.msix");
         args["localPath"] = (source.home.root() / "Renamed.msix").string();
       },
       "本地 MSIX 在确认后发生变化，请重新选择并确认"},
      {"another app version",
       [&](Json&) {
         // Same path and name, but the package now holds 1.4.3 while the confirmed tag says 1.4.2.
         PackageFixture other;
         other.app_version = "1.4.3";
         write_msix(local, other);
       },
       "本地 MSIX 在确认后发生变化，请重新选择并确认"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written again for each case, since the first one renames the file away.
    write_msix(local);
    const std::string token = arm();
    Json args = install_args(token);
    args["releaseTag"] = "local-signed-1.4.2";
    args["assetName"] = "Morva.msix";
    args["localPath"] = local.string();
    c.change(args);
    const Json refused = refusal("win_install_historical_release", args);
    EXPECT_EQ(refused["code"], "stale_expectation");
    EXPECT_EQ(refused["message"], c.message);
  }
  EXPECT_TRUE(route.calls().empty());
}

// Calls the install routine directly with an earlier inspection result, which lets the file change
// between the two steps, a moment the command itself gives no chance to reach.
TEST_F(Historical, ALocalFileThatGrewBetweenInspectionAndInstallIsStale) {
  testing::ScratchDir dir;
  const fs::path local = dir.path() / "Morva.msix";
  write_msix(local);
  const ResolvedPackage inspected = inspect_local_msix(local, PackageArchitecture::X64).value();
  // Appends one byte. The temporary stream is destroyed at the end of the statement, which flushes
  // and closes the file, so the new size is on disk before the install looks at it.
  std::ofstream(local, std::ios::binary | std::ios::app) << 'x';
  HistoricalInstallHooks hooks;
  const auto result = install_historical_package(route, *states.services.install_probe, states.downloads, inspected,
                                                 local, windows_request_from_settings(states.state), {}, hooks);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, AppError::Kind::StaleExpectation);
  EXPECT_EQ(result.error().message,
            fmt::format("本地 MSIX 在确认后发生变化（大小 {} → {}），请重新选择", inspected.size, inspected.size + 1));
  // Inspection takes any case of the extension and nothing else.
  const fs::path zip = dir.path() / "Morva.zip";
  // The copy has the same bytes as the MSIX, so the refusal below depends on the extension.
  fs::copy_file(local, zip);
  const auto refused = inspect_local_msix(zip, PackageArchitecture::X64);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "请选择从 GitHub Release 下载的 MSIX 文件");
}

TEST_F(Historical, ThePreviousPolicyIsRestoredOnlyWhenNothingStayedChanged) {
  using E = OperationEvidence;
  // The old switch is put back when there was a transition and the evidence says the system is as
  // before: either no mutation began or it was rolled back. After a lone MutationStarted or an
  // ambiguous outcome the new value stays, because the new install may be in place.
  const struct {
    std::vector<E> evidence;
    bool transition;
    bool restored;
    const char* outcome;
  } cases[] = {
      {{}, true, true, "failed-before-commit"},
      {{E::MutationStarted}, true, false, "outcome-unknown"},
      {{E::MutationStarted, E::MutationRolledBack}, true, true, "rolled-back"},
      {{E::OutcomeAmbiguous}, true, false, "outcome-unknown"},
      {{}, false, false, "failed-before-commit"},
      {{E::MutationStarted}, false, false, "outcome-unknown"},
      {{E::MutationStarted, E::MutationRolledBack}, false, false, "rolled-back"},
      {{E::OutcomeAmbiguous}, false, false, "outcome-unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("effect {} transition {}", c.evidence.size(), c.transition));
    // The hook runs first, so the new value is applied before any evidence is reported, and then
    // the install fails. The lambda holds `c` by reference and is replaced in each round.
    route.script = [&](const EvidenceReporter& evidence,
                       const PreDeploymentHook& hook) -> Expected<WinPerformResult, AppError> {
      TRY(hook());
      for (const E e : c.evidence) evidence(e);
      return std::unexpected(AppError::engine("install error: Add-AppxPackage failed"));
    };
    const size_t before = route.applied().size();
    const std::string token = arm();
    // The value in force is false, so asking for true is a transition and asking for false is
    // none; one flag can serve as both the request and the case.
    const Json refused = refusal("win_install_historical_release", install_args(token, c.transition));
    EXPECT_EQ(refused["code"], "install");
    std::vector<bool> applied = route.applied();
    // Drops the entries of earlier rounds, leaving what this install applied.
    applied.erase(applied.begin(), applied.begin() + static_cast<std::ptrdiff_t>(before));
    // For {MutationStarted, MutationRolledBack} with a transition this gives {true, false}:
    // applied by the hook, then restored. For MutationStarted alone it stays {true}.
    std::vector<bool> wanted{c.transition};
    if (c.restored) wanted.push_back(false);
    EXPECT_EQ(applied, wanted);
    EXPECT_EQ(completion(token)["state"], c.outcome);
  }
}

}  // namespace
}  // namespace morva

namespace morva {
namespace {

class HistoricalEngine : public Historical {
 protected:
  // The base constructor has already published the package and attached the harness; the log
  // variable and the answers set here take effect before the test body runs.
  HistoricalEngine() : Historical(true) {
    source.home.env().set("MORVA_APP_STANDIN_LOG", log.string()).unset("MORVA_SPARKLE_ENABLED");
    // The three answers describe a machine with no Morva package installed or registered, so the
    // engine starts from nothing.
    source.powershell.answer("installed-msix-query", Json{{"stdout", ""}})
        .answer("msix-install-folder", Json{{"stdout", "no-package"}})
        .answer("registered-package-full-name", Json{{"stdout", "null"}});
  }
  ~HistoricalEngine() override { morva_win_engine::testing::kill_running_standins(log); }
  fs::path log = source.home.root() / "launches.jsonl";
};

TEST_F(HistoricalEngine, AReleaseGoesThePortableWayAndItsRootIsSaved) {
  // The machine allows no sideloading: the package goes the portable way.
  Json blocked = testing::capability_answer();
  blocked["addAppxPackage"] = false;
  source.powershell.answer("capability-probe", Json{{"stdout", blocked.dump()}});
  // A folder that differs from the default install root, so that finding it in the settings and
  // the provenance afterwards proves the argument was used.
  const fs::path root = source.home.root() / "Apps" / "Morva";
  const std::string token = arm();
  Json args = install_args(token);
  args["installRoot"] = root.string();
  const Json result = call("win_install_historical_release", args);
  ASSERT_EQ(result["success"], true) << result;
  EXPECT_EQ(result["action"], "portable-fallback");
  EXPECT_EQ(result["portable"]["installRoot"], root.string());
  EXPECT_TRUE(fs::exists(root / "Morva.exe"));
  // The root and the updater switch are both kept in the settings after success, and the
  // provenance gains one managed record for the same path.
  EXPECT_EQ(current_settings().install_root, root.string());
  EXPECT_TRUE(current_settings().disable_morva_self_updates);
  EXPECT_EQ(completion(token)["state"], "succeeded");
  ASSERT_EQ(current_provenance().managed.size(), 1u);
  EXPECT_EQ(current_provenance().managed[0].path, root.string());
}

// The program's own code host, for the demonstration's sake: a server that
// stands in for its names serves the catalog to the real curl, which its
// configuration alone sends there.
TEST(HistoricalCodeHost, TheBuiltInHostsNamesReachAServerStandingInForThem) {
  // Default constructed, so it holds the built-in names; the server below is told to answer for
  // exactly these.
  const CodeHost host;
  testing::ReleaseSource source({"api.github.com", host.web_host});
  testing::ApplicationStates states;
  testing::CommandHarness harness;
  states.attach(harness);
  // Makes sure that the services use the built-in host and not a loopback address, without which
  // the test would prove nothing.
  ASSERT_EQ(states.services.code_host, host);
  source.server.route("/repos/fennick/morva-app-mirror/releases",
                      std::vector<LoopbackResource>{
                          LoopbackResource::bytes(testing::release_page("https://" + host.web_host, 1, 2).dump()),
                          LoopbackResource::bytes("[]")});
  const CommandAnswer answer = harness.call("historical_release_catalog", Json{{"architecture", "x86_64"}});
  ASSERT_EQ(answer.kind, CommandAnswer::Kind::Resolve) << answer.json;
  const Json catalog = testing::answer_value(answer);
  ASSERT_EQ(catalog["releases"].size(), 2u) << catalog;
  EXPECT_EQ(catalog["releases"][1]["tag"], "morva-app-2.0");
  // The Host header shows that curl asked for the real API name and was merely directed to the
  // local server.
  EXPECT_EQ(source.server.requests().at(0).header("host"), "api.github.com");
}

}  // namespace
}  // namespace morva
