/*
 * Checks how an installed copy is found and classified, how an install is recorded in the
 * provenance store, and how the install record travels through JSON. Detection runs over a fake
 * probe that is loaded with copies by path and logs its calls, so a test can check the order of
 * the questions as well as the answer. The store tests first create an IsolatedHome and then put
 * provenance.json into its data directory. Status joins the two sources: the probe supplies the
 * copy and its running state, the store supplies the record that can make the copy managed.
 */
#include "src/app/win/status.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "engines/win/msix/app_version.hpp"
#include "tests/support/fake_install_probe.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using morva_win_engine::EngineError;
using morva_win_engine::InstalledWindowsMorva;
using testing::FakeInstallProbe;
using testing::IsolatedHome;
using Call = FakeInstallProbe::Call;

// The two records differ in all four fields, so equality alone shows which one was dropped from
// the store and which one survived unchanged.
const ManagedRecord kRecordA{"C:\\A", 10, "adopted-external", 5};
const ManagedRecord kRecordB{"C:\\B", 20, "manager-installed-msix", 6};

// ---------------------------------------------------------------- detection

TEST(InstallDetection, FollowsTheDetectionOrder) {
  const std::string root = "C:\\Root";
  // The four copies have different paths and versions, so the returned copy tells which detection
  // step produced it.
  const auto root_copy = FakeInstallProbe::portable(root, "1.0.0.0");
  const auto older_copy = FakeInstallProbe::portable("C:\\Old", "2.0.0.0");
  const auto newer_copy = FakeInstallProbe::portable("C:\\New", "3.0.0.0");
  const auto msix_copy = FakeInstallProbe::msix("C:\\Program Files\\WindowsApps\\Tavren.Morva", "4.0.0.0");
  // The records share build 1 although the copies have three different versions: detection matches
  // a record by its folder and leaves the build to the status check.
  const ManagedRecord root_record{root, 1, "s", 0};
  const ManagedRecord older{"C:\\Old", 1, "s", 0};
  const ManagedRecord newer{"C:\\New", 1, "s", 0};

  struct Case {
    const char* name;
    std::vector<ManagedRecord> records;
    bool root_holds_copy, old_holds_copy, new_holds_copy;
    // The outer optional says whether with_msix is called at all, the inner one is the answer it
    // sets. Left at nullopt, the package query falls back to the copy in the install root; an
    // engaged but empty inner value makes the query find nothing.
    std::optional<std::optional<InstalledWindowsMorva>> msix;
    std::optional<InstalledWindowsMorva> expected;
    std::vector<Call> calls;
  };
  const Case cases[] = {
      {"recorded copy in the root wins",
       {older, root_record, newer},
       true,
       true,
       true,
       msix_copy,
       root_copy,
       {{"detect", root}}},
      {"newest record before older ones",
       {older, newer},
       true,
       true,
       true,
       msix_copy,
       newer_copy,
       {{"detect", root}, {"detect", "C:\\New"}}},
      {"older record when the newest folder is empty",
       {older, newer},
       false,
       true,
       false,
       msix_copy,
       older_copy,
       {{"detect", root}, {"detect", "C:\\New"}, {"detect", "C:\\Old"}}},
      {"registered package when no record holds a copy",
       {older, newer},
       true,
       false,
       false,
       msix_copy,
       msix_copy,
       {{"detect", root}, {"detect", "C:\\New"}, {"detect", "C:\\Old"}, {"msix", root}}},
      {"unrecorded root copy when no package is registered",
       {older},
       true,
       false,
       false,
       std::nullopt,
       root_copy,
       {{"detect", root}, {"detect", "C:\\Old"}, {"msix", root}}},
      {"nothing at all",
       {},
       false,
       false,
       false,
       std::optional<InstalledWindowsMorva>{},
       std::nullopt,
       {{"detect", root}, {"msix", root}}},
  };
  for (const auto& c : cases) {
    FakeInstallProbe probe;
    if (c.root_holds_copy) probe.with_install(root, root_copy);
    if (c.old_holds_copy) probe.with_install("C:\\Old", older_copy);
    if (c.new_holds_copy) probe.with_install("C:\\New", newer_copy);
    if (c.msix) probe.with_msix(*c.msix);
    EXPECT_EQ(detect_install_with_records(probe, root, c.records), c.expected) << c.name;
    // The whole call list is compared, so an extra question after the answer is known fails just
    // like a missing or reordered one.
    EXPECT_EQ(probe.calls(), c.calls) << c.name;
  }
}

TEST(InstallDetection, MatchesRecordedPathsAsExactText) {
  // A record spelled differently does not claim the root's copy: detection
  // goes on past step one and reports the copy as unrecorded, through the
  // package query's fallback to the install root.
  const std::string root = "C:\\Root";
  // Windows resolves these three spellings to the same folder; they vary the letter case, the
  // trailing separator and the slash direction.
  for (const std::string recorded : {"c:\\root", "C:\\Root\\", "C:/Root"}) {
    FakeInstallProbe probe;
    probe.with_install(root, FakeInstallProbe::portable(root, "1.0.0.0"));
    EXPECT_EQ(detect_install_with_records(probe, root, {ManagedRecord{recorded, 1, "s", 0}}),
              FakeInstallProbe::portable(root, "1.0.0.0"))
        << recorded;
    // The recorded spelling reaches the probe unchanged and finds nothing there, which is why the
    // package query follows.
    EXPECT_EQ(probe.calls(), (std::vector<Call>{{"detect", root}, {"detect", recorded}, {"msix", root}})) << recorded;
  }
}

// ---------------------------------------------------------------- status

TEST(InstallStatus, ClassifiesAndChecksWhetherTheCopyRuns) {
  const std::string root = "C:\\Morva";
  // The packed version of the copy installed in the cases below, so a record can match it exactly
  // or miss it by one.
  const uint64_t build_1_2 = morva_win_engine::pack_version("1.2.0.0");
  struct Case {
    const char* name;
    // The text of provenance.json; without a value no file is written.
    std::optional<std::string> store;
    bool copy, running, running_fails;
    std::string status;
    bool expect_running;
  };
  auto store_with = [&](const std::string& path, uint64_t build) {
    return json::to_json(ProvenanceStore{1, {ManagedRecord{path, build, "s", 0}}}).dump();
  };
  const Case cases[] = {
      {"nothing installed", std::nullopt, false, false, false, "none", false},
      {"recorded folder and build", store_with(root, build_1_2), true, false, false, "managed", false},
      {"recorded and running", store_with(root, build_1_2), true, true, false, "managed", true},
      {"recorded folder, other build", store_with(root, build_1_2 + 1), true, false, false, "external", false},
      {"folder differs by a trailing separator", store_with(root + "\\", build_1_2), true, false, false, "external",
       false},
      {"folder differs by letter case", store_with("c:\\morva", build_1_2), true, false, false, "external", false},
      {"no record", std::nullopt, true, true, false, "external", true},
      {"running check fails", store_with(root, build_1_2), true, true, true, "managed", false},
  };
  for (const auto& c : cases) {
    // A new home for each case keeps the store file of one case from being read by a later case
    // that expects no record.
    IsolatedHome home;
    if (c.store) testing::write_file(home.data_dir() / "provenance.json", *c.store);
    FakeInstallProbe probe;  // no package registered
    if (c.copy) probe.with_install(root, FakeInstallProbe::portable(root, "1.2.0.0"));
    if (c.running) probe.with_running(root);
    // Set on top of with_running: the error outweighs the running copy, and status then reports
    // not running instead of failing as a whole.
    if (c.running_fails) probe.with_failing_running_check(EngineError::install("create process snapshot: denied"));

    WindowsUpdateRequest request;
    request.install_root = root;
    const auto status = install_status(probe, request);
    EXPECT_EQ(status.status, c.status) << c.name;
    EXPECT_EQ(status.running, c.expect_running) << c.name;
    EXPECT_EQ(status.installed.has_value(), c.copy) << c.name;
    const auto calls = probe.calls();
    // The running check comes last and is made only for a copy that was found. Calling back()
    // needs a non-empty list, which holds because detection asks the root even when there are no
    // records.
    EXPECT_EQ(calls.back() == (Call{"running", root}), c.copy) << c.name;
  }
}

// Absent values are written as null rather than left out, so a reader can rely on the same set of
// keys in both states.
TEST(InstallStatus, JsonWritesEveryKey) {
  EXPECT_EQ(json::compact(json::to_json(WinStatusResponse{})), R"({"installed":null,"status":"none","running":false})");

  WinStatusResponse found{FakeInstallProbe::msix("C:\\W", "1.0.0.0"), "managed", true};
  found.installed->installed_at = 1700000000;
  EXPECT_EQ(json::compact(json::to_json(found)),
            R"({"installed":{"path":"C:\\W","version":"1.0.0.0","arch":null,"source":"msix",)"
            R"("packageFamilyName":"Tavren.Morva_8wekyb3d8bbwe","installedAt":1700000000},)"
            R"("status":"managed","running":true})");
}

TEST(InstallStatusOrProbe, UsesAKnownDetectionWithoutProbing) {
  IsolatedHome home;
  FakeInstallProbe probe;
  probe.with_install("C:\\Root", FakeInstallProbe::portable("C:\\Root", "1.0.0.0"));
  WindowsUpdateRequest request;
  request.install_root = "C:\\Root";

  // Differs from the probe's copy in path, version and source, so the result cannot be mistaken
  // for a detected one.
  const auto known = FakeInstallProbe::msix("C:\\Known", "2.0.0.0");
  EXPECT_EQ(install_status_or_probe(probe, known, request), known);
  EXPECT_TRUE(probe.calls().empty());

  // Without a known copy the same call falls through to detection and finds the copy in the root.
  EXPECT_EQ(install_status_or_probe(probe, std::nullopt, request), FakeInstallProbe::portable("C:\\Root", "1.0.0.0"));
  EXPECT_FALSE(probe.calls().empty());
}

// ---------------------------------------------------------------- recording an install

TEST(RecordProvenanceForInstall, ReplacesTheOldRecordAndAppendsTheNew) {
  IsolatedHome home;
  ASSERT_TRUE(save_provenance(ProvenanceStore{1, {kRecordA, kRecordB}}));
  const auto installed = FakeInstallProbe::portable("C:\\New", "1.2.3.4");
  // Lies in the folder of kRecordA, which is what ties the replaced copy to that record.
  const auto replaced = FakeInstallProbe::portable("C:\\A", "0.9.0.0");

  const auto outcome = record_provenance_for_install(replaced, installed, record_source::kManagerInstalledPortable);
  EXPECT_EQ(json::compact(json::to_json(outcome)),
            R"({"primaryOk":true,"appState":"present","installClass":"managed","path":"C:\\New",)"
            R"("provenance":{"state":"ok","detail":null},"cleanup":{"state":"not_applicable","detail":null},)"
            R"("warnings":[],"recoveryActions":[]})");

  // The surviving record keeps its place and the new one goes to the back. The order matters,
  // since detection treats the last record as the newest.
  const auto store = current_provenance();
  ASSERT_EQ(store.managed.size(), 2u);
  EXPECT_EQ(store.managed[0], kRecordB);
  EXPECT_EQ(store.managed[1].path, "C:\\New");
  EXPECT_EQ(store.managed[1].build, morva_win_engine::pack_version("1.2.3.4"));
  EXPECT_EQ(store.managed[1].source, "manager-installed-portable");
}

TEST(RecordProvenanceForInstall, ReportsAFailedSaveInsideTheOutcome) {
  IsolatedHome home;
  // A non-empty folder in the place of the store file makes the save fail.
  fs::create_directories(home.data_dir() / "provenance.json" / "inside");
  const auto installed = FakeInstallProbe::msix("C:\\W", "1.0.0.0");

  const auto outcome = record_provenance_for_install(std::nullopt, installed, record_source::kManagerInstalledMsix);
  // The install itself counts as done, so the main step stays successful. The copy is classed as
  // external because no record of it could be saved, and the failure appears in the provenance
  // step.
  EXPECT_TRUE(outcome.primary_ok);
  EXPECT_EQ(outcome.app_state, "present");
  EXPECT_EQ(outcome.install_class, "external");
  EXPECT_EQ(outcome.path, "C:\\W");
  EXPECT_EQ(outcome.provenance.state, "failed");
  ASSERT_TRUE(outcome.provenance.detail);
  const std::string& detail = *outcome.provenance.detail;
  // Only the two ends are compared, since the middle holds the error text of the failed write.
  EXPECT_TRUE(detail.starts_with("托管记录保存失败（write provenance: ")) << detail;
  EXPECT_TRUE(detail.ends_with("）")) << detail;
  EXPECT_EQ(outcome.cleanup, (AncillaryStep{"not_applicable", std::nullopt}));
  // The warning repeats the detail and adds advice for the user, while the recovery action below
  // names the same retry for a program.
  EXPECT_EQ(outcome.warnings,
            std::vector<std::string>{detail + "；应用已安装，请用「开始管理」重试写入托管记录，勿重复安装"});
  EXPECT_EQ(outcome.recovery_actions, std::vector<std::string>{"record_provenance"});
}

// ---------------------------------------------------------------- the install record

TEST(InstalledWindowsMorvaJson, ReadsWithTheSystemsRules) {
  struct Case {
    const char* text;
    std::optional<std::string> error;
  };
  // Required fields are checked in the order path, version, source: an object with only a source
  // lacks two of them, and the error names path. For the optional fields null is accepted like
  // absence, and an unknown key is ignored. A negative installedAt is refused because the field is
  // unsigned.
  const Case cases[] = {
      {R"({"path":"C:\\M","version":"1.0.0.0","source":"portable"})", std::nullopt},
      {R"({"path":"C:\\M","version":"1.0.0.0","source":"msix","arch":null,"packageFamilyName":null,"installedAt":null,"extra":1})",
       std::nullopt},
      {R"({})", "missing field `path`"},
      {R"({"source":"msix"})", "missing field `path`"},
      {R"({"path":"p","source":"msix"})", "missing field `version`"},
      {R"({"path":"p","version":"1"})", "missing field `source`"},
      {R"({"path":1,"version":"1","source":"msix"})", json::invalid_type(json::Json(1), "a string")},
      {R"({"path":"p","version":"1","source":"msix","installedAt":-1})", json::invalid_value(json::Json(-1), "u64")},
  };
  for (const auto& c : cases) {
    const auto parsed = json::parse(c.text);
    ASSERT_TRUE(parsed) << c.text;
    const auto read = InstalledWindowsMorva::from_json(*parsed);
    if (c.error) {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error(), *c.error) << c.text;
    } else {
      // The message is evaluated only if the check fails, so error() is not called on a successful
      // read.
      EXPECT_TRUE(read) << c.text << ": " << read.error();
    }
  }

  auto full = FakeInstallProbe::portable("C:\\M", "1.2.3.4");
  full.installed_at = 7;
  // The read result is compared without unwrapping, so a read error fails the test too.
  const auto round = InstalledWindowsMorva::from_json(*json::parse(json::compact(json::to_json(full))));
  EXPECT_EQ(round, full);
  EXPECT_EQ(
      json::compact(json::to_json(InstalledWindowsMorva{"p", "v", {}, "portable", {}, {}})),
      R"({"path":"p","version":"v","arch":null,"source":"portable","packageFamilyName":null,"installedAt":null})");
}

}  // namespace
}  // namespace morva
