/*
 * Converts the native theme's backup between its JSON text, its record and the array of units that
 * a plan is made of, and reads and names transaction phases. Saving goes from units through
 * NativeBackup to text; restoring parses the text and turns the record into a plan. Both
 * directions rely on one layout of that array: managed keys first, managed tables after them.
 */
#include "engines/theme/native/records.hpp"

#include <array>

#include "base/text.hpp"

namespace morva_theme_engine {

using morva::json::Json;

namespace {

// Indexed by the numeric value of TxPhase, so the order must follow the enum: value 2 gives
// "MorvaStopped".
constexpr std::array<std::string_view, 11> kDisplayNames = {
    "Validating",         "Prepared",  "MorvaStopped", "ConfigCommitted", "MorvaLaunched",   "InjectionVerified",
    "SelectionPersisted", "Committed", "RollingBack",  "RolledBack",      "RecoveryRequired"};

}  // namespace

morva::Expected<std::map<std::string, std::string>, std::string> read_text_map(const Json& value) {
  if (!value.is_object()) return std::unexpected(morva::json::invalid_type(value, "a map"));
  std::map<std::string, std::string> out;
  for (const auto& [key, item] : value.items()) out[key] = TRY(morva::json::read_string(item));
  return out;
}

morva::Expected<std::map<std::string, std::optional<std::string>>, std::string> read_optional_text_map(
    const Json& value) {
  if (!value.is_object()) return std::unexpected(morva::json::invalid_type(value, "a map"));
  std::map<std::string, std::optional<std::string>> out;
  // A null item stays in the map as a key without a value, which the restore tells apart from a
  // key that is missing. One item of another type fails the whole map.
  for (const auto& [key, item] : value.items())
    out[key] = item.is_null() ? std::nullopt : std::optional<std::string>(TRY(morva::json::read_string(item)));
  return out;
}

morva::Expected<NativeBackup, std::string> native_backup_from_slice(std::string_view bytes) {
  const Json value = TRY(morva::json::parse(bytes));
  return morva::json::from_json<NativeBackup>(value);
}

std::string native_backup_text(const NativeBackup& backup) {
  return morva::json::pretty(morva::json::to_json(backup)) + "\n";
}

NativeBackup native_backup_from_units(const NativeUnits& units, std::string saved_at, std::string source_sha256) {
  NativeBackup backup;
  backup.format_version = kNativeBackupFormat;
  backup.saved_at = std::move(saved_at);
  backup.source_sha256 = std::move(source_sha256);
  // Table t sits at kManagedKeys.size() + t. An absent table is saved as empty text, which the
  // restore takes as a removal.
  for (size_t t = 0; t < kManagedTables.size(); ++t)
    backup.sections[std::string(kManagedTables[t])] = units[kManagedKeys.size() + t].value_or("");
  for (size_t k = 0; k < kManagedKeys.size(); ++k) backup.top_keys[std::string(kManagedKeys[k])] = units[k];
  backup.appearance_theme = units[0];
  return backup;
}

NativePlan native_plan_from_backup(const NativeBackup& backup) {
  NativePlan plan{KeepUnit{}, KeepUnit{}, KeepUnit{}, KeepUnit{}, KeepUnit{}};
  // The comparison also sends a higher format number through top_keys.
  if (backup.format_version >= kNativeBackupFormat) {
    for (size_t k = 0; k < kManagedKeys.size(); ++k) {
      const auto entry = backup.top_keys.find(std::string(kManagedKeys[k]));
      if (entry == backup.top_keys.end()) continue;
      if (entry->second)
        plan[k] = SetUnit{*entry->second};
      else
        plan[k] = RemoveUnit{};
    }
  } else if (backup.appearance_theme) {
    plan[0] = SetUnit{*backup.appearance_theme};
  }
  // Tables are restored for both formats. One that is missing, empty or only white space in the
  // backup is removed, whereas a key missing from top_keys is kept.
  for (size_t t = 0; t < kManagedTables.size(); ++t) {
    const auto entry = backup.sections.find(std::string(kManagedTables[t]));
    const std::string_view text =
        entry == backup.sections.end() ? std::string_view() : morva::text::trim(entry->second);
    if (text.empty())
      plan[kManagedKeys.size() + t] = RemoveUnit{};
    else
      plan[kManagedKeys.size() + t] = SetUnit{std::string(text)};
  }
  return plan;
}

std::string_view to_string(TxPhase phase) { return kTxPhaseTexts.to_string(phase); }

std::string_view display_name(TxPhase phase) {
  const auto index = static_cast<size_t>(phase);
  return index < kDisplayNames.size() ? kDisplayNames[index] : kDisplayNames[0];
}

morva::Expected<TxPhase, std::string> read_tx_phase(const Json& value) { return kTxPhaseTexts.read(value); }

bool is_finished(TxPhase phase) { return phase == TxPhase::Committed || phase == TxPhase::RolledBack; }

}  // namespace morva_theme_engine
