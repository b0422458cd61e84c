/*
 * Joins the results of loading the settings and the provenance record into one health record and
 * keeps the shared copy up to date. A reload runs both loads, merges their outcomes, reads the
 * backup flags again and only then replaces the shared record.
 */
#include "src/app/store/config_health.hpp"

#include "platform/atomic_file.hpp"
#include "src/app/store/paths.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/store/settings_store.hpp"

namespace morva {
ConfigHealth ConfigHealth::from_loads(const SettingsLoadOutcome& settings, const SettingsLoadOutcome& provenance) {
  ConfigHealth health;
  health.settings_status = settings.status;
  health.provenance_status = provenance.status;
  health.unknown_source = settings.unknown_source;
  // The order of these two calls puts the settings' note first in the joined text.
  if (settings.detail) append_detail(health.detail, *settings.detail);
  if (provenance.detail) append_detail(health.detail, *provenance.detail);
  health.settings_backup_available = settings.backup_available;
  health.provenance_backup_available = provenance.backup_available;
  return health;
}

bool ConfigHealth::healthy() const {
  return settings_status == LoadStatus::Ok && provenance_status == LoadStatus::Ok && !unknown_source;
}

ConfigHealth refresh_backup_flags(ConfigHealth health) {
  const auto data_dir = paths::app_data_dir();
  // Without a data folder an empty path is passed on instead of a bare file name, which would be
  // looked up in the working directory.
  health.settings_backup_available =
      platform::backup_file_exists(data_dir ? std::optional(*data_dir / kSettingsFileName) : std::nullopt);
  health.provenance_backup_available = platform::backup_file_exists(provenance_path());
  return health;
}

ConfigHealth reload_config_health(SharedConfigHealth& shared) {
  const SettingsLoadOutcome settings = load_settings().outcome;
  const SettingsLoadOutcome provenance = load_provenance().outcome;
  // The flags taken from the loads are overwritten here. The record is complete before replace(),
  // so other holders do not see it half built.
  ConfigHealth health = refresh_backup_flags(ConfigHealth::from_loads(settings, provenance));
  shared.replace(health);
  return health;
}

}  // namespace morva
