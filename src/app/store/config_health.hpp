#pragma once
// The configuration health: how the last loads of settings.json and
// provenance.json went, joined into the one record the user is shown.
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "base/json.hpp"
#include "src/app/store/load_outcome.hpp"

namespace morva {

// Members in the order of the JSON keys.
struct ConfigHealth {
  LoadStatus settings_status = LoadStatus::Ok;
  LoadStatus provenance_status = LoadStatus::Ok;
  // The settings' `source` text as found, when it named no known source.
  std::optional<std::string> unknown_source;
  // The notes of both loads, settings first, joined with "；".
  std::optional<std::string> detail;
  bool settings_backup_available = false;
  bool provenance_backup_available = false;

  static ConfigHealth from_loads(const SettingsLoadOutcome& settings, const SettingsLoadOutcome& provenance);

  // Both files "ok" and a known source; the detail does not count.
  bool healthy() const;

  bool operator==(const ConfigHealth&) const = default;
  static constexpr auto fields =
      std::tuple{json::field("settingsStatus", &ConfigHealth::settings_status),
                 json::field("provenanceStatus", &ConfigHealth::provenance_status),
                 json::nullable_field("unknownSource", &ConfigHealth::unknown_source),
                 json::nullable_field("detail", &ConfigHealth::detail),
                 json::field("settingsBackupAvailable", &ConfigHealth::settings_backup_available),
                 json::field("provenanceBackupAvailable", &ConfigHealth::provenance_backup_available)};
};

// The health with both backup flags read from the files present now (false
// without a data folder).
ConfigHealth refresh_backup_flags(ConfigHealth health);

// The shared record; a holder keeps its mutex only to copy or replace it.
using SharedConfigHealth = Guarded<ConfigHealth>;

// Loads both files afresh (their recovery and corruption lines are logged
// again), builds the record with fresh backup flags, replaces the shared copy
// and returns it. Writes nothing.
ConfigHealth reload_config_health(SharedConfigHealth& shared);

}  // namespace morva
