/*
 * Checks how the load results of the settings and provenance files become one health record, and
 * how that record is renewed. from_loads merges two outcomes in memory, refresh_backup_flags looks
 * at the disk again for the backups, and reload_config_health loads both files and replaces the
 * shared record. The tests that touch the disk work in an IsolatedHome and depend on which files
 * have been written so far.
 */
#include "src/app/store/config_health.hpp"

#include <gtest/gtest.h>

#include "tests/support/scratch.hpp"

namespace morva {
namespace {

using testing::IsolatedHome;
using testing::write_file;

// Spelled as its three UTF-8 bytes; the golden JSON below holds the same character literally, so
// the two must stay equal.
constexpr const char* kSep = "\xEF\xBC\x9B";  // U+FF1B

// The braces fill SettingsLoadOutcome by position, so the argument order here must follow the
// order of its fields.
SettingsLoadOutcome outcome(LoadStatus status, std::optional<std::string> detail = std::nullopt,
                            std::optional<std::string> unknown_source = std::nullopt, bool backup = false) {
  return SettingsLoadOutcome{status, std::move(detail), std::move(unknown_source), backup};
}

TEST(ConfigHealth, JoinsTheTwoLoadsSettingsFirst) {
  const struct {
    SettingsLoadOutcome settings;
    SettingsLoadOutcome provenance;
    const char* golden;
    bool healthy;
  } cases[] = {
      {outcome(LoadStatus::Ok), outcome(LoadStatus::Ok),
       R"({"settingsStatus":"ok","provenanceStatus":"ok","unknownSource":null,"detail":null,)"
       R"("settingsBackupAvailable":false,"provenanceBackupAvailable":false})",
       true},
      {outcome(LoadStatus::Recovered, "s-note", std::nullopt, true), outcome(LoadStatus::Corrupt, "p-note"),
       R"({"settingsStatus":"recovered","provenanceStatus":"corrupt","unknownSource":null,)"
       R"("detail":"s-note；p-note","settingsBackupAvailable":true,"provenanceBackupAvailable":false})",
       false},
      {outcome(LoadStatus::Ok), outcome(LoadStatus::Recovered, "p-note", std::nullopt, true),
       R"({"settingsStatus":"ok","provenanceStatus":"recovered","unknownSource":null,"detail":"p-note",)"
       R"("settingsBackupAvailable":false,"provenanceBackupAvailable":true})",
       false},
      // Only the settings' unknown source counts.
      {outcome(LoadStatus::Ok, std::nullopt, "beta"), outcome(LoadStatus::Ok, std::nullopt, "ignored"),
       R"({"settingsStatus":"ok","provenanceStatus":"ok","unknownSource":"beta","detail":null,)"
       R"("settingsBackupAvailable":false,"provenanceBackupAvailable":false})",
       false},
      // A note alone (a newer schema, say) leaves the files healthy.
      {outcome(LoadStatus::Ok, "newer schema"), outcome(LoadStatus::Ok),
       R"({"settingsStatus":"ok","provenanceStatus":"ok","unknownSource":null,"detail":"newer schema",)"
       R"("settingsBackupAvailable":false,"provenanceBackupAvailable":false})",
       true},
  };
  for (const auto& c : cases) {
    // The cases show the rule for healthy: both statuses are Ok and no unknown source is set. A
    // detail text or a backup flag does not decide it.
    const ConfigHealth health = ConfigHealth::from_loads(c.settings, c.provenance);
    EXPECT_EQ(json::compact(json::to_json(health)), c.golden);
    EXPECT_EQ(health.healthy(), c.healthy) << c.golden;
  }
  // With notes on both sides the separator goes between them; the cases above with a single note
  // show that it is left out there.
  EXPECT_EQ(*ConfigHealth::from_loads(outcome(LoadStatus::Ok, "a"), outcome(LoadStatus::Ok, "b")).detail,
            std::string("a") + kSep + "b");
}

TEST(ConfigHealth, BackupFlagsFollowTheFilesPresentNow) {
  IsolatedHome home;
  ConfigHealth health;
  // Both flags start true while no backup exists, so the refresh has to clear them and not merely
  // add new ones.
  health.settings_backup_available = health.provenance_backup_available = true;
  health = refresh_backup_flags(health);
  EXPECT_FALSE(health.settings_backup_available);
  EXPECT_FALSE(health.provenance_backup_available);

  // One backup alone shows that the flags are worked out separately and not as a pair.
  write_file(home.data_dir() / "provenance.json.bak", "{}");
  health = refresh_backup_flags(health);
  EXPECT_FALSE(health.settings_backup_available);
  EXPECT_TRUE(health.provenance_backup_available);

  write_file(home.data_dir() / "settings.json.bak", "{}");
  // The result is not stored, so health still carries a false settings flag and a true provenance
  // flag into the next step.
  EXPECT_TRUE(refresh_backup_flags(health).settings_backup_available);

  // Without a data folder neither flag can be true.
  home.env().unset("JXO_PACKAGED_SMOKE_DATA_DIR");
  // Both .bak files are still on disk and the provenance flag goes in true. Both flags must come
  // out false because the folder cannot be resolved, not because the files are gone.
  const ConfigHealth none = refresh_backup_flags(health);
  EXPECT_FALSE(none.settings_backup_available);
  EXPECT_FALSE(none.provenance_backup_available);
}

TEST(ConfigHealth, ReloadReadsBothFilesAndReplacesTheSharedRecord) {
  IsolatedHome home;
  // Starts from a corrupt record with its own note, so anything carried over from it would show up
  // in the comparisons below.
  SharedConfigHealth shared(ConfigHealth::from_loads(outcome(LoadStatus::Corrupt, "stale"), outcome(LoadStatus::Ok)));

  write_file(home.data_dir() / "settings.json", R"({"source":"beta"})");
  write_file(home.data_dir() / "provenance.json", "not json");
  // A readable backup beside the unreadable main file is what turns the provenance status into
  // Recovered.
  write_file(home.data_dir() / "provenance.json.bak", R"({"schemaVersion":1,"managed":[]})");

  const ConfigHealth reloaded = reload_config_health(shared);
  EXPECT_EQ(reloaded.settings_status, LoadStatus::Ok);
  EXPECT_EQ(reloaded.unknown_source, "beta");
  EXPECT_EQ(reloaded.provenance_status, LoadStatus::Recovered);
  // The first note comes from the settings and the second from provenance, the same order as in
  // from_loads. The texts are compared in full, so a change of wording in the loader breaks this
  // line.
  EXPECT_EQ(reloaded.detail,
            std::string("未知更新源 \"beta\" 已归一为 auto") + kSep + "provenance.json 已从 .bak 备份恢复");
  EXPECT_FALSE(reloaded.settings_backup_available);
  EXPECT_TRUE(reloaded.provenance_backup_available);
  // The returned copy and the shared record must agree, or callers would see different states
  // after a reload.
  EXPECT_EQ(shared.copy(), reloaded);
  // Nothing is written.
  EXPECT_EQ(testing::read_file(home.data_dir() / "provenance.json"), "not json");
}

}  // namespace
}  // namespace morva
