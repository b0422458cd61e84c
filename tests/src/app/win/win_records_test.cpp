/*
 * Fixes the JSON text of the Windows result records by filling each record by hand and comparing
 * its compact form with a golden text. No detection or install runs here; the fake probe only
 * serves to build a package copy. Small builder functions stand next to constants with the
 * matching JSON, and the larger golden texts are joined from these pieces, so a change to a
 * builder needs the same change in its constant. The remaining tests cover the spelling of the
 * install routes, the rule for a failed follow-up step and the functions that build outcomes.
 */
#include "src/app/win/win_records.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "tests/support/fake_install_probe.hpp"

namespace morva {
namespace {

using morva_win_engine::AuthenticodeReport;
using morva_win_engine::CapabilityCheck;
using morva_win_engine::CapabilityRecommendation;
using morva_win_engine::CapabilityState;
using morva_win_engine::InstalledWindowsMorva;
using morva_win_engine::MsixHealthReport;
using morva_win_engine::MsixIdentityReport;
using morva_win_engine::MsixRemoveReport;
using morva_win_engine::MsixSideloadReport;
using morva_win_engine::PortableInstallReport;
using morva_win_engine::PortableUninstallReport;
using morva_win_engine::WindowsCapabilityReport;
using testing::FakeInstallProbe;

// The time is a fixed number so that the text can be compared with kMsixCopyJson. The package
// family name there comes from the fake's factory, and arch is left unset and written as null.
InstalledWindowsMorva msix_copy() {
  InstalledWindowsMorva copy = FakeInstallProbe::msix("C:\\Program Files\\WindowsApps\\Morva", "26.1.0.0");
  copy.installed_at = 1700000000;
  return copy;
}

// Uses all three capability states, and a different detail for each check, so a value written
// under the wrong key changes the text. The empty detail has to stay an empty string and not
// become null.
WindowsCapabilityReport capabilities() {
  WindowsCapabilityReport report;
  report.add_appx_package = {CapabilityState::Available, "cmdlet found"};
  report.appx_service = {CapabilityState::Available, "running"};
  report.sideload_policy = {CapabilityState::Unknown, ""};
  report.app_installer = {CapabilityState::Unavailable, "missing"};
  report.msix_deployment = {CapabilityState::Available, "ok"};
  report.metered_network = {CapabilityState::Unavailable, "not metered"};
  report.recommendation = CapabilityRecommendation::MsixPreferred;
  report.notes = {"probe ok"};
  return report;
}

// Goes into the golden texts of both the plan and the metered skip, so one change here affects
// both.
constexpr const char* kCapabilitiesJson = R"({"addAppxPackage":{"state":"available","detail":"cmdlet found"},)"
                                          R"("appxService":{"state":"available","detail":"running"},)"
                                          R"("sideloadPolicy":{"state":"unknown","detail":""},)"
                                          R"("appInstaller":{"state":"unavailable","detail":"missing"},)"
                                          R"("msixDeployment":{"state":"available","detail":"ok"},)"
                                          R"("meteredNetwork":{"state":"unavailable","detail":"not metered"},)"
                                          R"("recommendation":"msix-preferred","notes":["probe ok"]})";

// In a raw string the backslashes stand as written, so each pair here is the JSON escape for one
// backslash in the path.
constexpr const char* kMsixCopyJson =
    R"({"path":"C:\\Program Files\\WindowsApps\\Morva","version":"26.1.0.0","arch":null,"source":"msix",)"
    R"("packageFamilyName":"Tavren.Morva_8wekyb3d8bbwe","installedAt":1700000000})";

// Sets only five fields and leaves the others at their defaults, so kBareStageJson also fixes
// those defaults: a size of 0, null for the missing parts, false for the flags and an empty list
// of notes.
WinStageResult bare_stage() {
  WinStageResult stage;
  stage.up_to_date = true;
  stage.route = "msix-sideload";
  stage.latest_version = "26.1.0.0";
  stage.package_moniker = "Morva_26.1.0.0_x64";
  // Sixty-four characters, the length of a SHA-256 digest in hex.
  stage.sha256 = std::string(64, 'a');
  return stage;
}

// A std::string because the digest is joined in at run time. The piece before it ends with the
// opening quote of the value and the piece after it begins with the closing one.
const std::string kBareStageJson =
    R"({"upToDate":true,"route":"msix-sideload","latestVersion":"26.1.0.0","packageMoniker":"Morva_26.1.0.0_x64",)"
    R"("downloadSize":0,"stagedPath":null,"sha256":")" +
    std::string(64, 'a') +
    R"(","hashVerified":false,"authenticode":null,"identity":null,"identityVerified":false,)"
    R"("installReady":false,"portableFallbackReady":false,"notes":[]})";

// The main step succeeded and only the cleanup failed, so primaryOk stays true next to a failed
// step and its recovery action.
AncillaryOutcome failed_cleanup_outcome() {
  AncillaryOutcome outcome = ancillary_outcome_ok("absent", "managed");
  outcome.cleanup = ancillary_step_failed("Portable metadata cleanup completed with warnings.");
  outcome.recovery_actions = {"cleanup_metadata"};
  return outcome;
}

constexpr const char* kFailedCleanupJson =
    R"({"primaryOk":true,"appState":"absent","installClass":"managed","path":null,)"
    R"("provenance":{"state":"ok","detail":null},)"
    R"("cleanup":{"state":"failed","detail":"Portable metadata cleanup completed with warnings."},)"
    R"("warnings":[],"recoveryActions":["cleanup_metadata"]})";

// The records are filled to show the form of the output, and their parts need not describe one
// plausible install. Most of them are initialised by position, so adding or moving a member in a
// record means going through its initialiser and its golden text together.
TEST(WinRecordsJson, GoldenForms) {
  // Nested records of the system layer and the package checks.
  MsixSideloadReport sideload{false, "Add-AppxPackage failed", std::nullopt, true, "0x80073CF3"};
  MsixRemoveReport removal{true, "removed", std::nullopt, {"note"}};
  MsixHealthReport health{true, true, true, "Ok", true, true, {"VCLibs"}, true, "none", "healthy"};
  // The three flags after the missing backup path are true, false, true, so swapping the middle
  // one with either neighbour changes the text.
  PortableInstallReport portable{
      true, "C:\\Morva", "C:\\Morva\\Morva.exe", "26.1.0.0", std::nullopt, true, false, true, "installed", {}};
  // Both success and partial are true: the removal is done, but a follow-up step left a warning in
  // the notes.
  PortableUninstallReport uninstall{true,
                                    true,
                                    "C:\\Morva",
                                    true,
                                    false,
                                    true,
                                    false,
                                    "Portable metadata cleanup completed with warnings.",
                                    {"Start Menu shortcut cleanup failed: denied"}};
  AuthenticodeReport signature{true, true, "Valid", "Signature verified.", "CN=Tavren", "CN=CA", "ABCDEF"};
  MsixIdentityReport identity{"Tavren.Morva", "CN=Tavren", "26.1.0.0", "x64", std::nullopt};

  // Starts from the bare stage and overrides most of it. The route, the version, the moniker and
  // the digest stay as they were, which is why stage_json repeats them.
  WinStageResult staged = bare_stage();
  staged.up_to_date = false;
  staged.download_size = 73400320;
  staged.staged_path = "C:\\Staging\\Morva.msix";
  staged.hash_verified = true;
  staged.authenticode = signature;
  staged.identity = identity;
  staged.identity_verified = staged.install_ready = staged.portable_fallback_ready = true;
  staged.notes = {"resumed"};

  // The three missing values are the release date, the etag and the store product id; they are
  // written as null between filled neighbours.
  WinReleaseInfo release{"26.1.0", "26.1.0.0",   std::nullopt, "Morva_26.1.0.0_x64", "x64",
                         73400320, std::nullopt, std::nullopt, "Tavren.Morva"};
  // The digest is made of b instead of a, so it cannot be confused with the one of the stage
  // records.
  morva_win_engine::WinUpdatePlan plan{false,
                                       std::nullopt,
                                       "26.1.0.0",
                                       "Morva_26.1.0.0_x64",
                                       "https://m.example/win",
                                       std::nullopt,
                                       std::string(64, 'b'),
                                       morva_win_engine::WinPlannedRoute::PortableFallback,
                                       true,
                                       {"metered"}};
  // The package URL is held here and again in the plan, and both are written; neither is taken
  // from the other. The missing installed copy becomes null between the release and the
  // capabilities.
  WinPlanResponse plan_response{"https://m.example/latest/manifest",
                                "https://m.example/latest/checksums",
                                "https://m.example/win",
                                release,
                                std::nullopt,
                                capabilities(),
                                plan};

  // Both results were skipped without an attempt. This one keeps its capability report and the
  // next one has none, so the same key is seen once as an object and once as null.
  WinAutoStageResult skipped{true, false, false, true, "metered-network", std::nullopt, capabilities(), {}};
  WinAutoStageResult disabled{false, false, false, true, "disabled", std::nullopt, std::nullopt, {}};

  // Success and action keep their defaults although the outcome says that the main step is fine.
  // The writer copies both values as they are and does not derive one from the other.
  WinPerformResult nothing_tried;
  nothing_tried.message = "已是最新版本";
  nothing_tried.stage = bare_stage();
  nothing_tried.outcome = ancillary_outcome_ok("present", "managed");

  // Fills all the optional parts, so each nested record appears as an object here where the result
  // above writes null.
  WinPerformResult fallback;
  fallback.success = true;
  fallback.action = WinInstallRoute::PortableFallbackAfterMsixFailure;
  fallback.message = "installed";
  fallback.stage = bare_stage();
  fallback.sideload = sideload;
  fallback.portable = portable;
  fallback.msix_health = health;
  fallback.installed = msix_copy();
  // Assigns from right to left, so both flags become true.
  fallback.fallback_available = fallback.fallback_attempted = true;
  fallback.notes = {"fell back"};
  fallback.outcome = failed_cleanup_outcome();

  // Carries a package report and a portable report at once so that one golden text covers both
  // nested forms.
  WinUninstallResult uninstalled{true, "remove-portable",       "removed", msix_copy(), removal, uninstall, false,
                                 {},   failed_cleanup_outcome()};
  // The counterpart with nothing installed: the earlier copy and both reports are missing and have
  // to be written as null.
  WinUninstallResult none{true,         "none",       "nothing installed",
                          std::nullopt, std::nullopt, std::nullopt,
                          false,        {},           ancillary_outcome_ok("absent", "none")};

  // The first release has two assets that differ in architecture, format and whether a package
  // version is known. The second has no date and no assets. An asset's architecture is its own and
  // may differ from that of the catalog, as the x64 archive in this arm64 catalog shows.
  HistoricalCatalog catalog{
      "fennick/morva-app-mirror",
      PackagePlatform::Windows,
      PackageArchitecture::Arm64,
      {HistoricalRelease{
           "v26.1.0",
           "26.1.0",
           "2026-01-01T00:00:00Z",
           {HistoricalAsset{"Morva-arm64.msix", 1024, ReleaseArch::Arm64, PackageFormat::Msix, std::nullopt},
            HistoricalAsset{"Morva-x64.zip", 2048, ReleaseArch::X64, PackageFormat::Zip, "26.1.0.0"}}},
       HistoricalRelease{"v25.0.0", "25.0.0", std::nullopt, {}}}};
  // Without releases the list is written as an empty array, not as null. It also covers the other
  // spellings of platform and architecture.
  HistoricalCatalog empty{"fennick/morva-app-mirror", PackagePlatform::Macos, PackageArchitecture::X64, {}};

  // Joined around the digest in the same way as kBareStageJson, but with the signature and the
  // identity written out as objects.
  const std::string stage_json =
      R"({"upToDate":false,"route":"msix-sideload","latestVersion":"26.1.0.0","packageMoniker":"Morva_26.1.0.0_x64",)"
      R"("downloadSize":73400320,"stagedPath":"C:\\Staging\\Morva.msix","sha256":")" +
      std::string(64, 'a') +
      R"(","hashVerified":true,"authenticode":{"trusted":true,"publisherIsTavren":true,"status":"Valid",)"
      R"("statusMessage":"Signature verified.","subject":"CN=Tavren","issuer":"CN=CA","thumbprint":"ABCDEF"},)"
      R"("identity":{"name":"Tavren.Morva","publisher":"CN=Tavren","version":"26.1.0.0",)"
      R"("processorArchitecture":"x64","resourceId":null},"identityVerified":true,"installReady":true,)"
      R"("portableFallbackReady":true,"notes":["resumed"]})";

  // Each case pairs a finished JSON value with its full text. Where a golden text begins with two
  // plain literals or constants, the first is wrapped in std::string, because two character
  // pointers cannot be added.
  const struct {
    json::Json value;
    std::string golden;
  } cases[] = {
      {json::to_json(WinStatusResponse{}), R"({"installed":null,"status":"none","running":false})"},
      {json::to_json(WinStatusResponse{msix_copy(), "managed", true}),
       std::string(R"({"installed":)") + kMsixCopyJson + R"(,"status":"managed","running":true})"},
      {json::to_json(staged), stage_json},
      {json::to_json(plan_response),
       std::string(R"({"manifestUrl":"https://m.example/latest/manifest",)") +
           R"("checksumsUrl":"https://m.example/latest/checksums","packageUrl":"https://m.example/win",)"
           R"("release":{"version":"26.1.0","packageVersion":"26.1.0.0","releasedAt":null,)"
           R"("packageMoniker":"Morva_26.1.0.0_x64","architecture":"x64","contentLength":73400320,"etag":null,)"
           R"("storeProductId":null,"packageIdentity":"Tavren.Morva"},"installed":null,"capabilities":)" +
           kCapabilitiesJson +
           R"(,"plan":{"upToDate":false,"currentVersion":null,"latestVersion":"26.1.0.0",)"
           R"("packageMoniker":"Morva_26.1.0.0_x64","packageUrl":"https://m.example/win","downloadSize":null,)"
           R"("sha256":")" +
           std::string(64, 'b') +
           R"(","route":"portable-fallback","portableFallbackReady":true,"warnings":["metered"]}})"},
      {json::to_json(skipped),
       std::string(R"({"enabled":true,"allowMetered":false,"attempted":false,"skipped":true,)") +
           R"("reason":"metered-network","stage":null,"capabilities":)" + kCapabilitiesJson + R"(,"notes":[]})"},
      {json::to_json(disabled),
       R"({"enabled":false,"allowMetered":false,"attempted":false,"skipped":true,"reason":"disabled",)"
       R"("stage":null,"capabilities":null,"notes":[]})"},
      {json::to_json(nothing_tried),
       R"({"success":false,"action":"none","message":"已是最新版本","stage":)" + kBareStageJson +
           R"(,"sideload":null,"portable":null,"msixHealth":null,"installed":null,"fallbackAvailable":false,)"
           R"("fallbackAttempted":false,"notes":[],"outcome":{"primaryOk":true,"appState":"present",)"
           R"("installClass":"managed","path":null,"provenance":{"state":"ok","detail":null},)"
           R"("cleanup":{"state":"ok","detail":null},"warnings":[],"recoveryActions":[]}})"},
      {json::to_json(fallback),
       R"({"success":true,"action":"portable-fallback-after-msix-failure","message":"installed","stage":)" +
           kBareStageJson +
           R"(,"sideload":{"success":false,"message":"Add-AppxPackage failed","installed":null,)"
           R"("fallbackRecommended":true,"rawError":"0x80073CF3"},)"
           R"("portable":{"success":true,"installRoot":"C:\\Morva","executablePath":"C:\\Morva\\Morva.exe",)"
           R"("version":"26.1.0.0","backupPath":null,"shortcutCreated":true,"uninstallEntryCreated":false,)"
           R"("relaunched":true,"message":"installed","notes":[]},)"
           R"("msixHealth":{"healthy":true,"verified":true,"packageRegistered":true,"status":"Ok","statusOk":true,)"
           R"("aumidResolved":true,"missingDependencies":["VCLibs"],"activationOk":true,"failureKind":"none",)"
           R"("reason":"healthy"},"installed":)" +
           kMsixCopyJson + R"(,"fallbackAvailable":true,"fallbackAttempted":true,"notes":["fell back"],"outcome":)" +
           kFailedCleanupJson + "}"},
      {json::to_json(uninstalled),
       std::string(R"({"success":true,"action":"remove-portable","message":"removed","installedBefore":)") +
           kMsixCopyJson +
           R"(,"msix":{"success":true,"message":"removed","rawError":null,"notes":["note"]},)"
           R"("portable":{"success":true,"partial":true,"installRoot":"C:\\Morva","removedFiles":true,)"
           R"("removedShortcut":false,"removedUninstallEntry":true,"purgedUserData":false,)"
           R"("message":"Portable metadata cleanup completed with warnings.",)"
           R"("notes":["Start Menu shortcut cleanup failed: denied"]},"purgedUserData":false,"notes":[],)"
           R"("outcome":)" +
           kFailedCleanupJson + "}"},
      {json::to_json(none),
       R"({"success":true,"action":"none","message":"nothing installed","installedBefore":null,"msix":null,)"
       R"("portable":null,"purgedUserData":false,"notes":[],"outcome":{"primaryOk":true,"appState":"absent",)"
       R"("installClass":"none","path":null,"provenance":{"state":"ok","detail":null},)"
       R"("cleanup":{"state":"ok","detail":null},"warnings":[],"recoveryActions":[]}})"},
      {json::to_json(catalog),
       R"({"repository":"fennick/morva-app-mirror","platform":"windows","architecture":"arm64","releases":[)"
       R"({"tag":"v26.1.0","version":"26.1.0","publishedAt":"2026-01-01T00:00:00Z","assets":[)"
       R"({"name":"Morva-arm64.msix","size":1024,"architecture":"arm64","format":"msix","packageVersion":null},)"
       R"({"name":"Morva-x64.zip","size":2048,"architecture":"x64","format":"zip","packageVersion":"26.1.0.0"}]},)"
       R"({"tag":"v25.0.0","version":"25.0.0","publishedAt":null,"assets":[]}]})"},
      {json::to_json(empty),
       R"({"repository":"fennick/morva-app-mirror","platform":"macos","architecture":"x64","releases":[]})"},
  };
  // Comparing text rather than parsed values also fixes the order of the keys and the difference
  // between null and a missing key.
  for (const auto& c : cases) EXPECT_EQ(json::compact(c.value), c.golden);
}

TEST(WinRecordsJson, InstallRoutesAreSpelledExactly) {
  // A new route needs a line here, since nothing in the loop notices one that is missing from the
  // list.
  const std::pair<WinInstallRoute, const char*> routes[] = {
      {WinInstallRoute::None, "none"},
      {WinInstallRoute::MsixSideload, "msix-sideload"},
      {WinInstallRoute::PortableFallback, "portable-fallback"},
      {WinInstallRoute::PortableFallbackAfterMsixFailure, "portable-fallback-after-msix-failure"},
      {WinInstallRoute::PortableFallbackAfterMsixUnhealthy, "portable-fallback-after-msix-unhealthy"},
      {WinInstallRoute::PortableFallbackMissingFramework, "portable-fallback-missing-framework"},
  };
  for (const auto& [route, text] : routes) {
    WinPerformResult result;
    // The route is written through a whole result, so the test covers the action key along with
    // the spelling.
    result.action = route;
    EXPECT_EQ(json::to_json(result)["action"], text);
  }
}

TEST(FailedAncillaryStep, OnlyAFailedFollowUpOfASuccessfulMainStep) {
  // The expected answer is true when the main step succeeded and at least one of the two follow-up
  // steps has exactly the state failed. For true, ok, failed the cleanup alone is enough. For
  // false, failed, failed the first condition already decides. A trailing space or another letter
  // case makes the state an ordinary one.
  const struct {
    bool primary_ok;
    const char* provenance;
    const char* cleanup;
    bool expected;
  } cases[] = {
      {true, "ok", "ok", false},
      {true, "skipped", "not_applicable", false},
      {true, "failed", "ok", true},
      {true, "ok", "failed", true},
      {false, "failed", "failed", false},  // the main step failed: nothing to retry
                                           // alone
      {true, "Failed", "FAILED", false},   // exact bytes only
      {true, "failed ", "ok", false},
  };
  for (const auto& c : cases) {
    // Only the three fields that the rule depends on are set; the others keep their defaults.
    AncillaryOutcome outcome;
    outcome.primary_ok = c.primary_ok;
    outcome.provenance.state = c.provenance;
    outcome.cleanup.state = c.cleanup;
    EXPECT_EQ(has_failed_ancillary_step(outcome), c.expected) << c.provenance << " " << c.cleanup;
  }
}

TEST(WinRecordsJson, ProgressGoldenForm) {
  // A total of 0 is written as a number like any other value, not as null, and the source keeps
  // its port.
  EXPECT_EQ(json::compact(json::to_json(DownloadProgress{10, 0, "updates.example:8443", "tok-1"})),
            R"({"downloaded":10,"total":0,"source":"updates.example:8443","operationId":"tok-1"})");
}

// Builds outcomes and steps through their helper functions and fixes what each helper fills in by
// itself.
TEST(AncillaryBuilders, GoldenForms) {
  // Starts with the given text as its first warning, no install class and both follow-up steps
  // marked as not applicable.
  AncillaryOutcome failed = ancillary_outcome_failed_text("present", "external install — refuse to uninstall");
  push_outcome_warning(failed, "second");
  push_recovery_action(failed, "record_provenance");
  // Adding an action that is already listed changes nothing. The three calls leave two actions, in
  // the order in which they were first added.
  push_recovery_action(failed, "record_provenance");
  push_recovery_action(failed, "cleanup_metadata");
  AncillaryOutcome ok = ancillary_outcome_ok("unknown", std::nullopt);
  // An empty text is still a detail and is written as "", whereas ancillary_step_ok_bare leaves
  // the detail out and gives null.
  ok.provenance = ancillary_step_ok("");
  // Replaces the cleanup step that the builder had set to ok; the main step stays successful with
  // a skipped follow-up.
  ok.cleanup = ancillary_step_skipped("nothing to clean");
  const struct {
    json::Json value;
    const char* golden;
  } cases[] = {
      {json::to_json(failed),
       R"({"primaryOk":false,"appState":"present","installClass":null,"path":null,)"
       R"("provenance":{"state":"not_applicable","detail":null},"cleanup":{"state":"not_applicable","detail":null},)"
       R"("warnings":["external install — refuse to uninstall","second"],)"
       R"("recoveryActions":["record_provenance","cleanup_metadata"]})"},
      {json::to_json(ok),
       R"({"primaryOk":true,"appState":"unknown","installClass":null,"path":null,)"
       R"("provenance":{"state":"ok","detail":""},"cleanup":{"state":"skipped","detail":"nothing to clean"},)"
       R"("warnings":[],"recoveryActions":[]})"},
      {json::to_json(ancillary_step_ok_bare()), R"({"state":"ok","detail":null})"},
      {json::to_json(ancillary_step_failed_owned("denied")), R"({"state":"failed","detail":"denied"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::compact(c.value), c.golden);
  // The two builders have to give equal outcomes for the same state and text, whether the warning
  // comes as a std::string or as a literal.
  EXPECT_EQ(ancillary_outcome_failed("absent", std::string("w")), ancillary_outcome_failed_text("absent", "w"));
  // A missing install class would compare unequal to the text, so this also checks that the value
  // is set.
  EXPECT_EQ(ancillary_outcome_ok("present", "managed").install_class, "managed");
}

}  // namespace
}  // namespace morva
