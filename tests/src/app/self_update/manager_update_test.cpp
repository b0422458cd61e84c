/*
 * Runs the manager's self-update against a loopback web server: read a feed, compare versions,
 * download the package, verify its minisign signature, hand it to an installer and leave. The
 * fixture serves a signed 0.6.0 package to a manager at 0.5.3, and each test spoils or replaces
 * one part of that before calling the check or the install. Evidence is shared between the tests:
 * what the fake installer received, how often leaving was asked for, which paths the server saw
 * and what remains in the download folder. Routes, saved settings and flags have to be in place
 * before the command is called.
 */
#include "src/app/self_update/manager_update.hpp"

#include <atomic>

#include <gtest/gtest.h>

#include "src/app/store/settings_store.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/minisign_signer.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackRequest;
using testing::LoopbackResource;
using testing::LoopbackServer;
using testing::MinisignKeyPair;

constexpr const char* kFeedPath = "/manager/latest.json";
// The fixture sets no route for this path, so until a test adds one the second endpoint answers
// 404.
constexpr const char* kSecondFeedPath = "/releases/latest/download/latest.json";
// The last part of this path is also the file name expected at the hand-over.
constexpr const char* kPackagePath = "/download/morva-app-manager_0.6.0_x64-setup.exe";

// Records what it is handed; the package's bytes are read at hand-over.
class FakeInstaller : public ManagerInstaller {
 public:
  // Holds a copy of the bytes next to the path, so a test can compare the content without relying
  // on the file still being there after the install returns.
  struct HandOver {
    std::filesystem::path package;
    std::string bytes;
    std::string version;
  };
  std::vector<HandOver> handed;
  std::optional<std::string> failure;

  Expected<void, std::string> hand_over(const std::filesystem::path& package,
                                        const ManagerUpdateRelease& release) override {
    // Recorded before the failure is reported, so a refused hand-over still shows up in handed.
    handed.push_back({package, testing::read_file(package), release.version});
    if (failure) return std::unexpected(*failure);
    return {};
  }
};

// Builds a feed in the updater's JSON layout. With notes set to nullopt the key is left out
// altogether, which is the case that a check reports as a null body.
std::string feed(std::string_view version, const std::string& url, const std::string& signature,
                 std::optional<std::string> notes = "Fixes and improvements") {
  json::Json out = json::Json::object();
  out["version"] = version;
  if (notes) out["notes"] = *notes;
  out["pub_date"] = "2024-05-01T00:00:00Z";
  out["platforms"]["windows-x86_64"] = {{"url", url}, {"signature", signature}};
  // Both entries carry the same signature but different addresses. An x64 host that picked this
  // entry would ask for a path ending in ".exe.arm64", which has no route.
  out["platforms"]["windows-aarch64"] = {{"url", url + ".arm64"}, {"signature", signature}};
  return json::compact(out);
}

// Every test starts from a working update, so a failure comes from the one thing that test
// changed. The protected helpers replace a route or a saved setting; context() then gathers the
// rest.
class ManagerUpdateTest : public ::testing::Test {
 protected:
  ManagerUpdateTest() {
    // Proxy variables set on the machine that runs the tests could divert the loopback requests,
    // so every spelling is removed first.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      home.env().unset(name);
    installer = std::make_shared<FakeInstaller>();
    serve_package(package_bytes);
    // The signature has to cover exactly the bytes served above; tests that change one without the
    // other expect a refusal.
    serve_feed("0.6.0", key.sign_base64(package_bytes));
  }

  void serve_package(std::string bytes) { server.route(kPackagePath, LoopbackResource::bytes(std::move(bytes))); }
  void serve_feed(std::string_view version, const std::string& signature,
                  std::optional<std::string> notes = "Fixes and improvements") {
    server.route(kFeedPath, LoopbackResource::bytes(feed(version, server.http_url(kPackagePath), signature, notes)));
  }
  // Writes complete default settings with just the proxy fields changed. The commands pick the
  // choice up from the saved settings, since the context has no field for it.
  void set_proxy(ProxyMode mode, std::string url = "") {
    AppSettings settings = AppSettings::make_default();
    settings.proxy_mode = mode;
    settings.custom_proxy_url = std::move(url);
    ASSERT_TRUE(save_settings(settings));
  }

  // Builds a fresh context on each call, so a test may edit its copy freely. The callbacks capture
  // this fixture and must not be used after it is gone.
  ManagerUpdateContext context() {
    ManagerUpdateContext c;
    c.config.endpoints = {server.http_url(kFeedPath), server.http_url(kSecondFeedPath)};
    c.config.pubkey_base64 = key.public_key_setting();
    c.current_version = "0.5.3";
    // Small limits: a stalled transfer ends after about a second.
    const TransferLimits small{1s, 1s, 3s};
    c.limits = ManagerUpdateLimits{small, small};
    c.download_root = home.root() / "downloads";
    c.installer = installer;
    // Read at the moment of the call, not when the context is built, so a change made in the
    // middle of a download is noticed.
    c.operation_busy = [this] { return busy.load(); };
    c.leave = [this]() -> Expected<void, AppError> {
      // Counts requests to leave, including refused ones: the increment comes before the
      // leave_blocked check.
      ++leaves;
      if (leave_blocked) return std::unexpected(AppError::operation_busy("blocked"));
      return {};
    };
    return c;
  }

  Expected<void, AppError> install(std::string_view version = "0.6.0", std::string_view current = "0.5.3") {
    return manager_install_update(context(), version, current);
  }

  // Nothing of a refused package is left in the download folder.
  bool downloads_empty() const {
    const auto root = home.root() / "downloads";
    // A folder that was never created counts as empty, which covers installs refused before the
    // download.
    return !std::filesystem::exists(root) || std::filesystem::is_empty(root);
  }

  // Declared first because the server keeps its files below this directory. Key and package are
  // also ready by the time the constructor body signs and serves them.
  testing::IsolatedHome home;
  LoopbackServer server{home.root() / "loopback"};
  MinisignKeyPair key = MinisignKeyPair::generate();
  // 21 bytes of text and 100000 of filler, 100021 in all. That is long enough for the truncated
  // and stalled cases, which cut at 1000, to lose a real part of it.
  std::string package_bytes = std::string("MZ installer payload ") + std::string(100000, 'x');
  std::shared_ptr<FakeInstaller> installer;
  // Atomic because a route handler also sets it, while the command under test may be reading it.
  std::atomic<bool> busy = false;
  bool leave_blocked = false;
  int leaves = 0;
};

// Tests compare the code and message that the user interface receives, after the conversion from
// AppError.
CommandError frontend(const AppError& error) { return to_frontend_error(error); }

// ---- check ----

TEST_F(ManagerUpdateTest, CheckReportsANewerOfferOnly) {
  auto found = manager_check_update(context());
  ASSERT_TRUE(found) << found.error().message;
  // The result has two layers: the outer one says whether the check worked, the inner one whether
  // there is an offer. Being up to date is thus a success with nothing inside.
  ASSERT_TRUE(*found);
  EXPECT_EQ(json::compact(json::to_json(**found)),
            R"({"version":"0.6.0","currentVersion":"0.5.3","body":"Fixes and improvements"})");

  serve_feed("0.6.0", key.sign_base64(package_bytes), std::nullopt);
  EXPECT_EQ(json::compact(json::to_json(**manager_check_update(context()))),
            R"({"version":"0.6.0","currentVersion":"0.5.3","body":null})");

  // None of these is newer than 0.5.3: the same version, a lower one, a pre-release that ranks
  // before its release, and build metadata, which does not count in the comparison.
  for (const char* version : {"0.5.3", "0.5.2", "0.5.3-beta.1", "0.5.3+build.7"}) {
    serve_feed(version, key.sign_base64(package_bytes));
    auto none = manager_check_update(context());
    ASSERT_TRUE(none) << version << ": " << none.error().message;
    EXPECT_EQ(*none, std::nullopt) << version;
  }
  // A check reads the feed only; the package is fetched by an install.
  EXPECT_EQ(server.hits(kPackagePath), 0u);
  EXPECT_EQ(server.hits(kSecondFeedPath), 0u);  // the first endpoint answered every time
}

TEST_F(ManagerUpdateTest, CheckTriesTheEndpointsInOrder) {
  // The first endpoint fails in different ways; the second answers.
  const std::string second_feed = feed("0.7.0", server.http_url(kPackagePath), key.sign_base64(package_bytes));
  // Offers 0.7.0 where the fixture's feed offers 0.6.0, so the version found tells which endpoint
  // answered.
  server.route(kSecondFeedPath, LoopbackResource::bytes(second_feed));
  const LoopbackResource first_failures[] = {
      LoopbackResource::bytes("gone", 404),
      LoopbackResource::bytes("{not json"),
      LoopbackResource::bytes(R"({"version":"0.6.0"})"),  // no package for this host
      LoopbackResource::bytes(R"({"version":"six"})"),
  };
  for (const LoopbackResource& failure : first_failures) {
    server.route(kFeedPath, failure);
    auto found = manager_check_update(context());
    ASSERT_TRUE(found) << failure.body << ": " << found.error().message;
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "0.7.0");
  }
  const std::vector<LoopbackRequest> requests = server.requests();
  // Four failures with two requests each make eight. Even positions must be the first endpoint and
  // odd ones the second, so neither is skipped or asked twice.
  ASSERT_EQ(requests.size(), 8u);
  for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].path, i % 2 ? kSecondFeedPath : kFeedPath);
}

TEST_F(ManagerUpdateTest, CheckFailsWhenNoEndpointAnswers) {
  server.route(kFeedPath, LoopbackResource::bytes("down", 503));
  auto failed = manager_check_update(context());
  ASSERT_FALSE(failed);
  const CommandError error = frontend(failed.error());
  EXPECT_TRUE(error.message.starts_with("update engine error: check manager update: no update endpoint answered: "))
      << error.message;
  // Both endpoints are named, by host only.
  EXPECT_NE(error.message.find("503"), std::string::npos) << error.message;
  EXPECT_NE(error.message.find("404"), std::string::npos) << error.message;
  EXPECT_EQ(error.message.find("latest.json"), std::string::npos) << error.message;
}

TEST_F(ManagerUpdateTest, BuildFailuresAreEngineErrors) {
  struct Case {
    const char* name;
    // Damages one field of an otherwise working context, so the message can only be about that
    // field.
    std::function<void(ManagerUpdateContext&)> edit;
    const char* message;
  } cases[] = {
      {"no endpoint", [](ManagerUpdateContext& c) { c.config.endpoints.clear(); },
       "update engine error: build manager updater: no update endpoint is configured"},
      {"endpoint not a web address", [](ManagerUpdateContext& c) { c.config.endpoints = {"file:///etc/passwd"}; },
       "update engine error: build manager updater: invalid update endpoint `file:///etc/passwd`"},
      {"bad key", [](ManagerUpdateContext& c) { c.config.pubkey_base64 = "AAAA"; },
       "update engine error: build manager updater: invalid update public key: "},
  };
  for (const Case& c : cases) {
    ManagerUpdateContext ctx = context();
    c.edit(ctx);
    auto checked = manager_check_update(ctx);
    ASSERT_FALSE(checked) << c.name;
    // Compared as a prefix, because the bad-key message goes on with details after its colon.
    EXPECT_TRUE(frontend(checked.error()).message.starts_with(c.message)) << frontend(checked.error()).message;
    // The install has to reject the same configuration, and the empty request list below shows
    // that both commands do so before using the network.
    EXPECT_FALSE(manager_install_update(ctx, "0.6.0", "0.5.3")) << c.name;
  }
  EXPECT_TRUE(server.requests().empty());
}

// ---- install ----

TEST_F(ManagerUpdateTest, AGoodPackageReachesTheInstallerAndTheManagerLeaves) {
  // U+3000 is the ideographic space, so trimming has to handle more than ASCII blanks. The
  // expected versions are trimmed before they are compared with the feed.
  auto installed = install(" 0.6.0\u3000", "\t0.5.3 ");  // surrounding white space is trimmed
  ASSERT_TRUE(installed) << installed.error().message;
  ASSERT_EQ(installer->handed.size(), 1u);
  EXPECT_EQ(installer->handed[0].bytes, package_bytes);
  EXPECT_EQ(installer->handed[0].version, "0.6.0");
  EXPECT_EQ(installer->handed[0].package.filename(), "morva-app-manager_0.6.0_x64-setup.exe");
  EXPECT_EQ(leaves, 1);
}

TEST_F(ManagerUpdateTest, TheOlderUnhashedSignatureFormIsAccepted) {
  // Minisign knows two forms: the current one signs a BLAKE2b hash of the file, the legacy one
  // signs the file itself. Both have to verify with the same public key.
  serve_feed("0.6.0", key.sign_base64(package_bytes, MinisignKeyPair::Form::Legacy));
  ASSERT_TRUE(install());
  EXPECT_EQ(installer->handed.size(), 1u);
}

TEST_F(ManagerUpdateTest, ABadSignatureNeverReachesTheInstaller) {
  const MinisignKeyPair other = MinisignKeyPair::generate();
  MinisignKeyPair impostor = other;
  // With the key id copied, a comparison of ids passes, and only the signature check itself can
  // tell this key from the real one.
  impostor.key_id = key.key_id;
  // The first two rows alter the package under a good signature; the others keep the package and
  // give it a signature that does not fit.
  struct Case {
    const char* name;
    std::string served;
    std::string signature;
  } cases[] = {
      {"tampered package", package_bytes + "!", key.sign_base64(package_bytes)},
      {"truncated package", package_bytes.substr(1000), key.sign_base64(package_bytes)},
      {"signed by another key", package_bytes, other.sign_base64(package_bytes)},
      {"another key with our key id", package_bytes, impostor.sign_base64(package_bytes)},
      {"signature of other data", package_bytes, key.sign_base64("something else")},
      {"signature not readable", package_bytes, "bm90IGEgc2lnbmF0dXJl"},
  };
  for (const Case& c : cases) {
    serve_package(c.served);
    serve_feed("0.6.0", c.signature);
    auto refused = install();
    ASSERT_FALSE(refused) << c.name;
    const CommandError error = frontend(refused.error());
    EXPECT_EQ(error.code, "signature") << c.name << ": " << error.message;
    EXPECT_TRUE(error.message.starts_with("update engine error: install manager update: signature verification failed"))
        << error.message;
    // Nothing is reset between rows, so a single package slipping through would fail this check
    // for its own row and the ones after it.
    EXPECT_TRUE(installer->handed.empty()) << c.name;
    EXPECT_EQ(leaves, 0);
    EXPECT_TRUE(downloads_empty()) << c.name;
  }
}

TEST_F(ManagerUpdateTest, InstallsOnlyTheUpdateTheUserWasShown) {
  struct Case {
    const char* version;
    const char* current;
  } stale[] = {{"v0.6.0", "0.5.3"}, {"0.6.1", "0.5.3"}, {"0.6.0", "0.5.2"}, {"0.6", "0.5.3"}};
  for (const Case& c : stale) {
    auto refused = install(c.version, c.current);
    ASSERT_FALSE(refused);
    const CommandError error = frontend(refused.error());
    EXPECT_EQ(error.code, "stale_expectation");
    EXPECT_EQ(error.message, kManagerUpdateChanged);
  }
  // The feed has to be read to notice a mismatch, but the package is not downloaded for it.
  EXPECT_EQ(server.hits(kPackagePath), 0u);

  // The feed withdrew the update.
  serve_feed("0.5.3", key.sign_base64(package_bytes));
  auto none = install();
  ASSERT_FALSE(none);
  // An offer that has disappeared is reported apart from one that has changed: engine_error here,
  // stale_expectation above.
  EXPECT_EQ(frontend(none.error()).code, "engine_error");
  EXPECT_EQ(frontend(none.error()).message, "update engine error: No manager update is available.");
  EXPECT_TRUE(installer->handed.empty());
}

TEST_F(ManagerUpdateTest, RefusesWhileAnOperationIsBusy) {
  busy = true;
  auto refused = install();
  ASSERT_FALSE(refused);
  EXPECT_EQ(frontend(refused.error()).code, "operation_busy");
  EXPECT_EQ(frontend(refused.error()).message, kManagerUpdateBusy);
  EXPECT_TRUE(server.requests().empty());  // refused before any network access
  // The check is not an install: it still answers.
  EXPECT_TRUE(manager_check_update(context()));
}

TEST_F(ManagerUpdateTest, ChecksAgainRightBeforeTheHandOver) {
  // An operation begins while the package downloads.
  server.route(kPackagePath, [this](const LoopbackRequest&) {
    // Set while the package request is being answered, so the test at the start of the install has
    // already passed and only a second look can refuse.
    busy = true;
    return LoopbackResource::bytes(package_bytes);
  });
  auto refused = install();
  ASSERT_FALSE(refused);
  EXPECT_EQ(frontend(refused.error()).code, "operation_busy");
  EXPECT_TRUE(installer->handed.empty());
  EXPECT_EQ(leaves, 0);
  // The package was fully downloaded by then, so the refusal also has to remove it.
  EXPECT_TRUE(downloads_empty());
}

TEST_F(ManagerUpdateTest, LeavesOnlyAfterASuccessfulHandOver) {
  installer->failure = "the installer could not be started";
  auto failed = install();
  ASSERT_FALSE(failed);
  EXPECT_EQ(frontend(failed.error()).message,
            "update engine error: install manager update: the installer could not be started");
  EXPECT_EQ(leaves, 0);

  // A quit policy that blocks keeps the manager open and says why.
  installer->failure.reset();
  leave_blocked = true;
  auto blocked = install();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(frontend(blocked.error()).code, "operation_busy");
  // One in total: the failed hand-over did not ask to leave, and the blocked attempt asked once.
  EXPECT_EQ(leaves, 1);

  ManagerUpdateContext unwired = context();
  unwired.installer.reset();
  // A context without an installer gives an Internal error, not an engine error, since the fault
  // lies in how the manager was put together and not in the update.
  EXPECT_EQ(manager_install_update(unwired, "0.6.0", "0.5.3").error().kind, AppError::Kind::Internal);
}

// ---- time limits ----

TEST_F(ManagerUpdateTest, AStalledFeedEndsWithinItsLimitsAndTheNextEndpointIsTried) {
  const LoopbackResource silent = LoopbackResource::silence();
  LoopbackResource stalled =
      LoopbackResource::bytes(feed("0.6.0", server.http_url(kPackagePath), key.sign_base64(package_bytes)));
  // Stops after ten bytes of the body. Together with the silent resource this covers a server that
  // never answers and one that begins and then hangs.
  stalled.stall_after = 10;
  server.route(kSecondFeedPath,
               LoopbackResource::bytes(feed("0.7.0", server.http_url(kPackagePath), key.sign_base64(package_bytes))));

  for (const LoopbackResource& first : {silent, stalled}) {
    server.route(kFeedPath, first);
    auto found = manager_check_update(context());
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ((*found)->version, "0.7.0");
  }

  // Both stall: the command still answers, with a time-out.
  server.route(kSecondFeedPath, silent);
  const auto started = std::chrono::steady_clock::now();
  auto failed = manager_check_update(context());
  ASSERT_FALSE(failed);
  // The time-out code has to survive the gathering of both endpoints' errors into one.
  EXPECT_EQ(frontend(failed.error()).code, "timeout") << frontend(failed.error()).message;
  // Far below what the watchdog or a missing limit would take.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST_F(ManagerUpdateTest, AStalledPackageDownloadEndsWithinItsLimits) {
  LoopbackResource stalled = LoopbackResource::bytes(package_bytes);
  // 1000 of 100021 bytes arrive, so a partial file is under way when the limit strikes, and the
  // empty folder below shows that it was removed.
  stalled.stall_after = 1000;
  server.route(kPackagePath, stalled);
  auto failed = install();
  ASSERT_FALSE(failed);
  const CommandError error = frontend(failed.error());
  EXPECT_EQ(error.code, "timeout") << error.message;
  // Only the start is compared, because the port after the colon differs from run to run.
  EXPECT_TRUE(error.message.starts_with("update engine error: install manager update: download http://127.0.0.1:"))
      << error.message;
  EXPECT_TRUE(installer->handed.empty());
  EXPECT_TRUE(downloads_empty());
}

// ---- redirects ----

// A redirect may lead to https only: the feed and the package are never
// fetched over plain http after a hop, wherever the hop starts.
TEST_F(ManagerUpdateTest, RedirectsLeadToHttpsOnly) {
  // Must stay in scope to the end of the test, as the https requests below depend on this curl
  // configuration.
  testing::CurlTestConfig trust(server, home.root() / "curl");
  server.route("/to-https/latest.json", LoopbackResource::redirect(server.https_url(kFeedPath)));
  server.route("/to-http/latest.json", LoopbackResource::redirect(server.http_url(kFeedPath)));
  // Crosses the scheme of the first request with the scheme of the redirect target. The expected
  // answer follows the target alone: https answers, http does not.
  const struct {
    std::string endpoint;
    bool answers;
  } cases[] = {
      {server.https_url("/to-https/latest.json"), true},
      {server.http_url("/to-https/latest.json"), true},
      {server.https_url("/to-http/latest.json"), false},
      {server.http_url("/to-http/latest.json"), false},
  };
  for (const auto& c : cases) {
    ManagerUpdateContext check = context();
    check.config.endpoints = {c.endpoint};
    auto found = manager_check_update(check);
    EXPECT_EQ(found.has_value(), c.answers) << c.endpoint;
    if (c.answers && found) {
      EXPECT_TRUE(found->has_value()) << c.endpoint;
    } else if (!c.answers && !found) {
      // Exit code 1 is curl's "unsupported protocol", which it also gives for a redirect to a
      // protocol that is not allowed. The check tells this refusal from a failed connection or a
      // bad certificate.
      EXPECT_NE(found.error().message.find("curl exit=1)"), std::string::npos) << found.error().message;
    }
  }

  // The package behind a redirect to plain http never reaches the installer.
  server.route("/download/to-http.exe", LoopbackResource::redirect(server.http_url(kPackagePath)));
  // Feed and package address both start on https here, so the only plain http step is the
  // package's redirect.
  server.route(kFeedPath, LoopbackResource::bytes(feed("0.6.0", server.https_url("/download/to-http.exe"),
                                                       key.sign_base64(package_bytes))));
  ManagerUpdateContext secure = context();
  secure.config.endpoints = {server.https_url(kFeedPath)};
  auto refused = manager_install_update(secure, "0.6.0", "0.5.3");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("curl exit=1)"), std::string::npos) << refused.error().message;
  EXPECT_TRUE(installer->handed.empty());
  // The redirect is not followed at all; the package is not fetched first and thrown away later.
  EXPECT_EQ(server.hits(kPackagePath), 0u);
  EXPECT_EQ(leaves, 0);
  EXPECT_TRUE(downloads_empty());
}

// ---- proxies ----

TEST_F(ManagerUpdateTest, ProxyChoiceFromTheSettings) {
  // A proxy that answers the feed itself, so that its use is visible.
  LoopbackServer proxy{home.root() / "proxy"};
  proxy.route(kFeedPath,
              LoopbackResource::bytes(feed("0.9.0", server.http_url(kPackagePath), key.sign_base64(package_bytes))));
  // Set again on purpose, after the fixture removed it, and left in place for the direct case,
  // which has to ignore it.
  home.env().set("http_proxy", proxy.http_url(""));

  // "system": the environment's proxy is used.
  set_proxy(ProxyMode::System);
  EXPECT_EQ((*manager_check_update(context()))->version, "0.9.0");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A client sends a proxy the full address in the request line and not just the path, so this
  // shows that the request was really made through a proxy.
  EXPECT_EQ(proxy.requests()[0].target, server.http_url(kFeedPath));

  // "direct": no proxy, whatever the environment says.
  set_proxy(ProxyMode::Direct);
  EXPECT_EQ((*manager_check_update(context()))->version, "0.6.0");
  EXPECT_EQ(proxy.requests().size(), 1u);

  // "custom": the settings' proxy.
  home.env().unset("http_proxy");
  set_proxy(ProxyMode::Custom, proxy.http_url(""));
  EXPECT_EQ((*manager_check_update(context()))->version, "0.9.0");
  EXPECT_EQ(proxy.requests().size(), 2u);
}

TEST_F(ManagerUpdateTest, ARefusedCustomProxyStopsBothCommandsBeforeTheNetwork) {
  // An ftp address is not accepted as a proxy. The commands have to fail here and not fall back to
  // a direct connection.
  set_proxy(ProxyMode::Custom, "ftp://proxy.example:21");
  auto checked = manager_check_update(context());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().kind, AppError::Kind::Engine);
  const std::string guard_error = checked.error().message;
  auto installed = install();
  ASSERT_FALSE(installed);
  // Both commands must report the very same message, so the proxy is refused in the same way
  // whichever is called first.
  EXPECT_EQ(installed.error().message, guard_error);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ManagerUpdateTest, BuilderFollowsTheProxyMode) {
  set_proxy(ProxyMode::Direct);
  EXPECT_EQ(manager_updater_builder(context())->proxy_mode(), ManagerUpdaterBuilder::Proxy::Off);
  // The socks5h scheme leaves host names to the proxy to resolve, so the address must reach the
  // builder unchanged. Only the builder is inspected; nothing is sent.
  set_proxy(ProxyMode::Custom, "socks5h://127.0.0.1:1080");
  auto custom = manager_updater_builder(context());
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->proxy_mode(), ManagerUpdaterBuilder::Proxy::Url);
  EXPECT_EQ(custom->proxy_url(), "socks5h://127.0.0.1:1080");
  set_proxy(ProxyMode::System);
  EXPECT_EQ(manager_updater_builder(context())->proxy_mode(), ManagerUpdaterBuilder::Proxy::Default);
}

// ---- versions ----

TEST(ManagerUpdateVersions, SemanticVersionPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    // Negative, zero or positive as a ranks before, with or after b; empty if a version is not
    // strict semver. Numeric parts compare as numbers, so beta.2 comes before beta.11, and a
    // numeric part ranks below a word, so alpha.1 comes before alpha.beta. A leading "v", a
    // missing part, a leading zero or an empty suffix makes a version invalid.
    std::optional<int> order;
  } cases[] = {
      {"0.5.3", "0.5.3", 0},
      {"0.5.4", "0.5.3", 1},
      {"0.10.0", "0.9.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"1.0.0+build.1", "1.0.0+build.2", 0},
      {"v1.0.0", "1.0.0", std::nullopt},
      {"1.0", "1.0.0", std::nullopt},
      {"01.0.0", "1.0.0", std::nullopt},
      {"1.0.0-", "1.0.0", std::nullopt},
      {"1.0.0-01", "1.0.0", std::nullopt},
      {"1.0.0+", "1.0.0", std::nullopt},
      {"", "1.0.0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_semver(c.a, c.b), c.order) << c.a << " vs " << c.b;
  // These names have to equal the platform keys in the feed, as the feed helper above writes them.
  EXPECT_EQ(manager_update_target(HostArch::X64), "windows-x86_64");
  EXPECT_EQ(manager_update_target(HostArch::Arm64), "windows-aarch64");
}

}  // namespace
}  // namespace morva
