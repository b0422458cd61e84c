#pragma once
// The native theme's records on disk: the backup of the managed units from
// before the first theme (morva-theme-native-backup.json), and the journal
// of a native theme transaction (journal.json) with its phases.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json.hpp"
#include "engines/theme/error.hpp"
#include "engines/theme/native/plan.hpp"

namespace morva_theme_engine {

// ---- the backup ---------------------------------------------------------------

inline constexpr uint32_t kNativeBackupFormat = 2;

morva::Expected<std::map<std::string, std::string>, std::string> read_text_map(const morva::json::Json& value);
morva::Expected<std::map<std::string, std::optional<std::string>>, std::string> read_optional_text_map(
    const morva::json::Json& value);

// Members in the order of their JSON keys. `sections` holds a table's unit
// (empty when the table was absent), `top_keys` a key's line (null when it
// was absent); both keyed by the managed names.
struct NativeBackup {
  uint32_t format_version = 1;  // a file without it was written in the first format
  std::string saved_at;
  std::optional<std::string> source_sha256;
  std::map<std::string, std::string> sections;
  // The appearanceTheme line; what the first format restores from.
  std::optional<std::string> appearance_theme;
  std::map<std::string, std::optional<std::string>> top_keys;

  bool operator==(const NativeBackup&) const = default;

  static constexpr std::string_view record_name = "NativeBackup";
  static constexpr auto fields =
      std::tuple{morva::json::defaulted_field("format_version", &NativeBackup::format_version),
                 morva::json::field("saved_at", &NativeBackup::saved_at),
                 morva::json::nullable_field("source_sha256", &NativeBackup::source_sha256),
                 morva::json::field("sections", &NativeBackup::sections, read_text_map),
                 morva::json::nullable_field("appearance_theme", &NativeBackup::appearance_theme),
                 morva::json::defaulted_field("top_keys", &NativeBackup::top_keys, read_optional_text_map)};
};

// A backup file's bytes as a NativeBackup: one JSON object with the keys
// above (repeated keys, a missing `saved_at` or `sections`, a value of the
// wrong type and trailing text refused); the reader's text on failure.
morva::Expected<NativeBackup, std::string> native_backup_from_slice(std::string_view bytes);
// Two-space pretty JSON followed by one LF.
std::string native_backup_text(const NativeBackup& backup);

// The backup of the units read from a text (in the current format).
NativeBackup native_backup_from_units(const NativeUnits& units, std::string saved_at, std::string source_sha256);
// The plan that puts the saved units back: a saved key line or table is
// set, a key saved as null and a table saved empty are removed, and a key
// the backup does not name is kept. A backup of the first format restores
// only appearanceTheme, and only when it saved a line.
NativePlan native_plan_from_backup(const NativeBackup& backup);

// ---- the transaction journal ----------------------------------------------------

// Indexed in this order by the recovery's decisions.
enum class TxPhase {
  Validating,
  Prepared,
  MorvaStopped,
  ConfigCommitted,
  MorvaLaunched,
  InjectionVerified,
  SelectionPersisted,
  Committed,
  RollingBack,
  RolledBack,
  RecoveryRequired,
};

inline constexpr morva::json::EnumTexts<TxPhase, 11> kTxPhaseTexts{
    "TxPhase",
    {TxPhase::Validating, TxPhase::Prepared, TxPhase::MorvaStopped, TxPhase::ConfigCommitted, TxPhase::MorvaLaunched,
     TxPhase::InjectionVerified, TxPhase::SelectionPersisted, TxPhase::Committed, TxPhase::RollingBack,
     TxPhase::RolledBack, TxPhase::RecoveryRequired},
    {"validating", "prepared", "morva_stopped", "config_committed", "morva_launched", "injection_verified",
     "selection_persisted", "committed", "rolling_back", "rolled_back", "recovery_required"}};

// The JSON name ("morva_stopped").
std::string_view to_string(TxPhase phase);
// The name a refusal shows ("MorvaStopped").
std::string_view display_name(TxPhase phase);
morva::Expected<TxPhase, std::string> read_tx_phase(const morva::json::Json& value);
// Committed and rolled back; every other phase is unfinished.
bool is_finished(TxPhase phase);

inline constexpr uint32_t kJournalFormat = 1;

// Members in the order of their JSON keys; every absent value is written
// as null.
struct Journal {
  uint32_t format_version = kJournalFormat;
  std::string tx_id;
  std::string operation;  // "apply", "off_full", "snapshot_restore"
  std::optional<std::string> theme_id;
  TxPhase phase = TxPhase::Prepared;
  std::string started_at;  // "unix:<seconds>"
  bool was_morva_running = false;
  std::optional<std::string> previous_active_theme;
  std::string preimage_sha256;
  std::optional<std::string> staged_sha256;
  std::optional<std::string> last_error;

  bool operator==(const Journal&) const = default;

  static constexpr std::string_view record_name = "Journal";
  static constexpr auto fields =
      std::tuple{morva::json::field("formatVersion", &Journal::format_version),
                 morva::json::field("txId", &Journal::tx_id),
                 morva::json::field("operation", &Journal::operation),
                 morva::json::nullable_field("themeId", &Journal::theme_id),
                 morva::json::field("phase", &Journal::phase, read_tx_phase),
                 morva::json::field("startedAt", &Journal::started_at),
                 morva::json::field("wasMorvaRunning", &Journal::was_morva_running),
                 morva::json::nullable_field("previousActiveTheme", &Journal::previous_active_theme),
                 morva::json::field("preimageSha256", &Journal::preimage_sha256),
                 morva::json::nullable_field("stagedSha256", &Journal::staged_sha256),
                 morva::json::nullable_field("lastError", &Journal::last_error)};
};

}  // namespace morva_theme_engine
