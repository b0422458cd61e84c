/*
 * Runs install_msix_with_portable_fallback from a staged release to its result, with scripted
 * PowerShell answers in place of Windows deployment calls. A test publishes and stages a package,
 * sets the answers the install will meet, then installs and checks the route taken, the persisted
 * updater switch, the policy and install journals, the provenance record and the order of reports.
 * The answers and the launch log belong to the fixture and last for the whole test, while the list
 * of reports starts anew with each install. Some tests go on to run the policy journal recovery
 * themselves, as the next start would.
 */
#include "src/app/win/msix_install.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include "engines/win/sys.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/store/user_env.hpp"
#include "src/app/win/engine_install_probe.hpp"
#include "src/app/win/msix_policy_tx.hpp"
#include "src/app/win/stage.hpp"
#include "tests/support/engine_downloads.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/release_source.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Json;
using morva_win_engine::InstalledWindowsMorva;
using morva_win_engine::testing::PackageFixture;
using testing::read_file;
using testing::write_file;

constexpr const char* kMoniker = testing::kReleaseMoniker;

// The body is encoded twice: it becomes compact JSON text inside the "stdout" string, as a script
// would print it. So {"active": false} turns into {"stdout": "{\"active\":false}"}. Answers that
// are plain text, such as "no-package", are built without this helper.
Json out(const Json& body) { return Json{{"stdout", json::compact(body)}}; }

// One flag keeps the dependent fields consistent: with false the message carries the HRESULT,
// "fallbackRecommended" is true and "rawError" is "0x80073CF3"; with true they are the success
// text, false and null. The installed copy is separate, so deploy_answer(true) alone reports a
// success that names no copy.
Json deploy_answer(bool success, const std::optional<fs::path>& installed = std::nullopt) {
  // Starts as JSON null so that the "installed" key is present in the answer even when no path was
  // given.
  Json installed_json = nullptr;
  if (installed)
    installed_json = {{"path", installed->string()},
                      {"version", "1.4.2.0"},
                      {"arch", "x64"},
                      {"source", "msix"},
                      {"packageFamilyName", "Tavren.Morva_m7r2kq0vx9h3t"}};
  return out({{"success", success},
              {"message", success ? "Add-AppxPackage succeeded" : "Deployment failed with HRESULT: 0x80073CF3"},
              {"fallbackRecommended", !success},
              {"rawError", success ? Json(nullptr) : Json("0x80073CF3")},
              {"installed", installed_json}});
}

// Registration, status and AUMID are good in both cases and no dependency is missing. An unhealthy
// answer therefore differs in its activation fields alone, and a test using it shows that failed
// activation is enough to reject the package.
Json health_answer(bool healthy) {
  return out({{"packageRegistered", true},
              {"statusOk", true},
              {"status", "Ok"},
              {"aumidResolved", true},
              {"missingDependencies", ""},
              {"activationOk", healthy},
              {"failureKind", healthy ? "" : "activation-failed"},
              {"activationDetail", ""}});
}

// Members are built in the order they are declared, and several initializers read earlier ones:
// the paths need source.home and the host needs the probe. Keep source and probe above them when
// adding or moving fields.
class MsixInstall : public ::testing::Test {
 protected:
  testing::ReleaseSource source;
  EngineInstallProbe probe;
  testing::EngineDownloads engine;
  fs::path log = source.home.root() / "launches.jsonl";
  fs::path msix_folder = source.home.root() / "WindowsApps" / "Tavren.Morva";
  FakeClock wait{{.sleep_yield = 1ms}};
  // The lambda reads launches_before, which is declared further down, so it depends on that count
  // being current whenever this clock is used. Code that launches an app through this clock takes
  // the baseline first, as install() does.
  FakeClock watch{{.pass_step = 1s, .hold = [this] { return holding(); }}};
  WinInstallHost host = windows_install_host(probe);
  WindowsUpdateRequest request;
  size_t launches_before = 0;

  // What the flow reported, in order, and whether the install root existed then.
  std::vector<std::string> reports;
  // Phases and evidence go into the same list, so a test can check their order relative to each
  // other and not just within each kind.
  PhaseReporter phase = [this](OperationPhase p) { note(std::string(to_string(p))); };
  EvidenceReporter evidence = [this](OperationEvidence e) { note(std::string(to_string(e))); };

  // The default machine has no MSIX installed or registered, no conflicting deployment, and a
  // package removal that succeeds with the note "gone". A test changes a part of this by answering
  // the same script name again. There is no default for "msix-deploy" here, so tests that reach a
  // deployment give their own.
  MsixInstall() {
    // Launches are logged under the test's own home, and the updater variable is cleared so that a
    // value already set on the machine cannot decide what the tests see.
    source.home.env().set("MORVA_APP_STANDIN_LOG", log.string()).unset("MORVA_SPARKLE_ENABLED");
    // The flow's waits and the portable step share one clock, while the launch watch has its own.
    // Only the latter is tied to holding().
    host.wait_clock = &wait;
    host.portable.clock = &wait;
    host.portable.watch = &watch;
    request.endpoints = source_endpoints(source.base());
    request.install_root = source.install_root.string();
    source.powershell.answer("installed-msix-query", Json{{"stdout", ""}})
        .answer("msix-conflict-probe", out({{"active", false}, {"message", "No conflicting deployment"}}))
        .answer("msix-install-folder", Json{{"stdout", "no-package"}})
        .answer("msix-remove", out({{"success", true}, {"message", "removed"}, {"notes", {"gone"}}}))
        .answer("registered-package-full-name", Json{{"stdout", "null"}});
  }
  // The body of a destructor runs before the members are destroyed, so the log naming the started
  // processes, and the home it lies in, are still there when those processes are ended.
  ~MsixInstall() override { morva_win_engine::testing::kill_running_standins(log); }

  // The folder is looked at when the report arrives, not when the test checks it. That makes the
  // suffix a probe of the swap: "MutationStarted" without "@root" over an existing copy means the
  // old folder had been moved away and the new one was not yet in place.
  void note(std::string what) { reports.push_back(what + (fs::exists(source.install_root) ? "@root" : "")); }
  // True until the log has more launches than the baseline. Counting, rather than asking whether
  // the log is empty, keeps earlier launches from ending the hold: with one launch already logged
  // and a baseline of 1, it ends at the second.
  bool holding() const {
    const auto all = morva_win_engine::testing::standin_launches(log);
    return all.size() <= launches_before;
  }

  // Staging reads the request and the scripted answers as they are now, and the route is fixed in
  // its result. Changes meant to influence the plan have to come before this call.
  WinStageResult stage(const PackageFixture& fixture = {}) {
    source.publish_package(fixture);
    return MUST(stage_windows_update(request, probe, engine.downloads, ignore_stage_progress));
  }
  // Each call clears the reports and takes a new launch baseline, so a second install in the same
  // test is judged by itself. The received scripts are not cleared.
  Expected<WinPerformResult, AppError> install(WinStageResult staged,
                                               std::optional<InstalledWindowsMorva> previous = std::nullopt,
                                               std::optional<SelfUpdatePolicyTransition> policy = std::nullopt,
                                               PreDeploymentHook hook = nullptr) {
    reports.clear();
    launches_before = morva_win_engine::testing::standin_launches(log).size();
    InstallContext context(engine.downloads);
    context.host = &host;
    context.report_phase = phase;
    context.report_evidence = evidence;
    context.request = request;
    // The stage was taken by value, so this move empties the local copy; a caller can install the
    // same staged result twice.
    context.stage = std::move(staged);
    context.previous = std::move(previous);
    context.policy = policy;
    context.hook = hook;
    return install_msix_with_portable_fallback(context);
  }
  // Reads the user's persisted variable, not the environment of this process. An empty optional
  // means the variable is not set, which is different from it being set to "false".
  std::optional<std::string> switch_value() const {
    return platform::persistent_user_environment_variable(*user_environment_store(), kMorvaSparkleEnv);
  }
  // Only names whose last suffix is ".json" count. The ".json.bak" copy that a finished install
  // journal leaves has the extension ".bak" and is rightly ignored.
  bool journals_left() const {
    for (const char* dir : {"install-transactions", "msix-policy-transactions"}) {
      // The error code form makes a folder that does not exist yet read as an empty one instead of
      // throwing.
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(source.home.data_dir() / dir, ec))
        if (e.path().extension() == ".json") return true;
    }
    return false;
  }
  std::vector<std::string> scripts() const {
    std::vector<std::string> names;
    for (const auto& r : source.powershell.received()) names.push_back(r.script);
    return names;
  }
  // Looks through what was received since the test began, staging and earlier installs included,
  // so a negative check covers the whole test up to that point.
  bool ran(const std::string& script) const {
    const auto all = scripts();
    return std::find(all.begin(), all.end(), script) != all.end();
  }
  // Puts a copy on disk and makes the query name its folder, so the reported path leads to real
  // files. Call it before asking the probe for the previous install.
  void register_msix() {
    morva_win_engine::testing::PortableFixture older;
    older.app_version = "1.3.0";
    morva_win_engine::testing::write_portable_install(msix_folder, older);
    source.powershell.answer("installed-msix-query",
                             out({{"path", msix_folder.string()}, {"version", "1.4.0.0"}, {"source", "msix"}}));
  }
};

// Installs one staged result twice: first into an empty root, then over the copy that made. The
// two runs ask for opposite policies, so both directions of the switch are covered.
TEST_F(MsixInstall, APlannedPortableInstallJournalsItsSwapFreshAndInPlace) {
  // The machine allows no sideloading: the plan routes to the portable build.
  Json blocked = testing::capability_answer();
  blocked["addAppxPackage"] = false;
  source.powershell.answer("capability-probe", Json{{"stdout", blocked.dump()}});
  // The capability answer has to be in place by now, because the route is chosen while staging.
  const WinStageResult staged = stage();
  ASSERT_EQ(staged.route, "portable-fallback");

  // The hook runs once the journal exists and before the switch or any folder changes.
  std::optional<bool> journal_at_hook;
  // The result is an optional so that a hook that was not called (empty) can be told from one that
  // ran and found the wrong state (false). The comparison with true further down fails for both.
  const auto hook = [&]() -> Expected<void, AppError> {
    journal_at_hook = journals_left() && !switch_value();
    return {};
  };
  const auto fresh = install(staged, std::nullopt, SelfUpdatePolicyTransition{false, true}, hook);
  ASSERT_TRUE(fresh) << fresh.error().to_string();
  EXPECT_EQ(fresh->action, WinInstallRoute::PortableFallback);
  EXPECT_TRUE(fresh->fallback_attempted);
  EXPECT_EQ(fresh->message, "Portable Morva install completed.");
  ASSERT_TRUE(fresh->installed);
  EXPECT_EQ(fresh->installed->path, source.install_root.string());
  EXPECT_EQ(fresh->outcome.provenance.state, "ok");
  EXPECT_EQ(journal_at_hook, true);
  // Committing comes before the first change; the first change is the payload moved in.
  EXPECT_EQ(reports, (std::vector<std::string>{"committing", "committing", "MutationStarted@root", "finishing@root"}));
  EXPECT_FALSE(journals_left());
  EXPECT_EQ(switch_value(), "false");
  EXPECT_TRUE(current_settings().disable_morva_self_updates);
  ASSERT_EQ(current_provenance().managed.size(), 1u);
  EXPECT_EQ(current_provenance().managed[0].source, "manager-installed-portable");

  // Over the portable copy, in its own folder whatever the request says.
  const fs::path elsewhere = request.install_root;
  request.install_root = (source.home.root() / "Other").string();
  const auto again = install(staged, fresh->installed, SelfUpdatePolicyTransition{true, false});
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(again->installed->path, elsewhere.string());
  EXPECT_FALSE(fs::exists(request.install_root));
  // Over an existing copy the first change is moving it aside.
  EXPECT_EQ(reports,
            (std::vector<std::string>{"committing@root", "committing@root", "MutationStarted", "finishing@root"}));
  // Allowing updates again removes the variable rather than writing "true", so the user's
  // environment ends as it was before the first install.
  EXPECT_EQ(switch_value(), std::nullopt);
  EXPECT_FALSE(journals_left());
  // These two checks speak for both installs, since the list of received scripts is kept across
  // them.
  EXPECT_FALSE(ran("msix-deploy"));
  EXPECT_FALSE(ran("msix-remove"));
}

// The stage keeps its "msix-sideload" route; the request's mode overrides it at install time.
// Neither the framework precheck nor the deployment runs, and the action is the plain fallback,
// not one of those that follow an MSIX failure.
TEST_F(MsixInstall, ThePortableModeSkipsTheSideloadThePlanStillNames) {
  request.install_mode = "portable";
  const WinStageResult staged = stage();
  ASSERT_EQ(staged.route, "msix-sideload");
  const auto result = install(staged);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->action, WinInstallRoute::PortableFallback);
  EXPECT_EQ(result->installed->path, source.install_root.string());
  EXPECT_EQ(current_provenance().managed.at(0).source, "manager-installed-portable");
  EXPECT_FALSE(ran("msix-dependency-precheck"));
  EXPECT_FALSE(ran("msix-deploy"));
}

// The copy the health check leaves running, because the old one ran, is the
// user's app from then on: it starts as a plain launch would, with the
// language proxy's PAC address and the updater the request keeps off.
TEST_F(MsixInstall, ACopyThatRanBeforeRunsOnAsAPlainLaunchStartsIt) {
  // The port given here, 19443, has to come back in the PAC address among the launch arguments
  // checked at the end.
  morva_win_engine::I18nProxy proxy([] { return morva_win_engine::I18nProxyState{true, 19443}; });
  host.language_proxy = &proxy;
  request.install_mode = "portable";
  request.disable_self_updates = true;
  morva_win_engine::testing::PortableFixture older;
  older.app_version = "1.3.0";
  morva_win_engine::testing::write_portable_install(source.install_root, older);
  const auto previous = probe.detect_windows_install(source.install_root.string());
  ASSERT_TRUE(previous);
  // The launch below uses the watch clock outside install(), so the baseline its hold compares
  // with is taken by hand.
  launches_before = morva_win_engine::testing::standin_launches(log).size();
  // Starts the old copy, which gives the install a running app to replace and a reason to leave
  // the new one running.
  ASSERT_TRUE(morva_win_engine::launch_morva_app(*previous, {}, platform::system_app_activator(), watch));
  const WinStageResult staged = stage();

  const auto result = install(staged, previous);
  ASSERT_TRUE(result) << result.error().to_string();
  ASSERT_TRUE(result->portable);
  EXPECT_TRUE(result->portable->relaunched);
  const auto launches = morva_win_engine::testing::standin_launches(log);
  // One launch is the test's own start of the old copy, the other the install's start of the new
  // one. The health check's launch is the one that stays, so a further start for the user would
  // make three. The size is asserted because the next lines index into the list.
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[1]["args"], Json::array({"--lang=zh-CN", "--proxy-pac-url=http://127.0.0.1:19443/proxy.pac"}));
  EXPECT_EQ(launches[1]["env"].value("MORVA_SPARKLE_ENABLED", ""), "false");
}

// The manifest declares a framework and the precheck reports that same name as missing. The
// install then gives up the sideload before trying it, under an action of its own that keeps this
// case apart from a deployment that was tried and refused.
TEST_F(MsixInstall, MissingFrameworksGoStraightToThePortableBuild) {
  const std::string vclibs =
      R"(<PackageDependency Name="Microsoft.VCLibs.140.00.UWPDesktop" MinVersion="14.0.30704.0" )"
      R"(Publisher="CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond, S=Washington, C=US" />)";
  PackageFixture fixture;
  fixture.identity_version = testing::kReleaseVersion;
  fixture.dependencies = vclibs;
  const WinStageResult staged = stage(fixture);
  source.powershell.answer("msix-dependency-precheck", out({{"missing", "Microsoft.VCLibs.140.00.UWPDesktop"}}));
  const auto result = install(staged);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->action, WinInstallRoute::PortableFallbackMissingFramework);
  EXPECT_NE(result->notes.back().find("Skipped MSIX sideload before attempting it: required framework packages "
                                      "are not installed: Microsoft.VCLibs.140.00.UWPDesktop."),
            std::string::npos);
  EXPECT_FALSE(ran("msix-deploy"));
  EXPECT_TRUE(result->installed);
}

// The old MSIX has to outlive the refused deployment: it is removed once the portable copy has
// passed its health check, so a failure before that point leaves the user with the app they had.
TEST_F(MsixInstall, ARefusedSideloadEndsPortableWithTheOldMsixRemoved) {
  register_msix();
  // Taken after register_msix(), as the probe finds the package through the query answer set
  // there.
  const auto previous = probe.find_installed_msix(request.install_root);
  const WinStageResult staged = stage();
  source.powershell.answer("msix-deploy", deploy_answer(false));
  const auto result = install(staged, previous, SelfUpdatePolicyTransition{false, true});
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->action, WinInstallRoute::PortableFallbackAfterMsixFailure);
  ASSERT_TRUE(result->sideload);
  EXPECT_FALSE(result->sideload->success);
  EXPECT_EQ(result->outcome.cleanup, ancillary_step_ok("superseded MSIX package removed after portable health check"));
  const auto& notes = result->notes;
  EXPECT_NE(std::find(notes.begin(), notes.end(),
                      "MSIX sideload failed without elevation or policy changes: Deployment failed with HRESULT: "
                      "0x80073CF3"),
            notes.end());
  // "gone" is the note in the fixture's "msix-remove" answer. Finding it shows that the removal
  // ran and that its notes reach the result.
  EXPECT_NE(std::find(notes.begin(), notes.end(), "gone"), notes.end());
  // Nothing of the requested package got registered: the policy went back,
  // and the portable install applied it again.
  EXPECT_EQ(switch_value(), "false");
  EXPECT_FALSE(journals_left());
  // The deployment came after the policy journal, and committing was reported before it.
  EXPECT_EQ(reports.front(), "committing");
  EXPECT_EQ(reports.at(1), "committing");
  EXPECT_EQ(reports.at(2), "OutcomeAmbiguous");
}

TEST_F(MsixInstall, AHealthySideloadIsRecordedAndCommitsThePolicy) {
  // The deployment is just an answer, so the files of the copy it names are written beforehand.
  morva_win_engine::testing::write_portable_install(msix_folder);
  const WinStageResult staged = stage();
  source.powershell.answer("msix-deploy", deploy_answer(true, msix_folder))
      .answer("msix-health-check", health_answer(true));
  const auto result = install(staged, std::nullopt, SelfUpdatePolicyTransition{false, true});
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->action, WinInstallRoute::MsixSideload);
  EXPECT_EQ(result->message, "Add-AppxPackage succeeded");
  EXPECT_FALSE(result->fallback_attempted);
  // The optional is tested first, so a result without a health report fails the check instead of
  // being dereferenced.
  EXPECT_TRUE(result->msix_health && result->msix_health->healthy);
  EXPECT_EQ(result->installed->path, msix_folder.string());
  EXPECT_EQ(current_provenance().managed.at(0).source, "manager-installed-msix");
  EXPECT_EQ(switch_value(), "false");
  EXPECT_FALSE(journals_left());
  // A healthy package ends the flow; no portable copy is put beside it.
  EXPECT_FALSE(fs::exists(source.install_root));
}

// The deployment itself succeeds here and activation fails afterwards. No previous install is
// passed in, so the removal checked below concerns the package that was just deployed.
TEST_F(MsixInstall, AnUnhealthySideloadIsClosedAndReplacedByThePortableBuild) {
  const WinStageResult staged = stage();
  source.powershell.answer("msix-deploy", deploy_answer(true, msix_folder))
      .answer("msix-health-check", health_answer(false));
  const auto result = install(staged);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->action, WinInstallRoute::PortableFallbackAfterMsixUnhealthy);
  EXPECT_TRUE(result->msix_health && !result->msix_health->healthy);
  EXPECT_NE(std::find_if(result->notes.begin(), result->notes.end(),
                         [](const std::string& n) {
                           // Only the fixed start of the note is compared, up to the bracket where
                           // the details of the failure begin.
                           return n.starts_with("MSIX installed but failed its post-install health check (");
                         }),
            result->notes.end());
  EXPECT_TRUE(ran("msix-remove"));
  EXPECT_EQ(result->installed->path, source.install_root.string());
}

TEST_F(MsixInstall, AFailedHookDeploysNothing) {
  const WinStageResult staged = stage();
  // The deployment would succeed if it were reached, so its absence below is due to the hook
  // alone.
  source.powershell.answer("msix-deploy", deploy_answer(true));
  const auto result = install(staged, std::nullopt, SelfUpdatePolicyTransition{false, true},
                              []() -> Expected<void, AppError> { return std::unexpected(AppError::internal("nope")); });
  ASSERT_FALSE(result);
  // The hook's own text, "nope", comes last, after the step that failed, so the user can see both
  // what was being done and why it stopped.
  EXPECT_EQ(result.error().to_string(),
            "update engine error: io error: persist historical self-update policy before MSIX deployment: nope");
  EXPECT_FALSE(ran("msix-deploy"));
  EXPECT_FALSE(journals_left());
  EXPECT_EQ(switch_value(), std::nullopt);
  EXPECT_FALSE(fs::exists(source.install_root));
}

// A deployment that reported failure while Windows cannot say what is
// registered: whether the package got in is unknown, so its policy journal is
// not decided by what Windows reports now. The portable build that follows is
// what got installed; once it stands, it settles that journal with its own.
TEST_F(MsixInstall, AnUnresolvedDeploymentIsSettledByThePortableBuildThatFollows) {
  const WinStageResult staged = stage();
  source.powershell.answer("msix-deploy", deploy_answer(false))
      .answer("registered-package-full-name", Json{{"exitCode", 1}, {"stderr", "AppX service stopped"}});
  const auto result = install(staged, std::nullopt, SelfUpdatePolicyTransition{false, true});
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->action, WinInstallRoute::PortableFallbackAfterMsixFailure);
  EXPECT_FALSE(journals_left());
  EXPECT_EQ(switch_value(), "false");

  // The next start finds no MSIX registered and nothing left to undo.
  source.powershell.answer("registered-package-full-name", Json{{"stdout", "null"}});
  // Were the journal still there, this recovery would find its package not registered and undo the
  // switch that the portable install had set. An empty summary shows there was nothing to decide.
  const auto summary = recover_msix_policy_journals([] { return morva_win_engine::registered_package_full_name(); });
  EXPECT_EQ(summary, MsixPolicyRecoverySummary{});
  EXPECT_EQ(switch_value(), "false");
  EXPECT_TRUE(current_settings().disable_morva_self_updates);
}

// When the portable build fails as well, nothing settled the switch: the
// journal waits for the next start, which decides by what Windows reports then.
TEST_F(MsixInstall, AnUnresolvedDeploymentWhoseFallbackFailsWaitsForTheNextStart) {
  const WinStageResult staged = stage();
  // Somebody's files where the portable build would go.
  write_file(source.install_root / "notes.txt", "mine");
  source.powershell.answer("msix-deploy", deploy_answer(false))
      .answer("registered-package-full-name", Json{{"exitCode", 1}, {"stderr", "AppX service stopped"}});
  const auto result = install(staged, std::nullopt, SelfUpdatePolicyTransition{false, true});
  ASSERT_FALSE(result);
  std::error_code ec;
  EXPECT_FALSE(fs::is_empty(source.home.data_dir() / "msix-policy-transactions", ec));
  EXPECT_EQ(read_file(source.install_root / "notes.txt"), "mine");

  // The next start sees the package registered and keeps the requested value.
  source.powershell.answer("registered-package-full-name", Json{{"stdout", json::compact(Json(kMoniker))}});
  // The failing query was replaced just above, because recovery needs a definite answer to decide.
  // The name now reported is that of the staged package, the journal's target, so the journal is
  // committed and not rolled back.
  const auto summary = recover_msix_policy_journals([] { return morva_win_engine::registered_package_full_name(); });
  EXPECT_EQ(summary.committed, 1u);
  EXPECT_EQ(switch_value(), "false");
  EXPECT_FALSE(journals_left());
}

// An up-to-date stage returns before the first phase report, with no package published and no
// folder touched. The notes from staging are still passed on, so the user sees why nothing
// happened.
TEST_F(MsixInstall, ACurrentStageDoesNothing) {
  WinStageResult staged;
  staged.up_to_date = true;
  staged.notes = {"current"};
  const auto result = install(staged);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->action, WinInstallRoute::None);
  EXPECT_EQ(result->message, "Windows Morva is already current.");
  EXPECT_EQ(result->notes, std::vector<std::string>{"current"});
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(result->outcome.install_class, "external");
}

}  // namespace
}  // namespace morva
