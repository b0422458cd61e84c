/*
 * Exercises loading and saving of provenance.json, the list of managed install records, using real
 * files in a scratch data folder. A typical test creates an IsolatedHome first, writes the primary
 * file, its .bak copy or both, then calls the store and compares the returned records, the outcome
 * and the captured log lines. Saving is checked through the bytes on disk and by loading them
 * again. The last tests need no files: they cover replacing a record in memory and the small
 * helpers that build ancillary steps.
 */
#include "src/app/store/provenance.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>

#include <gtest/gtest.h>

#include "src/app/store/ancillary.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedHome;
using testing::LogCapture;

// Whether one line carries the level, the store's target and the message.
bool logged(const LogCapture& logs, const std::string& level, const std::string& message) {
  // A log line has a further bracketed part between the target and the message. Only the start and
  // the end are compared, so that middle part may change freely; the "] " put before the message
  // makes sure the whole message matches and not just its tail.
  const std::string head = "[" + level + "] [morva_app_manager_lib::app::provenance] ";
  for (const auto& line : logs.lines())
    if (line.starts_with(head) && line.ends_with("] " + message)) return true;
  return false;
}

// Counts whole Unix seconds, rounded down, so that a reading before and one after a call can
// bracket a stored adopted_at_unix.
uint64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The raw string holds the JSON escape C:\\A, which decodes to one backslash and so equals the
// path of kRecordA.
constexpr const char* kOneRecord =
    R"({"schemaVersion":1,"managed":[{"path":"C:\\A","build":10,"source":"adopted-external","adoptedAtUnix":5}]})";
// Differs from kOneRecord in every field of its record, so the loaded record alone shows which of
// the two files was used.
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
  // For primary and backup, nullopt means the file is not created at all, while an empty string
  // creates a file of zero bytes. The two behave differently: two absent files load as Ok, two
  // empty ones as Corrupt.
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
  // Each unreadable primary that has the valid backup beside it must end in Recovered with
  // kRecordB, which proves the primary was refused as a whole and not read in part. For the build,
  // 18446744073709551615 is the largest 64-bit value and passes, while one more is refused; 1.0
  // and 1e3 are refused although they are whole numbers. The nested case is one object around 127
  // arrays, which makes 128 levels.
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
    // A new home for each row keeps files written for one case from being found by the next.
    IsolatedHome home;
    const fs::path file = home.data_dir() / "provenance.json";
    if (c.primary) testing::write_file(file, *c.primary);
    if (c.backup) testing::write_file(home.data_dir() / "provenance.json.bak", *c.backup);

    // Capturing starts after the files are in place and just before the load, so the line counts
    // below belong to the load alone.
    LogCapture logs;
    const auto load = load_provenance();
    EXPECT_EQ(load.outcome.status, c.status) << c.name;
    EXPECT_EQ(load.outcome.detail, c.detail) << c.name;
    // This flag tells that a backup file exists, not that it can be read: in the "both damaged"
    // row it is true although the load ends in Corrupt.
    EXPECT_EQ(load.outcome.backup_available, c.backup.has_value()) << c.name;
    EXPECT_FALSE(load.outcome.unknown_source) << c.name;
    // The version in memory is 1 in every row, including those where the file has no schemaVersion
    // or nothing could be read.
    EXPECT_EQ(load.store.schema_version, 1u) << c.name;
    EXPECT_EQ(load.store.managed, c.records) << c.name;
    if (c.log) {
      // The level follows from the status: a recovery is a warning, a corrupt store an error. The
      // size check on the next line rules out a second message.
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
  // Version 7 is above the supported 1, but the record has the known shape, so it must still be
  // read.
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
    // Both rows expect the same text. In the second one the load also recovered from the backup,
    // which only the status still shows, because provenance keeps a single note.
    EXPECT_EQ(load.outcome.detail, "provenance.json schema_version=7 高于当前支持版本 1");
    EXPECT_EQ(load.store.managed, std::vector<ManagedRecord>{kRecordA});
    EXPECT_EQ(load.store.schema_version, 1u);
  }
}

// Loads a version 7 file and saves the result at once. The version is lowered to 1 during the
// load, so saving does not carry the 7 over; an empty list is written as [] on one line, with no
// line break after the last brace.
TEST(ProvenanceLoad, NewerSchemaIsWrittenBackAsVersionOne) {
  IsolatedHome home;
  testing::write_file(home.data_dir() / "provenance.json", R"({"schemaVersion":7,"managed":[]})");
  ASSERT_TRUE(save_provenance(current_provenance()));
  EXPECT_EQ(testing::read_file(home.data_dir() / "provenance.json"),
            "{\n  \"schemaVersion\": 1,\n  \"managed\": []\n}");
}

TEST(ProvenanceLoad, UnresolvableDataFolderGivesAnEmptyCorruptStore) {
  IsolatedHome home;
  // Has to come after the home is built, since the home is what provides the environment for the
  // test.
  home.env().unset("JXO_PACKAGED_SMOKE_DATA_DIR");  // an incomplete smoke setup has no data folder
  LogCapture logs;
  const auto load = load_provenance();
  EXPECT_EQ(load.outcome.status, LoadStatus::Corrupt);
  EXPECT_EQ(load.outcome.detail, "无法定位 provenance.json 数据目录");
  EXPECT_FALSE(load.outcome.backup_available);
  EXPECT_TRUE(load.store.managed.empty());
  EXPECT_TRUE(logged(logs, "ERROR", "configuration corrupt which=provenance detail=missing-data-dir"));

  // Without a folder a save reports an Internal error to its caller, whereas the load above still
  // hands back a usable empty store.
  const auto saved = save_provenance(ProvenanceStore{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, AppError::Kind::Internal);
  EXPECT_EQ(saved.error().message, "no data directory");
}

// The files are added one at a time and stay in place, so the order of the steps matters: nothing,
// then only the backup, then both. The last read therefore also proves that a readable primary
// wins over a readable backup.
TEST(ProvenanceReadWithBackup, TellsWhichCopyServed) {
  IsolatedHome home;
  const fs::path file = home.data_dir() / "provenance.json";
  EXPECT_EQ(read_provenance_with_backup(file).second, platform::LoadSource::None);
  testing::write_file(home.data_dir() / "provenance.json.bak", kBackupRecord);
  EXPECT_EQ(read_provenance_with_backup(file).second, platform::LoadSource::Backup);
  testing::write_file(file, kOneRecord);
  const auto [store, source] = read_provenance_with_backup(file);
  EXPECT_EQ(source, platform::LoadSource::Primary);
  // Stops the test here if nothing was read, because the next line dereferences the store.
  ASSERT_TRUE(store);
  EXPECT_EQ(store->managed, std::vector<ManagedRecord>{kRecordA});
}

// ---------------------------------------------------------------- saving

TEST(ProvenanceSave, WritesTheFileFormatAndKeepsThePreviousAsBackup) {
  IsolatedHome home;
  const fs::path file = home.data_dir() / "provenance.json";

  ASSERT_TRUE(save_provenance(ProvenanceStore{1, {kRecordA}}));
  // The four backslashes in this literal are two in the file, which is the JSON escape for the
  // single one in C:\A. Indentation, key order and the missing final line break are all part of
  // the comparison.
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
  // The first save has no earlier file to keep, so no backup may appear.
  EXPECT_FALSE(fs::exists(home.data_dir() / "provenance.json.bak"));

  ASSERT_TRUE(save_provenance(ProvenanceStore{1, {kRecordA, kRecordB}}));
  EXPECT_EQ(current_provenance().managed, (std::vector<ManagedRecord>{kRecordA, kRecordB}));

  // The previous list survives a damaged primary through the backup.
  testing::write_file(file, "garbage");
  // The backup is one save behind the primary. It holds the list with kRecordA alone, so kRecordB,
  // added by the second save, is gone after the recovery.
  const auto load = load_provenance();
  EXPECT_EQ(load.outcome.status, LoadStatus::Recovered);
  EXPECT_EQ(load.store.managed, std::vector<ManagedRecord>{kRecordA});
}

TEST(ProvenanceSave, ReportsAFailedWrite) {
  IsolatedHome home;
  // A folder that is not empty takes the place of the target file, which makes the final write
  // fail on the real file system without any mock.
  fs::create_directories(home.data_dir() / "provenance.json" / "inside");
  const auto saved = save_provenance(ProvenanceStore{1, {kRecordA}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, AppError::Kind::Internal);
  EXPECT_TRUE(saved.error().message.starts_with("write provenance: ")) << saved.error().message;
  // The message must go on after its prefix, so that the underlying cause reaches the caller.
  EXPECT_GT(saved.error().message.size(), std::string("write provenance: ").size());
}

TEST(NewManagedRecord, ReplacesTheFoldersRecordAtTheEnd) {
  // Starts with two records for C:\A and a version of 4. Both records must go, not just the first;
  // kRecordB moves to the front, the new record is appended behind it and the version is set to 1.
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
  // Paths are compared as plain text, so the different case and the trailing backslash match
  // nothing: no record is removed and the count goes from 2 to 3.
  EXPECT_EQ(store.managed.size(), 3u);
}

// ---------------------------------------------------------------- small services

TEST(Ancillary, HelpersBuildTheirSteps) {
  EXPECT_EQ(ancillary_step_failed("x"), (AncillaryStep{"failed", "x"}));
  EXPECT_EQ(ancillary_step_ok("y"), (AncillaryStep{"ok", "y"}));
  // The third push repeats the first action and is dropped. The list keeps the order in which
  // actions were first added.
  AncillaryOutcome outcome = ancillary_outcome_ok("absent", "none");
  push_recovery_action(outcome, "record_provenance");
  push_recovery_action(outcome, "cleanup_metadata");
  push_recovery_action(outcome, "record_provenance");
  EXPECT_EQ(outcome.recovery_actions, (std::vector<std::string>{"record_provenance", "cleanup_metadata"}));
}

}  // namespace
}  // namespace morva
