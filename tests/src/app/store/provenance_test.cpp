#include "src/app/store/provenance.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>

#include <gtest/gtest.h>

#include "engines/win/msix/app_version.hpp"
#include "src/core/download_flags.hpp"
#include "tests/support/fake_install_probe.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using morva_win_engine::EngineError;
using morva_win_engine::InstalledWindowsMorva;
using testing::FakeInstallProbe;
using testing::IsolatedHome;
using testing::LogCapture;
using Call = FakeInstallProbe::Call;

// Whether one line carries the level, the store's target and the message.
bool logged(const LogCapture& logs, const std::string& level, const std::string& message) {
  const std::string head = "[" + level + "] [morva_app_manager_lib::app::provenance] ";
  for (const auto& line : logs.lines())
    if (line.starts_with(head) && line.ends_with("] " + message)) return true;
  return false;
}

uint64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

constexpr const char* kOneRecord =
    R"({"schemaVersion":1,"managed":[{"path":"C:\\A","build":10,"source":"adopted-external","adoptedAtUnix":5}]})";
constexpr const char* kBackupRecord =
    R"({"schemaVersion":1,"managed":[{"path":"C:\\B","build":20,"source":"manager-installed-msix","adoptedAtUnix":6}]})";

const ManagedRecord kRecordA{"C:\\A", 10, "adopted-external", 5};
const ManagedRecord kRecordB{"C:\\B", 20, "manager-installed-msix", 6};

// ---------------------------------------------------------------- loading

TEST(ProvenanceLoad, ReportsEachCombinationOfPrimaryAndBackup) {
  constexpr const char* kWarnLevel = "WARN";
  constexpr const char* kErrorLevel = "ERROR";
  constexpr const char* kWarn = "configuration recovered from backup which=provenance detail=provenance.json";
  constexpr const char* kCorrupt = "configuration corrupt which=provenance detail=unrecoverable";
  struct Case {
    const char* name;
    std::optional<std::string> primary, backup;
    LoadStatus status;
    std::optional<std::string> detail;
    std::vector<ManagedRecord> records;
    const char* log;  // the one line that must be logged, or nullptr for none at all
  };
  const std::string recovered = "provenance.json 已从 .bak 备份恢复";
  const std::string unrecoverable = "provenance.json 损坏且 .bak 备份不可用，已使用空托管记录";
  const Case cases[] = {
      {"neither file", std::nullopt, std::nullopt, LoadStatus::Ok, std::nullopt, {}, nullptr},
      {"valid primary", kOneRecord, std::nullopt, LoadStatus::Ok, std::nullopt, {kRecordA}, nullptr},
      {"no schemaVersion", R"({"managed":[]})", std::nullopt, LoadStatus::Ok, std::nullopt, {}, nullptr},
      {"empty object", "{}", std::nullopt, LoadStatus::Ok, std::nullopt, {}, nullptr},
      {"unknown keys skipped",
       R"({"extra":{"deep":[1,2]},"managed":[{"path":"C:\\A","build":10,"note":null,"source":"adopted-external","adoptedAtUnix":5}]})",
       std::nullopt,
       LoadStatus::Ok,
       std::nullopt,
       {kRecordA},
       nullptr},
      {"trailing whitespace",
       std::string(kOneRecord) + " \r\n\t",
       std::nullopt,
       LoadStatus::Ok,
       std::nullopt,
       {kRecordA},
       nullptr},
      {"largest build",
       R"({"managed":[{"path":"p","build":18446744073709551615,"source":"s","adoptedAtUnix":0}]})",
       std::nullopt,
       LoadStatus::Ok,
       std::nullopt,
       {ManagedRecord{"p", UINT64_MAX, "s", 0}},
       nullptr},
      {"only backup", std::nullopt, kBackupRecord, LoadStatus::Recovered, recovered, {kRecordB}, kWarn},
      {"trailing text",
       std::string(kOneRecord) + " x",
       kBackupRecord,
       LoadStatus::Recovered,
       recovered,
       {kRecordB},
       kWarn},
      {"byte-order mark",
       "\xEF\xBB\xBF" + std::string(kOneRecord),
       kBackupRecord,
       LoadStatus::Recovered,
       recovered,
       {kRecordB},
       kWarn},
      {"negative build",
       R"({"managed":[{"path":"p","build":-1,"source":"s","adoptedAtUnix":0}]})",
       kBackupRecord,
       LoadStatus::Recovered,
       recovered,
       {kRecordB},
       kWarn},
      {"build too large",
       R"({"managed":[{"path":"p","build":18446744073709551616,"source":"s","adoptedAtUnix":0}]})",
       kBackupRecord,
       LoadStatus::Recovered,
       recovered,
       {kRecordB},
       kWarn},
      {"fractional build",
       R"({"managed":[{"path":"p","build":1.0,"source":"s","adoptedAtUnix":0}]})",
       kBackupRecord,
       LoadStatus::Recovered,
       recovered,
       {kRecordB},
       kWarn},
      {"exponent build",
       R"({"managed":[{"path":"p","build":1e3,"source":"s","adoptedAtUnix":0}]})",
       kBackupRecord,
       LoadStatus::Recovered,
       recovered,
       {kRecordB},
       kWarn},
      {"missing adoptedAtUnix",
       R"({"managed":[{"path":"p","build":1,"source":"s"}]})",
       kBackupRecord,
       LoadStatus::Recovered,
       recovered,
       {kRecordB},
       kWarn},
      {"null path",
       R"({"managed":[{"path":null,"build":1,"source":"s","adoptedAtUnix":0}]})",
       kBackupRecord,
       LoadStatus::Recovered,
       recovered,
       {kRecordB},
       kWarn},
      {"duplicate record key",
       R"({"managed":[{"path":"p","path":"q","build":1,"source":"s","adoptedAtUnix":0}]})",
       kBackupRecord,
       LoadStatus::Recovered,
       recovered,
       {kRecordB},
       kWarn},
      {"duplicate top key",
       R"({"managed":[],"managed":[]})",
       kBackupRecord,
       LoadStatus::Recovered,
       recovered,
       {kRecordB},
       kWarn},
      {"null managed", R"({"managed":null})", kBackupRecord, LoadStatus::Recovered, recovered, {kRecordB}, kWarn},
      {"string schemaVersion",
       R"({"schemaVersion":"1","managed":[]})",
       kBackupRecord,
       LoadStatus::Recovered,
       recovered,
       {kRecordB},
       kWarn},
      {"not an object", "[]", kBackupRecord, LoadStatus::Recovered, recovered, {kRecordB}, kWarn},
      {"nested 128 deep",
       R"({"x":)" + std::string(127, '[') + std::string(127, ']') + "}",
       kBackupRecord,
       LoadStatus::Recovered,
       recovered,
       {kRecordB},
       kWarn},
      {"both damaged", "{", "nope", LoadStatus::Corrupt, unrecoverable, {}, kCorrupt},
      {"damaged, no backup", "", std::nullopt, LoadStatus::Corrupt, unrecoverable, {}, kCorrupt},
      {"both empty", "", "", LoadStatus::Corrupt, unrecoverable, {}, kCorrupt},
  };
  for (const auto& c : cases) {
    IsolatedHome home;
    const fs::path file = home.data_dir() / "provenance.json";
    if (c.primary) testing::write_file(file, *c.primary);
    if (c.backup) testing::write_file(home.data_dir() / "provenance.json.bak", *c.backup);

    LogCapture logs;
    const auto load = load_provenance();
    EXPECT_EQ(load.outcome.status, c.status) << c.name;
    EXPECT_EQ(load.outcome.detail, c.detail) << c.name;
    EXPECT_EQ(load.outcome.backup_available, c.backup.has_value()) << c.name;
    EXPECT_FALSE(load.outcome.unknown_source) << c.name;
    EXPECT_EQ(load.store.schema_version, 1u) << c.name;
    EXPECT_EQ(load.store.managed, c.records) << c.name;
    if (c.log) {
      EXPECT_TRUE(logged(logs, c.status == LoadStatus::Recovered ? kWarnLevel : kErrorLevel, c.log)) << c.name;
      EXPECT_EQ(logs.lines().size(), 1u) << c.name;
    } else {
      EXPECT_TRUE(logs.lines().empty()) << c.name;
    }
    // A load never rewrites what it found.
    if (c.primary) {
      EXPECT_EQ(testing::read_file(file), *c.primary) << c.name;
    }
  }
}

TEST(ProvenanceLoad, NewerSchemaKeepsRecordsAndReplacesTheDetail) {
  struct Case {
    std::optional<std::string> primary, backup;
    LoadStatus status;
  };
  const std::string v7 =
      R"({"schemaVersion":7,"managed":[{"path":"C:\\A","build":10,"source":"adopted-external","adoptedAtUnix":5}]})";
  const Case cases[] = {
      {v7, std::nullopt, LoadStatus::Ok},
      {"damaged", v7, LoadStatus::Recovered},  // schema note wins over the recovery note
  };
  for (const auto& c : cases) {
    IsolatedHome home;
    if (c.primary) testing::write_file(home.data_dir() / "provenance.json", *c.primary);
    if (c.backup) testing::write_file(home.data_dir() / "provenance.json.bak", *c.backup);
    const auto load = load_provenance();
    EXPECT_EQ(load.outcome.status, c.status);
    EXPECT_EQ(load.outcome.detail, "provenance.json schema_version=7 高于当前支持版本 1");
    EXPECT_EQ(load.store.managed, std::vector<ManagedRecord>{kRecordA});
    EXPECT_EQ(load.store.schema_version, 1u);
  }
}

TEST(ProvenanceLoad, NewerSchemaIsWrittenBackAsVersionOne) {
  IsolatedHome home;
  testing::write_file(home.data_dir() / "provenance.json", R"({"schemaVersion":7,"managed":[]})");
  ASSERT_TRUE(save_provenance(current_provenance()));
  EXPECT_EQ(testing::read_file(home.data_dir() / "provenance.json"),
            "{\n  \"schemaVersion\": 1,\n  \"managed\": []\n}");
}

TEST(ProvenanceLoad, UnresolvableDataFolderGivesAnEmptyCorruptStore) {
  IsolatedHome home;
  home.env().unset("JXO_PACKAGED_SMOKE_DATA_DIR");  // an incomplete smoke setup has no data folder
  LogCapture logs;
  const auto load = load_provenance();
  EXPECT_EQ(load.outcome.status, LoadStatus::Corrupt);
  EXPECT_EQ(load.outcome.detail, "无法定位 provenance.json 数据目录");
  EXPECT_FALSE(load.outcome.backup_available);
  EXPECT_TRUE(load.store.managed.empty());
  EXPECT_TRUE(logged(logs, "ERROR", "configuration corrupt which=provenance detail=missing-data-dir"));

  const auto saved = save_provenance(ProvenanceStore{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, AppError::Kind::Internal);
  EXPECT_EQ(saved.error().message, "no data directory");
}

TEST(ProvenanceReadWithBackup, TellsWhichCopyServed) {
  IsolatedHome home;
  const fs::path file = home.data_dir() / "provenance.json";
  EXPECT_EQ(read_provenance_with_backup(file).second, platform::LoadSource::None);
  testing::write_file(home.data_dir() / "provenance.json.bak", kBackupRecord);
  EXPECT_EQ(read_provenance_with_backup(file).second, platform::LoadSource::Backup);
  testing::write_file(file, kOneRecord);
  const auto [store, source] = read_provenance_with_backup(file);
  EXPECT_EQ(source, platform::LoadSource::Primary);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->managed, std::vector<ManagedRecord>{kRecordA});
}

// ---------------------------------------------------------------- saving

TEST(ProvenanceSave, WritesTheFileFormatAndKeepsThePreviousAsBackup) {
  IsolatedHome home;
  const fs::path file = home.data_dir() / "provenance.json";

  ASSERT_TRUE(save_provenance(ProvenanceStore{1, {kRecordA}}));
  EXPECT_EQ(testing::read_file(file),
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"managed\": [\n"
            "    {\n"
            "      \"path\": \"C:\\\\A\",\n"
            "      \"build\": 10,\n"
            "      \"source\": \"adopted-external\",\n"
            "      \"adoptedAtUnix\": 5\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_FALSE(fs::exists(home.data_dir() / "provenance.json.bak"));

  ASSERT_TRUE(save_provenance(ProvenanceStore{1, {kRecordA, kRecordB}}));
  EXPECT_EQ(current_provenance().managed, (std::vector<ManagedRecord>{kRecordA, kRecordB}));

  // The previous list survives a damaged primary through the backup.
  testing::write_file(file, "garbage");
  const auto load = load_provenance();
  EXPECT_EQ(load.outcome.status, LoadStatus::Recovered);
  EXPECT_EQ(load.store.managed, std::vector<ManagedRecord>{kRecordA});
}

TEST(ProvenanceSave, ReportsAFailedWrite) {
  IsolatedHome home;
  fs::create_directories(home.data_dir() / "provenance.json" / "inside");
  const auto saved = save_provenance(ProvenanceStore{1, {kRecordA}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, AppError::Kind::Internal);
  EXPECT_TRUE(saved.error().message.starts_with("write provenance: ")) << saved.error().message;
  EXPECT_GT(saved.error().message.size(), std::string("write provenance: ").size());
}

TEST(NewManagedRecord, ReplacesTheFoldersRecordAtTheEnd) {
  ProvenanceStore store{4, {kRecordA, kRecordB, ManagedRecord{"C:\\A", 99, "old", 1}}};
  const uint64_t before = now_seconds();
  new_managed_record(store, "C:\\A", 42, record_source::kManagerInstalledPortable);
  const uint64_t after = now_seconds();

  EXPECT_EQ(store.schema_version, 1u);
  ASSERT_EQ(store.managed.size(), 2u);
  EXPECT_EQ(store.managed[0], kRecordB);
  const ManagedRecord& added = store.managed[1];
  EXPECT_EQ(added.path, "C:\\A");
  EXPECT_EQ(added.build, 42u);
  EXPECT_EQ(added.source, "manager-installed-portable");
  EXPECT_GE(added.adopted_at_unix, before);
  EXPECT_LE(added.adopted_at_unix, after);

  // Another spelling of the folder is another folder.
  new_managed_record(store, "c:\\a\\", 1, "s");
  EXPECT_EQ(store.managed.size(), 3u);
}

// ---------------------------------------------------------------- detection

TEST(InstallDetection, FollowsTheDetectionOrder) {
  const std::string root = "C:\\Root";
  const auto root_copy = FakeInstallProbe::portable(root, "1.0.0.0");
  const auto older_copy = FakeInstallProbe::portable("C:\\Old", "2.0.0.0");
  const auto newer_copy = FakeInstallProbe::portable("C:\\New", "3.0.0.0");
  const auto msix_copy = FakeInstallProbe::msix("C:\\Program Files\\WindowsApps\\Tavren.Morva", "4.0.0.0");
  const ManagedRecord root_record{root, 1, "s", 0};
  const ManagedRecord older{"C:\\Old", 1, "s", 0};
  const ManagedRecord newer{"C:\\New", 1, "s", 0};

  struct Case {
    const char* name;
    std::vector<ManagedRecord> records;
    bool root_holds_copy, old_holds_copy, new_holds_copy;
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
    EXPECT_EQ(probe.calls(), c.calls) << c.name;
  }
}

TEST(InstallDetection, MatchesRecordedPathsAsExactText) {
  // A record spelled differently does not claim the root's copy: detection
  // goes on past step one and reports the copy as unrecorded, through the
  // package query's fallback to the install root.
  const std::string root = "C:\\Root";
  for (const std::string recorded : {"c:\\root", "C:\\Root\\", "C:/Root"}) {
    FakeInstallProbe probe;
    probe.with_install(root, FakeInstallProbe::portable(root, "1.0.0.0"));
    EXPECT_EQ(detect_install_with_records(probe, root, {ManagedRecord{recorded, 1, "s", 0}}),
              FakeInstallProbe::portable(root, "1.0.0.0"))
        << recorded;
    EXPECT_EQ(probe.calls(), (std::vector<Call>{{"detect", root}, {"detect", recorded}, {"msix", root}})) << recorded;
  }
}

// ---------------------------------------------------------------- status

TEST(InstallStatus, ClassifiesAndChecksWhetherTheCopyRuns) {
  const std::string root = "C:\\Morva";
  const uint64_t build_1_2 = morva_win_engine::pack_version("1.2.0.0");
  struct Case {
    const char* name;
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
    IsolatedHome home;
    if (c.store) testing::write_file(home.data_dir() / "provenance.json", *c.store);
    FakeInstallProbe probe;  // no package registered
    if (c.copy) probe.with_install(root, FakeInstallProbe::portable(root, "1.2.0.0"));
    if (c.running) probe.with_running(root);
    if (c.running_fails) probe.with_failing_running_check(EngineError::install("create process snapshot: denied"));

    WindowsUpdateRequest request;
    request.install_root = root;
    const auto status = install_status(probe, request);
    EXPECT_EQ(status.status, c.status) << c.name;
    EXPECT_EQ(status.running, c.expect_running) << c.name;
    EXPECT_EQ(status.installed.has_value(), c.copy) << c.name;
    const auto calls = probe.calls();
    EXPECT_EQ(calls.back() == (Call{"running", root}), c.copy) << c.name;
  }
}

TEST(InstallStatus, JsonWritesEveryKey) {
  EXPECT_EQ(json::compact(WinStatusResponse{}.to_json()), R"({"installed":null,"status":"none","running":false})");

  WinStatusResponse found{FakeInstallProbe::msix("C:\\W", "1.0.0.0"), "managed", true};
  found.installed->installed_at = 1700000000;
  EXPECT_EQ(json::compact(found.to_json()),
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

  const auto known = FakeInstallProbe::msix("C:\\Known", "2.0.0.0");
  EXPECT_EQ(install_status_or_probe(probe, known, request), known);
  EXPECT_TRUE(probe.calls().empty());

  EXPECT_EQ(install_status_or_probe(probe, std::nullopt, request), FakeInstallProbe::portable("C:\\Root", "1.0.0.0"));
  EXPECT_FALSE(probe.calls().empty());
}

// ---------------------------------------------------------------- recording an install

TEST(RecordProvenanceForInstall, ReplacesTheOldRecordAndAppendsTheNew) {
  IsolatedHome home;
  ASSERT_TRUE(save_provenance(ProvenanceStore{1, {kRecordA, kRecordB}}));
  const auto installed = FakeInstallProbe::portable("C:\\New", "1.2.3.4");
  const auto replaced = FakeInstallProbe::portable("C:\\A", "0.9.0.0");

  const auto outcome = record_provenance_for_install(replaced, installed, record_source::kManagerInstalledPortable);
  EXPECT_EQ(json::compact(json::to_json(outcome)),
            R"({"primaryOk":true,"appState":"present","installClass":"managed","path":"C:\\New",)"
            R"("provenance":{"state":"ok","detail":null},"cleanup":{"state":"not_applicable","detail":null},)"
            R"("warnings":[],"recoveryActions":[]})");

  const auto store = current_provenance();
  ASSERT_EQ(store.managed.size(), 2u);
  EXPECT_EQ(store.managed[0], kRecordB);
  EXPECT_EQ(store.managed[1].path, "C:\\New");
  EXPECT_EQ(store.managed[1].build, morva_win_engine::pack_version("1.2.3.4"));
  EXPECT_EQ(store.managed[1].source, "manager-installed-portable");
}

TEST(RecordProvenanceForInstall, ReportsAFailedSaveInsideTheOutcome) {
  IsolatedHome home;
  fs::create_directories(home.data_dir() / "provenance.json" / "inside");
  const auto installed = FakeInstallProbe::msix("C:\\W", "1.0.0.0");

  const auto outcome = record_provenance_for_install(std::nullopt, installed, record_source::kManagerInstalledMsix);
  EXPECT_TRUE(outcome.primary_ok);
  EXPECT_EQ(outcome.app_state, "present");
  EXPECT_EQ(outcome.install_class, "external");
  EXPECT_EQ(outcome.path, "C:\\W");
  EXPECT_EQ(outcome.provenance.state, "failed");
  ASSERT_TRUE(outcome.provenance.detail);
  const std::string& detail = *outcome.provenance.detail;
  EXPECT_TRUE(detail.starts_with("托管记录保存失败（write provenance: ")) << detail;
  EXPECT_TRUE(detail.ends_with("）")) << detail;
  EXPECT_EQ(outcome.cleanup, (AncillaryStep{"not_applicable", std::nullopt}));
  EXPECT_EQ(outcome.warnings,
            std::vector<std::string>{detail + "；应用已安装，请用「开始管理」重试写入托管记录，勿重复安装"});
  EXPECT_EQ(outcome.recovery_actions, std::vector<std::string>{"record_provenance"});
}

// ---------------------------------------------------------------- small services

TEST(CheckDownloadCancelled, FollowsTheWindowsFlag) {
  windows_download_cancel_flag = false;
  mac_download_cancel_flag = true;
  EXPECT_EQ(check_download_cancelled(), std::nullopt);
  windows_download_cancel_flag = true;
  EXPECT_EQ(check_download_cancelled(), "download cancelled");
  windows_download_cancel_flag = false;
  mac_download_cancel_flag = false;
}

TEST(SerializeMacStatus, LeavesAbsentOptionalKeysOut) {
  MacInstallStatus bare;
  bare.status = "none";
  EXPECT_EQ(serialize_mac_status(bare), R"({"installed":null,"status":"none","running":false})");

  MacInstallStatus full;
  full.installed = json::Json{{"path", "/Applications/Morva.app"}};
  full.status = "managed";
  full.running = true;
  full.ambiguous_paths = std::vector<std::string>{"/a", "/b"};
  full.outcome = ancillary_outcome_ok("present", "managed");
  EXPECT_EQ(serialize_mac_status(full),
            R"({"installed":{"path":"/Applications/Morva.app"},"status":"managed","running":true,)"
            R"("ambiguousPaths":["/a","/b"],"outcome":{"primaryOk":true,"appState":"present",)"
            R"("installClass":"managed","path":null,"provenance":{"state":"ok","detail":null},)"
            R"("cleanup":{"state":"ok","detail":null},"warnings":[],"recoveryActions":[]}})");
}

TEST(Ancillary, HelpersBuildTheirSteps) {
  EXPECT_EQ(ancillary_step_failed("x"), (AncillaryStep{"failed", "x"}));
  EXPECT_EQ(ancillary_step_ok("y"), (AncillaryStep{"ok", "y"}));
  AncillaryOutcome outcome = ancillary_outcome_ok("absent", "none");
  push_recovery_action(outcome, "record_provenance");
  push_recovery_action(outcome, "cleanup_metadata");
  push_recovery_action(outcome, "record_provenance");
  EXPECT_EQ(outcome.recovery_actions, (std::vector<std::string>{"record_provenance", "cleanup_metadata"}));
}

// ---------------------------------------------------------------- the install record

TEST(InstalledWindowsMorvaJson, ReadsWithTheSystemsRules) {
  struct Case {
    const char* text;
    std::optional<std::string> error;
  };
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
      EXPECT_TRUE(read) << c.text << ": " << read.error();
    }
  }

  auto full = FakeInstallProbe::portable("C:\\M", "1.2.3.4");
  full.installed_at = 7;
  const auto round = InstalledWindowsMorva::from_json(*json::parse(json::compact(json::to_json(full))));
  EXPECT_EQ(round, full);
  EXPECT_EQ(
      json::compact(json::to_json(InstalledWindowsMorva{"p", "v", {}, "portable", {}, {}})),
      R"({"path":"p","version":"v","arch":null,"source":"portable","packageFamilyName":null,"installedAt":null})");
}

}  // namespace
}  // namespace morva
