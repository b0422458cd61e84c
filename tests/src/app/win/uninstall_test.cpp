// The uninstall's result for every case, over the stand-in removal and the
// real provenance store.
#include "src/app/win/uninstall.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "engines/win/msix/app_version.hpp"
#include "src/app/store/provenance.hpp"
#include "tests/support/fake_install_probe.hpp"
#include "tests/support/fake_portable_cleanup.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::FakeInstallProbe;
using testing::FakePortableCleanup;

constexpr const char* kRoot = "/apps/Morva";
// Lies outside kRoot, so a record of the package can never pass for a record of the portable copy.
constexpr const char* kMsixPath = "/WindowsApps/Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t";

// GoogleTest builds a new fixture for each test, so the store, the probe and the removal log start
// fresh. Within one test they carry over from run to run. The home is declared first and is
// therefore set up before the other members and torn down after them.
class Uninstall : public ::testing::Test {
 protected:
  testing::IsolatedHome home;
  FakeInstallProbe probe;
  FakePortableCleanup removal;
  WindowsUpdateRequest request;

  Uninstall() { request.install_root = kRoot; }

  // Appends to what is already stored, so calling it twice for one folder leaves two records. A
  // failed save ends only this helper and marks the test as failed; the calling test goes on.
  void manage(const std::string& path, const std::string& version) {
    ProvenanceStore store = load_provenance().store;
    store.managed.push_back({path, morva_win_engine::pack_version(version), "manager-installed", 1});
    ASSERT_TRUE(save_provenance(store));
  }
  // Tells the probe about the copy but writes no record, so the copy counts as external until
  // manage is called with the same folder and version.
  void portable_installed(const std::string& version = "1.4.2.0") {
    probe.with_install(kRoot, FakeInstallProbe::portable(kRoot, version));
  }
  // Registers the package and records it, which makes it managed at once. Call it again after a
  // successful removal, because that clears the record.
  void msix_installed() {
    probe.with_msix(FakeInstallProbe::msix(kMsixPath, "1.4.2.0"));
    manage(kMsixPath, "1.4.2.0");
  }
  // Passes true as the fourth argument, without which the uninstall returns an error. An error
  // here fails the test with its text and yields a null value instead of unwrapping a missing
  // result.
  Json run(bool purge) {
    auto result = uninstall_windows(probe, removal, request, true, purge);
    EXPECT_TRUE(result) << result.error().to_string();
    return result ? json::to_json(*result) : Json();
  }
  // Makes every later save of provenance.json fail: its backup name is taken
  // by a folder that cannot be replaced.
  void break_provenance_saves() {
    const auto path = *provenance_path();
    // The inner folder keeps the backup name occupied by a non-empty folder. The store file itself
    // is left alone, so records saved earlier can still be loaded.
    fs::create_directories(fs::path(path.string() + ".bak") / "keep");
  }
  std::vector<ManagedRecord> records() { return load_provenance().store.managed; }
};

TEST_F(Uninstall, NothingInstalledIsASuccessThatRemovesNothing) {
  EXPECT_EQ(json::compact(run(false)),
            R"({"success":true,"action":"none","message":"Windows Morva is not installed.","installedBefore":null,)"
            R"("msix":null,"portable":null,"purgedUserData":false,"notes":[],"outcome":{"primaryOk":true,)"
            R"("appState":"absent","installClass":"none","path":null,"provenance":{"state":"ok","detail":null},)"
            R"("cleanup":{"state":"ok","detail":null},"warnings":[],"recoveryActions":[]}})");
  EXPECT_TRUE(removal.removals().empty());
  // With false as the fourth argument the call fails, even though nothing is installed.
  EXPECT_FALSE(uninstall_windows(probe, removal, request, false, false));
}

TEST_F(Uninstall, AnExternalCopyIsRefusedUntouched) {
  portable_installed("1.4.2.0");
  manage(kRoot, "1.4.2.1");  // the right folder, another build
  const auto before = testing::read_file(*provenance_path());
  // A purge is requested on purpose: the refusal has to cover the user data as well as the
  // program.
  const Json result = run(true);
  EXPECT_EQ(result["success"], false);
  EXPECT_EQ(result["action"], "external-not-managed");
  EXPECT_EQ(result["notes"], Json::array({"No files or packages were removed."}));
  EXPECT_EQ(result["outcome"], Json::parse(R"({"primaryOk":false,"appState":"present","installClass":null,)"
                                           R"("path":null,"provenance":{"state":"not_applicable","detail":null},)"
                                           R"("cleanup":{"state":"not_applicable","detail":null},)"
                                           R"("warnings":["external install — refuse to uninstall"],)"
                                           R"("recoveryActions":[]})"));
  EXPECT_TRUE(removal.removals().empty());
  // Comparing the file's text shows that the store was not even rewritten with other content.
  EXPECT_EQ(testing::read_file(*provenance_path()), before);
}

TEST_F(Uninstall, AnUnparsableVersionMatchesOnlyARecordOfBuildZero) {
  portable_installed("not a version");
  // The folder matches, but a version that cannot be parsed counts as build 0, which differs from
  // the packed 1.0.
  manage(kRoot, "1.0");
  EXPECT_EQ(run(false)["action"], "external-not-managed");
  // The record of 1.0 stays in the store, and one matching record among several for the folder is
  // enough.
  manage(kRoot, "");  // build 0
  EXPECT_EQ(run(false)["action"], "remove-portable");
  EXPECT_TRUE(records().empty());  // both records of the folder went
}

// Four runs share one fixture. Each successful removal clears the record, so msix_installed has to
// be called again before the next run.
TEST_F(Uninstall, MsixRemovalKeepsOrPurgesTheUserData) {
  msix_installed();
  Json kept = run(false);
  EXPECT_EQ(kept["action"], "remove-msix");
  EXPECT_EQ(kept["message"], "removed");
  EXPECT_EQ(kept["notes"], Json::array({"User data was preserved."}));
  EXPECT_EQ(kept["outcome"]["cleanup"], Json::parse(R"({"state":"skipped","detail":"user data preserved"})"));
  // The process is closed before the package is removed. The log is checked here, before later
  // runs add to it.
  EXPECT_EQ(removal.removals(), (std::vector<std::string>{std::string("close ") + kMsixPath, "remove-msix"}));
  EXPECT_TRUE(records().empty());

  msix_installed();
  // Finding no data to purge is a success without a note, unlike the preserved and removed cases.
  removal.with_purge_result(UserDataPurge::NotPresent);
  Json nothing_to_purge = run(true);
  EXPECT_EQ(nothing_to_purge["purgedUserData"], false);
  EXPECT_EQ(nothing_to_purge["notes"], Json::array());
  EXPECT_EQ(nothing_to_purge["outcome"]["cleanup"]["state"], "ok");

  msix_installed();
  removal.with_purge_result(UserDataPurge::Deleted);
  EXPECT_EQ(run(true)["notes"], Json::array({"User data was removed."}));

  msix_installed();
  removal.with_purge_result(std::unexpected(morva_win_engine::EngineError::io("purge user data: busy")));
  const Json failed = run(true);
  // The package is already gone when the purge fails, so the uninstall still succeeds; the failure
  // shows up as a note, a recovery action and a suffix on the message.
  EXPECT_EQ(failed["success"], true);
  EXPECT_EQ(failed["notes"], Json::array({"user data purge failed: io error: purge user data: busy"}));
  EXPECT_EQ(failed["outcome"]["recoveryActions"], Json::array({"purge_user_data"}));
  EXPECT_EQ(failed["message"], "removed（主卸载已完成，附属步骤有失败 — 可仅重试清理）");
}

TEST_F(Uninstall, ARefusedMsixRemovalChangesNothingElse) {
  msix_installed();
  // The call itself succeeds and the report carries the refusal, so the uninstall returns a normal
  // result with success false rather than an error.
  removal.with_msix_remove_result(
      morva_win_engine::MsixRemoveReport{false, "Remove-AppxPackage failed: 0x80073CFA", "raw", {"own note"}});
  const Json result = run(true);
  EXPECT_EQ(result["success"], false);
  EXPECT_EQ(result["message"], "Remove-AppxPackage failed: 0x80073CFA");
  // The report's message becomes the note of the whole result, while the report's own note stays
  // inside the msix part.
  EXPECT_EQ(result["notes"], Json::array({"Remove-AppxPackage failed: 0x80073CFA"}));
  EXPECT_EQ(result["msix"]["notes"], Json::array({"own note"}));
  EXPECT_EQ(result["outcome"]["appState"], "present");
  // The purge was requested but must not start while the app is still installed. The record stays
  // too, so the copy remains managed for another try.
  EXPECT_EQ(removal.purge_calls(), 0);
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(Uninstall, EngineFailuresEndItBeforeAnythingIsRecorded) {
  msix_installed();
  removal.with_close_result(
      std::unexpected(morva_win_engine::EngineError::io("managed install process is still running")));
  // Called directly because run treats an error as a test failure.
  const auto closing = uninstall_windows(probe, removal, request, true, false);
  ASSERT_FALSE(closing);
  // Two prefixes are added to the engine's text: one for the update engine as a whole and one for
  // the kind of error.
  EXPECT_EQ(closing.error().to_string(), "update engine error: io error: managed install process is still running");
  EXPECT_EQ(removal.removals().size(), 1u);  // no removal after the failed close
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(Uninstall, PortableCleanupFailuresNameTheirRecoveryActions) {
  const std::string entry = "Apps & Features uninstall entry cleanup failed: install error: denied";
  const std::string shortcut = "Start Menu shortcut cleanup failed: io error: denied";
  const std::string user_data = "User data cleanup failed: io error: busy";
  const struct {
    std::vector<std::string> notes;
    std::vector<std::string> actions;
  } cases[] = {
      {{entry}, {"cleanup_metadata"}},
      {{shortcut}, {"cleanup_metadata"}},
      {{user_data}, {"purge_user_data"}},
      {{entry, user_data}, {"cleanup_metadata", "purge_user_data"}},
  };
  // The cases share one fixture, so each pass has to end with an empty store or its record would
  // carry over into the next one.
  for (const auto& c : cases) {
    portable_installed();
    manage(kRoot, "1.4.2.0");
    auto report = FakePortableCleanup::report(c.notes);
    report.install_root = kRoot;
    report.removed_files = true;
    report.message = "Portable Morva uninstall completed with cleanup warnings.";
    removal.with_uninstall_result(report);
    const Json result = run(true);
    EXPECT_EQ(result["outcome"]["recoveryActions"], Json(c.actions)) << c.notes.front();
    EXPECT_EQ(result["outcome"]["cleanup"]["state"], "failed");
    // With several notes the step's detail holds only the first; in the last case that is the
    // uninstall entry.
    EXPECT_EQ(result["outcome"]["cleanup"]["detail"], c.notes.front());
    // The report's notes, then the outcome's warnings (the same notes).
    std::vector<std::string> twice = c.notes;
    twice.insert(twice.end(), c.notes.begin(), c.notes.end());
    EXPECT_EQ(result["notes"], Json(twice));
    EXPECT_EQ(
        result["message"],
        "Portable Morva uninstall completed with cleanup warnings.（主卸载已完成，附属步骤有失败 — 可仅重试清理）");
    EXPECT_TRUE(records().empty());
  }
}

TEST_F(Uninstall, AnAbsentTreeAndAFailedRecordSaveAreReported) {
  portable_installed();
  manage(kRoot, "1.4.2.0");
  auto report = FakePortableCleanup::report();
  // The report says that no files were removed, and the outcome turns this into a warning while
  // the uninstall still succeeds.
  report.removed_files = false;
  report.message = "Portable Morva uninstall completed.";
  removal.with_uninstall_result(report);
  // Has to come after manage, which saves the store itself and would fail otherwise.
  break_provenance_saves();
  const Json result = run(false);
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["outcome"]["warnings"],
            Json::array({"Install tree was already absent; performed ancillary cleanup only."}));
  EXPECT_EQ(result["outcome"]["provenance"]["state"], "failed");
  // Only the start is compared, since the rest is the error text of the failed write.
  EXPECT_TRUE(
      result["outcome"]["provenance"]["detail"].get<std::string>().starts_with("托管记录清除失败（write provenance: "))
      << result["outcome"]["provenance"];
  EXPECT_EQ(result["outcome"]["recoveryActions"], Json::array({"clear_provenance"}));
  EXPECT_EQ(result["outcome"]["path"], kRoot);
  EXPECT_EQ(result["message"], "Portable Morva uninstall completed.（主卸载已完成，附属步骤有失败 — 可仅重试清理）");
  // The record outlives the copy because clearing it could not be saved, which is what the
  // clear_provenance action is for.
  EXPECT_EQ(records().size(), 1u);
}

}  // namespace
}  // namespace morva
