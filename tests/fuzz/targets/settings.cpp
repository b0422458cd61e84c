// The settings file's lenient reader and the interface's strict reader of the
// settings record.
#include "src/app/store/settings.hpp"
#include "base/json.hpp"
#include "src/app/store/settings_store.hpp"
#include "tests/fuzz/fuzz_target.hpp"

MORVA_FUZZ_TARGET(settings) {
  (void)morva::parse_raw_settings(data);

  const auto document = morva::json::parse(data);
  if (!document) return;
  const auto settings = morva::app_settings_from_json(*document);
  if (!settings) return;

  // Both written forms read back to the same record.
  const auto from_interface = morva::json::parse(morva::app_settings_interface_text(*settings));
  FUZZ_CHECK(from_interface);
  const auto again = morva::app_settings_from_json(*from_interface);
  FUZZ_CHECK(again && *again == *settings);
  const std::string file = morva::app_settings_file_text(*settings);
  const auto from_file = morva::json::parse(file);
  FUZZ_CHECK(from_file);
  const auto read_back = morva::app_settings_from_json(*from_file);
  FUZZ_CHECK(read_back && *read_back == *settings);
  FUZZ_CHECK(morva::parse_raw_settings(file));

  morva::AppSettings normalized = *settings;
  morva::normalize_settings(normalized);
}
