// The Windows plan and status commands against a release source on the
// loopback server, through the real curl, the PowerShell stand-in and the
// engine's own install detection.
#include "src/commands/win.hpp"

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "engines/win/fetch/download.hpp"
#include "engines/win/msix/app_version.hpp"
#include "src/app/store/paths.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/win/engine_install_probe.hpp"
#include "src/app/win/staging.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/oplock_holder/holder_process.hpp"
#include "tests/support/release_source.hpp"

namespace morva {
namespace {

using json::Json;
using testing::ApplicationStates;
using testing::CommandHarness;
using testing::kReleaseMoniker;
using testing::LoopbackResource;

using DownloaderPtr = std::unique_ptr<morva_win_engine::Downloader>;

ManagerServices engine_services(DownloaderPtr downloader) {
  ManagerServices services = testing::standin_services();
  services.install_probe = std::make_unique<EngineInstallProbe>();
  services.downloader = std::move(downloader);
  return services;
}

class WinCommands : public ::testing::Test {
 protected:
  // Members are built in the order written here and destroyed in reverse. The constructor body
  // runs last and can therefore attach the states to a harness that already exists.
  testing::ReleaseSource source;
  ApplicationStates states;
  CommandHarness harness;

  // The default argument also makes this the default constructor that TEST_F needs, while a
  // derived fixture can still hand in its own downloader.
  explicit WinCommands(DownloaderPtr downloader = std::make_unique<morva_win_engine::Downloader>())
      : states(engine_services(std::move(downloader))) {
    states.attach(harness);
  }

  // Unwraps the value without looking at whether the command resolved or rejected. A refusal
  // therefore shows up as a wrong value in the caller's expectation; tests that expect a refusal
  // use answer() instead.
  Json call(const std::string& name, Json payload = Json::object()) {
    return testing::answer_value(harness.call(name, std::move(payload)));
  }
  // Keeps the answer's kind, so a test can assert on Reject before it unwraps the error.
  CommandAnswer answer(const std::string& name, Json payload = Json::object()) {
    return harness.call(name, std::move(payload));
  }
};

// The 64 hex digits mix upper and lower case on purpose: the plan has to answer them in lower
// case, which the first test checks with ascii_lower.
constexpr const char* kDigest = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";

TEST_F(WinCommands, PlanAnswersTheReleaseBoundToItsChecksum) {
  source.publish_manifest(4096);
  // The listing mixes what the parser has to cope with: a comment line, a CRLF ending, the
  // asterisk before a file name and an upper-case extension. The .zip line carries the same
  // moniker with a digest of 64 f's, so picking by moniker alone could yield the wrong checksum.
  source.publish_checksums(fmt::format("# release\r\n{}  *{}.MSIX\n{}  {}.zip\n", kDigest, kReleaseMoniker,
                                       std::string(64, 'f'), kReleaseMoniker));
  const Json plan = call("win_plan_update");
  const std::string base = source.base();
  // Doubled braces are fmt's escape for literal JSON braces; {0} is the base URL of the feed and
  // {1} the moniker.
  const Json expected = Json::parse(fmt::format(
      R"({{"manifestUrl":"{0}/latest/manifest","checksumsUrl":"{0}/latest/checksums",)"
      R"("packageUrl":"{0}/latest/win-x64",)"
      R"("release":{{"version":"1.4.2.0","packageVersion":"1.4.2.0","releasedAt":null,"packageMoniker":"{1}",)"
      R"("architecture":"x64","contentLength":4096,"etag":null,"storeProductId":null,)"
      R"("packageIdentity":"Tavren.Morva"}},"installed":null}})",
      base, kReleaseMoniker));
  // Compared key by key because the answer also holds "plan" and "capabilities", which are not in
  // the expected object. The nested plan below is compared whole, so an extra or missing field
  // there fails the test.
  for (const auto& [key, value] : expected.items()) EXPECT_EQ(plan[key], value) << key;
  const Json expected_plan = Json::parse(fmt::format(
      R"({{"upToDate":false,"currentVersion":null,"latestVersion":"1.4.2.0","packageMoniker":"{1}",)"
      R"("packageUrl":"{0}/latest/win-x64","downloadSize":4096,"sha256":"{2}","route":"msix-sideload",)"
      R"("portableFallbackReady":true,"warnings":["Certificate trust is verified after the MSIX is staged."]}})",
      base, kReleaseMoniker, text::ascii_lower(kDigest)));
  EXPECT_EQ(plan["plan"], expected_plan);
  EXPECT_EQ(plan["capabilities"]["recommendation"], "msix-preferred");
  const auto requests = source.server.requests();
  // Asserted before the indexing below. Exactly two requests, the manifest first, also means that
  // planning does not touch the package itself.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/feed/latest/manifest");
  EXPECT_EQ(requests[1].path, "/feed/latest/checksums");
}

// The installed copy reports three parts, 1.4.2, and the release four, 1.4.2.0. The two have to
// count as equal, or upToDate would be false here.
TEST_F(WinCommands, PlanOfAnInstalledCopyInPortableMode) {
  morva_win_engine::testing::write_portable_install(source.install_root);
  source.write_settings([](AppSettings& s) { s.windows_install_mode = "portable"; });
  // Without a content length in the manifest the plan still succeeds, and downloadSize is null
  // rather than 0.
  source.publish_manifest(std::nullopt);
  source.publish_checksums(fmt::format("{}  {}.msix\n", kDigest, kReleaseMoniker));
  const Json plan = call("win_plan_update");
  EXPECT_EQ(plan["installed"]["path"], source.install_root.string());
  EXPECT_EQ(plan["plan"]["upToDate"], true);
  EXPECT_EQ(plan["plan"]["currentVersion"], "1.4.2");
  EXPECT_TRUE(plan["plan"]["downloadSize"].is_null());
  // back() pins the mode warning as the last one, and leaves the warnings before it open.
  EXPECT_EQ(plan["plan"]["warnings"].back(),
            "User selected the portable Windows install mode; MSIX sideload will be skipped.");
}

TEST_F(WinCommands, BadSourcesAndReleasesAnswerTheirText) {
  // Same name and version as the release but for arm64, so a checksum entry that differs in the
  // architecture alone must not be taken as a match.
  const std::string wrong_moniker = "Tavren.Morva_1.4.2.0_arm64__m7r2kq0vx9h3t";
  // One row for each refusal. The message is compared as a prefix, and an empty code is not
  // compared at all. The "no manifest" row leaves both empty, so it checks just that the command
  // rejects after it has asked the server.
  const struct {
    const char* name;
    std::function<void()> arrange;
    const char* code;
    std::string message;
    // False for the rows with bad settings: those have to be refused before a single request goes
    // out.
    bool reaches_server;
  } cases[] = {
      {"http source", [&] { source.write_settings([](AppSettings& s) { s.custom_url = "http://mirror.example"; }); },
       "engine_error", "update engine error: 自定义源必须是 https:// 链接", false},
      {"proxy with credentials",
       [&] {
         source.write_settings([](AppSettings& s) {
           s.proxy_mode = ProxyMode::Custom;
           s.custom_proxy_url = "http://user:pw@proxy.example:8080";
         });
       },
       "engine_error", "update engine error: 代理地址不能包含用户名/密码", false},
      {"no manifest", [] {}, "", "", true},
      {"no package for this host",
       [&] {
         // A well-formed manifest that lists no Windows source. The checksums route answers with
         // an empty file, and the error expected is still the one about the manifest.
         source.server.route("/feed/latest/manifest",
                             LoopbackResource::bytes(R"({"schemaVersion":2,"sources":{"macos":{}}})"));
         source.publish_checksums("");
       },
       "artifact", "update engine error: failed to parse manifest: ", true},
      {"foreign identity",
       [&] {
         // The moniker and the checksum entry both fit the release, so the package identity is the
         // one thing left to refuse.
         source.publish_manifest(1, kReleaseMoniker, "Other.App");
         source.publish_checksums(fmt::format("{}  {}.msix\n", kDigest, kReleaseMoniker));
       },
       "artifact", "update engine error: Windows manifest package identity Other.App does not match Tavren.Morva",
       true},
      {"no checksum entry",
       [&] {
         source.publish_manifest(1);
         source.publish_checksums(fmt::format("{}  {}.msix\n", kDigest, wrong_moniker));
       },
       "artifact", "update engine error: failed to parse checksums: checksums has no .msix entry matching moniker",
       true},
      {"two checksum entries",
       [&] {
         source.publish_manifest(1);
         // Both lines carry the same digest, and one name has a folder in front. They still count
         // as two matches: the folder is ignored when names are compared, and equal digests do not
         // make the choice acceptable.
         source.publish_checksums(fmt::format("{0}  {1}.msix\n{0}  win/{1}.msix\n", kDigest, kReleaseMoniker));
       },
       "artifact",
       "update engine error: failed to parse checksums: checksums has multiple .msix entries matching moniker", true},
  };
  for (const auto& c : cases) {
    // The rows share one fixture, so the routes and settings of the row before are undone first.
    // Otherwise the proxy setting, for example, would refuse the "no manifest" row before it
    // reached the server.
    source.server.route("/feed/latest/manifest", LoopbackResource::not_found());
    source.server.route("/feed/latest/checksums", LoopbackResource::not_found());
    source.write_settings();
    c.arrange();
    // The server's request list grows over the whole test, so a row is judged by whether the count
    // went up, not by the count itself.
    const size_t before = source.server.requests().size();
    const CommandAnswer refused = answer("win_plan_update");
    ASSERT_EQ(refused.kind, CommandAnswer::Kind::Reject) << c.name << ": " << refused.json;
    const Json error = testing::answer_value(refused);
    // Tests the first character: an empty string starts with its terminator, and the code is then
    // left unchecked.
    if (*c.code) {
      EXPECT_EQ(error["code"], c.code) << c.name;
    }
    EXPECT_TRUE(error["message"].get<std::string>().starts_with(c.message)) << c.name << ": " << error["message"];
    EXPECT_EQ(source.server.requests().size() > before, c.reaches_server) << c.name;
  }
}

TEST_F(WinCommands, StatusTellsNoneManagedAndExternal) {
  EXPECT_EQ(call("win_status"), Json::parse(R"({"installed":null,"status":"none","running":false})"));

  // Files on disk without a provenance record make the install external, meaning that something
  // other than this manager put it there.
  morva_win_engine::testing::write_portable_install(source.install_root);
  const Json external = call("win_status");
  EXPECT_EQ(external["status"], "external");
  EXPECT_EQ(external["installed"]["path"], source.install_root.string());
  EXPECT_EQ(external["installed"]["source"], "portable");
  EXPECT_EQ(external["running"], false);

  ProvenanceStore store;
  new_managed_record(store, source.install_root.string(), morva_win_engine::pack_version("1.4.2.1"), "install");
  ASSERT_TRUE(save_provenance(store));
  EXPECT_EQ(call("win_status")["status"], "external");  // the recorded build differs

  store = {};
  new_managed_record(store, source.install_root.string(), morva_win_engine::pack_version("1.4.2.0"), "install");
  ASSERT_TRUE(save_provenance(store));
  EXPECT_EQ(call("win_status")["status"], "managed");
  EXPECT_TRUE(source.server.requests().empty());
}

}  // namespace
}  // namespace morva

namespace morva {
namespace {

namespace fs = std::filesystem;

std::string error_message(const CommandAnswer& answer) {
  return testing::answer_value(answer)["message"].get<std::string>();
}

// Counts requests for the package alone. Staging also fetches the manifest and the checksums, and
// those must not blur whether the cache was used.
size_t package_hits(const testing::ReleaseSource& source) { return source.server.hits("/feed/latest/win-x64"); }

// The files in the download cache, partial ones included.
size_t cached_files() {
  // The error_code overloads keep a missing folder from throwing: the iterator then equals the end
  // and the count is 0, which is what the tests expect after a refusal that comes before the
  // download.
  std::error_code ec;
  size_t count = 0;
  for (fs::directory_iterator it(paths::staging_dir() / "downloads", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++count;
  return count;
}

TEST_F(WinCommands, StageProvesThePackageAndReusesTheCache) {
  const std::string digest = source.publish_package();
  const Json staged = call("win_stage_update");
  // The name is worked out from the package URL and the file name, so a later staging of the same
  // release arrives at the same path and can find the file again.
  const std::string cache_name = cache_file_name(source.package_url(), std::string(kReleaseMoniker) + ".msix");
  EXPECT_TRUE(cache_name.ends_with(std::string("-") + kReleaseMoniker + ".msix"));
  EXPECT_EQ(staged["stagedPath"], (paths::staging_dir() / "downloads" / cache_name).string());
  EXPECT_EQ(staged["sha256"], digest);
  EXPECT_EQ(staged["downloadSize"], std::filesystem::file_size(source.package_file()));
  for (const char* key : {"hashVerified", "identityVerified", "installReady"}) EXPECT_EQ(staged[key], true) << key;
  EXPECT_EQ(staged["upToDate"], false);
  EXPECT_EQ(staged["identity"]["name"], "Tavren.Morva");
  EXPECT_EQ(staged["authenticode"]["trusted"], true);
  EXPECT_EQ(staged["notes"].back(),
            "MSIX is staged and verified; install execution will sideload first and fall back transparently to the "
            "portable path if sideloading fails.");
  EXPECT_EQ(package_hits(source), 1u);

  // Same release and same URL: the answer still carries the digest, but the hit count below stays
  // at 1.
  EXPECT_EQ(call("win_stage_update")["sha256"], digest);
  EXPECT_EQ(package_hits(source), 1u);  // the cached copy was used

  // A tampered cache file is fetched again.
  std::ofstream(staged["stagedPath"].get<std::string>(), std::ios::app) << "tampered";
  // The temporary stream above is closed at the end of its own statement, so the appended bytes
  // are in the file before this call. They change its hash, which makes the cached copy useless
  // and raises the hits from 1 to 2.
  EXPECT_EQ(call("win_stage_update")["sha256"], digest);
  EXPECT_EQ(package_hits(source), 2u);
  EXPECT_FALSE(states.state.operation_lock.is_operation_busy());
}

// Each row breaks one thing in an otherwise good release, and the rows follow the proofs from the
// stated length to the package contents. The limit is 2147483648 bytes, or 2 GiB, so 2147483649 is
// the smallest length refused without a download.
TEST_F(WinCommands, StageRefusesWhatFailsAProof) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string message;
    // Says whether the package is requested before the refusal. The same flag decides how many
    // files the cache must hold afterwards, one or none.
    bool downloads;
  } cases[] = {
      {"content length over the limit", [&] { source.publish_manifest(2'147'483'649); },
       "update engine error: MSIX content length 2147483649 exceeds 2147483648 byte limit", false},
      // The limit itself passes the size check; the smaller file then fails
      // against the stated length.
      {"content length at the limit", [&] { source.publish_manifest(2'147'483'648); },
       "update engine error: MSIX size mismatch: ", true},
      {"size differs", [&] { source.publish_manifest(7); }, "update engine error: MSIX size mismatch: ", true},
      {"foreign signer",
       [&] {
         // The file itself is unchanged and its hash still fits; the signature query alone now
         // reports NotSigned. The empty subject is why the expected message ends right after
         // "subject=".
         source.powershell.answer("authenticode-query",
                                  Json{{"stdout", R"({"status":"NotSigned","statusMessage":"","subject":"",)"
                                                  R"("issuer":"","thumbprint":""})"}});
       },
       "update engine error: MSIX Authenticode verification failed: status=NotSigned, subject=", true},
      {"other version inside",
       [&] {
         morva_win_engine::testing::PackageFixture fixture;
         fixture.identity_version = "1.4.3.0";
         source.publish_package(fixture);
       },
       "update engine error: failed to parse MSIX manifest: unexpected package version 1.4.3.0; expected 1.4.2.0",
       true},
      {"cancel asked for before", [&] { states.downloads.raise_windows_cancel_flag(); },
       "update engine error: download cancelled", false},
  };
  for (const auto& c : cases) {
    // A file left by the row before sits under the same cache name. It would upset both the
    // download count and the file count, so the cache has to be empty at the start of a row.
    ASSERT_TRUE(discard_download_cache());
    source.publish_package();
    source.powershell.answer("authenticode-query", testing::maker_signature_answer());
    // Runs after the good release and signature are restored, because it overwrites part of them.
    // In the other order the row's defect would be wiped out before the command runs.
    c.arrange();
    const size_t before = package_hits(source);
    const CommandAnswer refused = answer("win_stage_update");
    ASSERT_EQ(refused.kind, CommandAnswer::Kind::Reject) << c.name << ": " << refused.json;
    EXPECT_TRUE(error_message(refused).starts_with(c.message)) << c.name << ": " << error_message(refused);
    EXPECT_EQ(package_hits(source) > before, c.downloads) << c.name;
    // What was downloaded stays for the next staging to judge; a refusal
    // before the download leaves no file at all.
    EXPECT_EQ(cached_files(), c.downloads ? 1u : 0u) << c.name;
    EXPECT_FALSE(states.downloads.windows_cancel_flag_raised()) << c.name;  // cleared as the last scope left
  }
}

TEST_F(WinCommands, StageOfACurrentCopyDownloadsNothing) {
  morva_win_engine::testing::write_portable_install(source.install_root);
  source.publish_package();
  // The plan already finds the copy current, so staging ends there: it resolves, with a size of 0
  // and null for the path and the signature, instead of rejecting.
  const Json staged = call("win_stage_update");
  EXPECT_EQ(staged["upToDate"], true);
  EXPECT_EQ(staged["notes"], Json::array({"Installed Windows Morva is already current."}));
  EXPECT_EQ(staged["downloadSize"], 0);
  EXPECT_TRUE(staged["stagedPath"].is_null());
  EXPECT_TRUE(staged["authenticode"].is_null());
  EXPECT_EQ(package_hits(source), 0u);
}

TEST_F(WinCommands, DiscardRefusesWhileAnOperationRuns) {
  // An attached lease stands for a command at work, in contrast to the detached one further down.
  auto token =
      states.state.operation_lock.acquire_operation_lock(OperationKind::Update, OperationLock::Lease::Attached);
  ASSERT_TRUE(token);
  states.downloads.raise_windows_cancel_flag();
  const CommandAnswer refused = answer("win_discard_download");
  ASSERT_EQ(refused.kind, CommandAnswer::Kind::Reject);
  EXPECT_EQ(testing::answer_value(refused)["code"], "operation_busy");
  EXPECT_TRUE(states.downloads.windows_cancel_flag_raised());  // a cancel in flight stays
  states.state.operation_lock.release_guarded_operation(*token);

  {
    // A download scope open (a perform's) refuses it too.
    const WindowsDownloadScope scope(states.downloads);
    // The operation lock was released above, so the open scope alone causes this refusal. The flag
    // is raised again to show that a refused discard leaves it as it was.
    states.downloads.raise_windows_cancel_flag();
    EXPECT_EQ(testing::answer_value(answer("win_discard_download"))["code"], "operation_busy");
    EXPECT_TRUE(states.downloads.windows_cancel_flag_raised());
  }
  // A lease the interface took and no command claimed yet is no work.
  auto lease =
      states.state.operation_lock.acquire_operation_lock(OperationKind::Update, OperationLock::Lease::Detached);
  ASSERT_TRUE(lease);
  EXPECT_TRUE(call("win_discard_download").is_null());
  // The lease outlives the discard and has to be ended here, which also shows that the discard did
  // not take it away.
  ASSERT_TRUE(states.state.operation_lock.end_operation(*lease));

  // downloads_dir answers the path for a file in the cache folder, and the folder has to exist for
  // the write below to succeed.
  std::filesystem::path cached = downloads_dir("k", "p.msix").value();
  std::ofstream(cached) << "x";
  // With no lock held and no scope open, a raised flag has no download left to stop. The discard
  // clears it together with the files, so it cannot cancel the next staging.
  states.downloads.raise_windows_cancel_flag();
  EXPECT_TRUE(call("win_discard_download").is_null());
  EXPECT_FALSE(std::filesystem::exists(cached.parent_path()));
  EXPECT_FALSE(states.downloads.windows_cancel_flag_raised());
}

// A staging root that is a link to another folder: the cache is not looked
// for behind it, and the refusal is the answer.
TEST_F(WinCommands, DiscardRefusesAStagingRootThatIsALink) {
  const std::filesystem::path elsewhere = source.home.root() / "elsewhere";
  // Laid out like the real cache, with a "downloads" folder inside. If the link were followed,
  // this file would be found and deleted.
  const std::filesystem::path kept = elsewhere / "downloads" / "keep.msix";
  std::filesystem::create_directories(kept.parent_path());
  std::ofstream(kept) << "x";
  // Creating the link fails if the staging folder is already there, so this has to come before any
  // command that would make it.
  std::filesystem::create_directory_symlink(elsewhere, paths::staging_dir());

  const CommandAnswer refused = answer("win_discard_download");
  ASSERT_EQ(refused.kind, CommandAnswer::Kind::Reject) << refused.json;
  EXPECT_EQ(testing::answer_value(refused)["message"],
            "update engine error: 清理下载缓存失败: refusing " + paths::staging_dir().string() + ": it is a link");
  EXPECT_TRUE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace morva

namespace morva {
namespace {

TEST_F(WinCommands, AutoStageReachesEachReason) {
  source.publish_package();
  // Shared by the calls below that do not allow a metered network.
  const Json args = {{"enabled", true}, {"allowMetered", false}};
  // Switched off wins over everything else: capabilities is null as well as stage, so the network
  // is not even looked at, and allowMetered is merely echoed back.
  EXPECT_EQ(
      call("win_auto_stage_update", {{"enabled", false}, {"allowMetered", true}}),
      Json::parse(R"({"enabled":false,"allowMetered":true,"attempted":false,"skipped":true,"reason":"disabled",)"
                  R"("stage":null,"capabilities":null,"notes":["Automatic Windows pre-download is disabled."]})"));

  auto token =
      states.state.operation_lock.acquire_operation_lock(OperationKind::Update, OperationLock::Lease::Attached);
  ASSERT_TRUE(token);
  // Taken after the lock is held. An equal count after the call shows that the busy check comes
  // before the manifest is fetched.
  const size_t before = source.server.requests().size();
  const Json busy = call("win_auto_stage_update", args);
  EXPECT_EQ(busy["reason"], "operation-busy");
  EXPECT_EQ(busy["enabled"], true);
  EXPECT_EQ(source.server.requests().size(), before);
  states.state.operation_lock.release_guarded_operation(*token);

  // Two probe answers with the same outcome when metered use is not allowed: a network known to be
  // metered, and one whose state is unknown. Unknown is treated as a reason to wait, with its own
  // reason text.
  source.powershell.answer("capability-probe", Json{{"stdout", testing::capability_answer(true).dump()}});
  EXPECT_EQ(call("win_auto_stage_update", args)["reason"], "metered-network");
  source.powershell.answer("capability-probe", Json{{"stdout", testing::capability_answer(std::nullopt).dump()}});
  EXPECT_EQ(call("win_auto_stage_update", args)["reason"], "metered-unknown");
  EXPECT_EQ(package_hits(source), 0u);

  // The probe still answers "unknown" here; allowing metered use is what lets the staging go
  // ahead.
  const Json staged = call("win_auto_stage_update", {{"enabled", true}, {"allowMetered", true}});
  EXPECT_EQ(staged["reason"], "staged");
  EXPECT_EQ(staged["attempted"], true);
  EXPECT_EQ(staged["stage"]["installReady"], true);
  EXPECT_EQ(staged["notes"], Json::array({"Windows package is staged and ready for user-confirmed installation."}));

  morva_win_engine::testing::write_portable_install(source.install_root);
  // Metered use is disallowed again and the probe answer has not changed, yet the reason is
  // "up-to-date": being current is settled before the network is considered.
  EXPECT_EQ(call("win_auto_stage_update", args)["reason"], "up-to-date");
}

}  // namespace
}  // namespace morva

namespace morva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::eventually;

// Answers 0 for a file that does not exist yet, so a test can poll for the first bytes without
// handling errors.
uint64_t size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// A staging whose package arrives slowly (the first request only) or is cut
// off midway, driven through the dispatcher while the test pauses or
// cancels it.
class WinDownloadControl : public WinCommands {
 protected:
  explicit WinDownloadControl(DownloaderPtr downloader = std::make_unique<morva_win_engine::Downloader>())
      : WinCommands(std::move(downloader)) {
    // Published in the constructor because serve_first and serve_throttled reroute the package URL
    // to this same file, and the expected cache name depends on its URL.
    digest = source.publish_package();
  }

  // Works out the same path as the staging does, so a test can look at the cache while the command
  // is still running and has not answered.
  fs::path cache_file() const {
    return paths::staging_dir() / "downloads" /
           cache_file_name(source.package_url(), std::string(kReleaseMoniker) + ".msix");
  }
  fs::path partial_file() const { return morva_win_engine::detail::partial_path_for(cache_file()); }

  // The first package request gets `first`, every later one the whole file.
  void serve_first(LoopbackResource first) {
    source.server.route("/feed/latest/win-x64",
                        std::vector{std::move(first), LoopbackResource::from_file(source.package_file())});
  }
  // The rate must be low enough for the test to see the first bytes and act before the transfer
  // ends.
  void serve_throttled(uint64_t bytes_per_second) {
    LoopbackResource slow = LoopbackResource::from_file(source.package_file());
    slow.bytes_per_second = bytes_per_second;
    serve_first(std::move(slow));
  }

  // The async policy gives the staging its own thread, so the test can pause or cancel it
  // meanwhile. The future's destructor waits for that thread; a test that returns early on a
  // failed ASSERT therefore does not destroy the fixture under a running command.
  std::future<CommandAnswer> start_staging() {
    return std::async(std::launch::async, [this] { return answer("win_stage_update"); });
  }

  // The token of the running staging, as the interface reads it.
  std::string operation_id() {
    // The snapshot is not an object when no operation runs, and the token is then empty.
    const Json snapshot = call("get_operation_snapshot");
    return snapshot.is_object() ? snapshot["id"].get<std::string>() : std::string();
  }

  // The Range header of the last package request.
  std::string last_range() const {
    // Tells two cases apart: "none" means that the package was not requested at all, an empty
    // string that it was requested without a Range header, as a whole.
    std::string range = "none";
    for (const auto& request : source.server.requests())
      if (request.path == "/feed/latest/win-x64") range = request.header("range");
    return range;
  }

  std::string digest;
};

TEST_F(WinDownloadControl, PauseKeepsThePartFileAndTheNextStagingResumesIt) {
  serve_throttled(128 * 1024);
  std::future<CommandAnswer> staging = start_staging();
  // Waits for bytes on disk, not just for the start, so that there is something to resume. By then
  // the operation also has a token to read.
  ASSERT_TRUE(eventually([&] { return size_of(partial_file()) > 0; }));
  const std::string id = operation_id();
  ASSERT_FALSE(id.empty());

  // Only the running operation's own token may stop its download.
  for (const std::string& wrong : {std::string(), id + "x"}) {
    EXPECT_EQ(call("win_pause_download", {{"operationId", wrong}}), false) << wrong;
    EXPECT_EQ(call("win_cancel_download", {{"operationId", wrong}}), false) << wrong;
  }
  EXPECT_EQ(call("get_operation_snapshot")["paused"], false);
  EXPECT_FALSE(states.downloads.windows_cancel_flag_raised());

  EXPECT_EQ(call("win_pause_download", {{"operationId", id}}), true);
  // Waits for the staging to end. A pause reaches its caller as the same "cancelled" code as a
  // cancel; the difference lies in the part file that is kept.
  const CommandAnswer paused = staging.get();
  ASSERT_EQ(paused.kind, CommandAnswer::Kind::Reject) << paused.json;
  EXPECT_EQ(testing::answer_value(paused)["code"], "cancelled");
  EXPECT_EQ(error_message(paused), "update engine error: io error: download cancelled");
  // Read after the staging has ended, since the file could still grow before that. The value is
  // used again below as the offset of the resumed request.
  const uint64_t kept = size_of(partial_file());
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, fs::file_size(source.package_file()));
  EXPECT_FALSE(fs::exists(cache_file()));
  EXPECT_FALSE(states.state.operation_lock.is_operation_busy());

  // The next staging asks for the rest only and proves the whole.
  const Json staged = call("win_stage_update");
  EXPECT_EQ(staged["sha256"], digest);
  EXPECT_EQ(staged["installReady"], true);
  // Byte offsets start at 0, so the count of bytes kept is also the offset of the first one
  // missing: with 5000 bytes on disk the header is "bytes=5000-".
  EXPECT_EQ(last_range(), fmt::format("bytes={}-", kept));
  EXPECT_FALSE(fs::exists(partial_file()));
}

TEST_F(WinDownloadControl, CancelDeletesThePartFileAndTheNextStagingStartsAfresh) {
  serve_throttled(128 * 1024);
  std::future<CommandAnswer> staging = start_staging();
  ASSERT_TRUE(eventually([&] { return size_of(partial_file()) > 0; }));
  // Set up before the cancel, so that the line it logs is captured.
  testing::LogCapture log;
  EXPECT_EQ(call("win_cancel_download", {{"operationId", operation_id()}}), true);
  EXPECT_TRUE(log.contains("Windows cancel download requested=true"));
  const CommandAnswer cancelled = staging.get();
  ASSERT_EQ(cancelled.kind, CommandAnswer::Kind::Reject) << cancelled.json;
  EXPECT_EQ(testing::answer_value(cancelled)["code"], "cancelled");
  // cached_files counts part files too, so 0 means that the cancel left nothing to resume, unlike
  // a pause.
  EXPECT_EQ(cached_files(), 0u);
  // The cancel was for that staging only.
  EXPECT_FALSE(states.downloads.windows_cancel_flag_raised());

  EXPECT_EQ(call("win_stage_update")["sha256"], digest);
  // An empty range means that the whole file was asked for. The two hits are the cancelled
  // transfer and this one.
  EXPECT_EQ(last_range(), "");
  EXPECT_EQ(package_hits(source), 2u);
}

TEST_F(WinDownloadControl, ABodyCutOffMidwayIsResumedByTheNextStaging) {
  // Midway whatever the fixture package weighs in this build.
  const uint64_t kCutAt = fs::file_size(source.package_file()) / 2;
  LoopbackResource cut = LoopbackResource::from_file(source.package_file());
  // The server sends this many bytes and then holds the connection open, which fixes the point of
  // the break instead of leaving it to timing.
  cut.stall_after = kCutAt;
  serve_first(std::move(cut));
  std::future<CommandAnswer> staging = start_staging();
  // Releasing before the server has reached the stall would find nothing held, so the test waits
  // until one response is.
  ASSERT_TRUE(eventually([&] { return source.server.held() == 1; }));
  source.server.release_held();
  const CommandAnswer failed = staging.get();
  ASSERT_EQ(failed.kind, CommandAnswer::Kind::Reject) << failed.json;
  // 18 is curl's exit code for a partial file: the connection closed before the announced length
  // had arrived.
  EXPECT_NE(error_message(failed).find(" exit=18: "), std::string::npos) << error_message(failed);
  EXPECT_EQ(size_of(partial_file()), kCutAt);

  EXPECT_EQ(call("win_stage_update")["sha256"], digest);
  EXPECT_EQ(last_range(), fmt::format("bytes={}-", kCutAt));
  EXPECT_FALSE(fs::exists(partial_file()));
}

// The downloader is no longer reached, as when curl has already finished by
// the time the cancel comes: the staging still fails, and the file curl
// wrote stays in the cache for a later staging.
class WinCancelAfterCurl : public WinDownloadControl {
 protected:
  // This downloader does not pass a cancel on to curl, so the transfer runs to its end even though
  // the cancel comes while it is under way.
  WinCancelAfterCurl() : WinDownloadControl(std::make_unique<testing::UnreachableDownloader>()) {}
};

TEST_F(WinCancelAfterCurl, FailsTheStagingAndTheNextOneUsesTheFinishedFile) {
  // Eight times the rate of the other tests, because here the whole package has to arrive before
  // the staging can answer.
  serve_throttled(1024 * 1024);
  std::future<CommandAnswer> staging = start_staging();
  ASSERT_TRUE(eventually([&] { return size_of(partial_file()) > 0; }));
  testing::LogCapture log;
  // True although the log says requested=false: the answer tells that the cancel was accepted for
  // this operation, the log whether the downloader could be stopped.
  EXPECT_EQ(call("win_cancel_download", {{"operationId", operation_id()}}), true);
  EXPECT_TRUE(log.contains("Windows cancel download requested=false"));
  const CommandAnswer cancelled = staging.get();
  ASSERT_EQ(cancelled.kind, CommandAnswer::Kind::Reject) << cancelled.json;
  EXPECT_EQ(testing::answer_value(cancelled)["code"], "cancelled");
  // Without the "io error" part seen after a pause: the transfer itself succeeded, and the staging
  // stopped at its own look at the flag afterwards.
  EXPECT_EQ(error_message(cancelled), "update engine error: download cancelled");
  // The complete file is already under its final name, which is why the next staging needs no
  // second request.
  EXPECT_EQ(fs::file_size(cache_file()), fs::file_size(source.package_file()));
  EXPECT_FALSE(states.downloads.windows_cancel_flag_raised());

  EXPECT_EQ(call("win_stage_update")["sha256"], digest);
  EXPECT_EQ(package_hits(source), 1u);
}

TEST_F(WinDownloadControl, LinksPlantedUnderTheCacheNamesAreNeverWrittenThrough) {
  // The links below need their folder to exist, and no staging has run yet to create it.
  ASSERT_TRUE(downloads_dir(source.package_url(), std::string(kReleaseMoniker) + ".msix"));
  const fs::path victims = source.home.root() / "victims";
  fs::create_directories(victims);
  std::ofstream(victims / "cache") << "keep";
  std::ofstream(victims / "part") << "keep";
  // One link under the final name and one under the part name, since the staging writes to both
  // places. Writing through either would change a file outside the cache.
  fs::create_symlink(victims / "cache", cache_file());
  fs::create_symlink(victims / "part", partial_file());

  EXPECT_EQ(call("win_stage_update")["sha256"], digest);
  EXPECT_FALSE(fs::is_symlink(cache_file()));
  EXPECT_EQ(last_range(), "");  // the planted partial file was not resumed
  EXPECT_EQ(testing::read_file(victims / "cache"), "keep");
  EXPECT_EQ(testing::read_file(victims / "part"), "keep");
}

// Another manager process holds the operation lock.
TEST_F(WinDownloadControl, AnotherProcessHoldingTheLockMakesEveryStagingCommandBusy) {
  // Fills the cache first, so that the refused discard below has a file it could have deleted.
  ASSERT_TRUE(call("win_stage_update")["installReady"]);
  testing::HolderProcess holder({"hold", states.state.operation_lock.lock_file_path().string(), "install"});
  ASSERT_TRUE(holder.started());
  // Blocks until the other process reports that it holds the lock; without this wait the commands
  // could run before it does. rfind with position 0 is a starts-with test.
  ASSERT_EQ(holder.read_line().rfind("held ", 0), 0u);
  const size_t requests = source.server.requests().size();

  const Json busy = call("win_auto_stage_update", {{"enabled", true}, {"allowMetered", false}});
  EXPECT_EQ(busy,
            Json::parse(R"({"enabled":true,"allowMetered":false,"attempted":false,"skipped":true,)"
                        R"("reason":"operation-busy","stage":null,"capabilities":null,"notes":)"
                        R"(["Automatic Windows pre-download was skipped because another operation is running."]})"));
  // Being switched off is answered before the lock is looked at, so the reason stays "disabled"
  // even while another process is busy.
  EXPECT_EQ(call("win_auto_stage_update", {{"enabled", false}, {"allowMetered", true}})["reason"], "disabled");
  for (const char* command : {"win_stage_update", "win_discard_download"}) {
    const CommandAnswer refused = answer(command);
    ASSERT_EQ(refused.kind, CommandAnswer::Kind::Reject) << command << ": " << refused.json;
    EXPECT_EQ(testing::answer_value(refused)["code"], "operation_busy") << command;
  }
  EXPECT_TRUE(fs::exists(cache_file()));  // the other process may be installing it
  EXPECT_EQ(source.server.requests().size(), requests);

  // The end of its input tells the holder to finish. Waiting for its exit makes sure the lock is
  // free before the discard is tried again.
  holder.close_stdin();
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_TRUE(call("win_discard_download").is_null());
  EXPECT_FALSE(fs::exists(cache_file()));
}

}  // namespace
}  // namespace morva
