/*
 * Moves the managed-install records between memory and a JSON file that has a backup copy. A load
 * finds the path, notes which copies exist, lets the platform reader try them through
 * read_provenance_file, and turns the source that answered into a status, a detail text and a log
 * line. A save runs the other way, from serialized text to an atomic write. new_managed_record
 * edits only the store in memory, so a change needs a load before it and a save after it.
 */
#include "src/app/store/provenance.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

#include "base/log.hpp"
#include "platform/fs.hpp"
#include "platform/whole_file.hpp"
#include "src/app/store/paths.hpp"

namespace morva {

namespace {

constexpr const char* kDetailMissingDataDir = "无法定位 provenance.json 数据目录";
constexpr const char* kDetailRecovered = "provenance.json 已从 .bak 备份恢复";
constexpr const char* kDetailUnrecoverable = "provenance.json 损坏且 .bak 备份不可用，已使用空托管记录";

uint64_t now_unix_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number; it
  // is stored as 0 instead.
  return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

}  // namespace

Expected<std::string, std::string> serialize_provenance(const ProvenanceStore& store) {
  // Exceptions from the JSON code end here as error text, so save_provenance can return before it
  // touches the file.
  try {
    return json::pretty(json::to_json(store));
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

Expected<ProvenanceStore, std::string> parse_provenance(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::unexpected(document.error());
  // Lenient at the top level, strict in each record.
  return json::from_json<ProvenanceStore>(*document);
}

std::optional<std::filesystem::path> provenance_path() {
  auto dir = paths::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / kProvenanceFileName;
}

// The cause is dropped on purpose of the signature: an unreadable file and a malformed one both
// give nothing, and either makes read_with_backup turn to the other copy.
std::optional<ProvenanceStore> read_provenance_file(const std::filesystem::path& path) {
  auto text = platform::read_whole_file(path);
  if (!text) return std::nullopt;
  auto store = parse_provenance(*text);
  if (!store) return std::nullopt;
  return std::move(*store);
}

std::pair<std::optional<ProvenanceStore>, platform::LoadSource> read_provenance_with_backup(
    const std::filesystem::path& path) {
  return platform::read_with_backup(path, read_provenance_file);
}

ProvenanceLoad load_provenance() {
  ProvenanceLoad load;
  const auto path = provenance_path();
  if (!path) {
    LOG_ERROR(kProvenanceLogTarget, "configuration corrupt which=provenance detail=missing-data-dir");
    load.outcome.status = LoadStatus::Corrupt;
    load.outcome.detail = kDetailMissingDataDir;
    return load;
  }

  load.outcome.backup_available = platform::backup_file_exists(path);
  const bool primary_exists = platform::exists(*path, platform::Links::Follow);
  // With neither copy present, as on a first start, the store is empty, the outcome keeps its
  // initial status and nothing is logged. A backup alone is enough to go on.
  if (!primary_exists && !load.outcome.backup_available) return load;

  auto [store, source] = read_provenance_with_backup(*path);
  switch (source) {
    case platform::LoadSource::Primary: break;
    case platform::LoadSource::Backup:
      LOG_WARN(kProvenanceLogTarget, "configuration recovered from backup which=provenance detail=provenance.json");
      load.outcome.status = LoadStatus::Recovered;
      load.outcome.detail = kDetailRecovered;
      break;
    // No store came back, so load.store keeps its empty default. backup_available may still be
    // true here, since it says that the backup exists, not that it can be parsed.
    case platform::LoadSource::None:
      LOG_ERROR(kProvenanceLogTarget, "configuration corrupt which=provenance detail=unrecoverable");
      load.outcome.status = LoadStatus::Corrupt;
      load.outcome.detail = kDetailUnrecoverable;
      break;
  }
  // The version text replaces a detail set above but leaves the status alone: a version 3 store
  // read from the backup stays Recovered, with a detail naming 3 and 1.
  if (store) {
    // A newer store is used as read and written back as this version.
    if (store->schema_version > kProvenanceSchemaVersion)
      load.outcome.detail = fmt::format("provenance.json schema_version={} 高于当前支持版本 {}", store->schema_version,
                                        kProvenanceSchemaVersion);
    load.store = std::move(*store);
  }
  // This comes after the version check so that the detail can still name the number found in the
  // file.
  load.store.schema_version = kProvenanceSchemaVersion;
  return load;
}

// The outcome is dropped, so an empty result does not tell an absent file from a corrupt one;
// load_provenance gives that difference.
ProvenanceStore current_provenance() { return load_provenance().store; }

Expected<void, AppError> save_provenance(const ProvenanceStore& store) {
  const auto path = provenance_path();
  if (!path) return std::unexpected(AppError::internal("no data directory"));
  auto text = serialize_provenance(store);
  if (!text) return std::unexpected(AppError::internal("serialize provenance: " + text.error()));
  if (auto written = platform::write_atomic(*path, *text); !written)
    return std::unexpected(AppError::internal("write provenance: " + written.error().text));
  return {};
}

// Erasing before appending leaves one record per exact folder text; "C:\A" and "c:\a" remain two
// records. Both views are read again after the erase, so they must not point into store.managed.
void new_managed_record(ProvenanceStore& store, std::string_view folder, uint64_t build, std::string_view source) {
  store.schema_version = kProvenanceSchemaVersion;
  std::erase_if(store.managed, [&](const ManagedRecord& r) { return r.path == folder; });
  store.managed.push_back(ManagedRecord{std::string(folder), build, std::string(source), now_unix_seconds()});
}

}  // namespace morva
