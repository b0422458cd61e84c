#include "src/app/store/provenance.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

#include "base/log.hpp"
#include "engines/win/msix/app_version.hpp"
#include "platform/fs.hpp"
#include "platform/whole_file.hpp"
#include "src/app/store/install_probe.hpp"
#include "src/app/store/paths.hpp"
#include "src/core/download_flags.hpp"

namespace morva {

using morva_win_engine::InstalledWindowsMorva;

namespace {

constexpr const char* kDetailMissingDataDir = "无法定位 provenance.json 数据目录";
constexpr const char* kDetailRecovered = "provenance.json 已从 .bak 备份恢复";
constexpr const char* kDetailUnrecoverable = "provenance.json 损坏且 .bak 备份不可用，已使用空托管记录";

uint64_t now_unix_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

bool is_recorded(const std::vector<ManagedRecord>& records, std::string_view path) {
  return std::any_of(records.begin(), records.end(), [&](const ManagedRecord& r) { return r.path == path; });
}

std::optional<InstalledWindowsMorva> detect_with(InstallProbe& probe, std::string_view install_root,
                                                 const std::vector<ManagedRecord>& records) {
  if (auto found = probe.detect_windows_install(install_root); found && is_recorded(records, found->path)) return found;
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    if (auto found = probe.detect_windows_install(record->path); found && is_recorded(records, found->path))
      return found;
  }
  return probe.find_installed_msix(install_root);
}

}  // namespace

Expected<std::string, std::string> serialize_provenance(const ProvenanceStore& store) {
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
  if (!primary_exists && !load.outcome.backup_available) return load;

  auto [store, source] = read_provenance_with_backup(*path);
  switch (source) {
    case platform::LoadSource::Primary: break;
    case platform::LoadSource::Backup:
      LOG_WARN(kProvenanceLogTarget, "configuration recovered from backup which=provenance detail=provenance.json");
      load.outcome.status = LoadStatus::Recovered;
      load.outcome.detail = kDetailRecovered;
      break;
    case platform::LoadSource::None:
      LOG_ERROR(kProvenanceLogTarget, "configuration corrupt which=provenance detail=unrecoverable");
      load.outcome.status = LoadStatus::Corrupt;
      load.outcome.detail = kDetailUnrecoverable;
      break;
  }
  if (store) {
    // A newer store is used as read and written back as this version.
    if (store->schema_version > kProvenanceSchemaVersion)
      load.outcome.detail = fmt::format("provenance.json schema_version={} 高于当前支持版本 {}", store->schema_version,
                                        kProvenanceSchemaVersion);
    load.store = std::move(*store);
  }
  load.store.schema_version = kProvenanceSchemaVersion;
  return load;
}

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

void new_managed_record(ProvenanceStore& store, std::string_view folder, uint64_t build, std::string_view source) {
  store.schema_version = kProvenanceSchemaVersion;
  std::erase_if(store.managed, [&](const ManagedRecord& r) { return r.path == folder; });
  store.managed.push_back(ManagedRecord{std::string(folder), build, std::string(source), now_unix_seconds()});
}

json::Json WinStatusResponse::to_json() const { return json::to_json(*this); }

std::optional<InstalledWindowsMorva> detect_install_with_records(InstallProbe& probe, std::string_view install_root,
                                                                 const std::vector<ManagedRecord>& records) {
  return detect_with(probe, install_root, records);
}

bool is_managed_install(const std::vector<ManagedRecord>& records, const InstalledWindowsMorva& installed) {
  const uint64_t build = morva_win_engine::pack_version(installed.version);
  return std::any_of(records.begin(), records.end(),
                     [&](const ManagedRecord& r) { return r.path == installed.path && r.build == build; });
}

WinStatusResponse install_status(InstallProbe& probe, const WindowsUpdateRequest& request) {
  const auto store = current_provenance();

  WinStatusResponse response;
  response.installed = detect_with(probe, request.install_root, store.managed);
  if (!response.installed) return response;

  const InstalledWindowsMorva& found = *response.installed;
  response.status = is_managed_install(store.managed, found) ? install_class::kManaged : install_class::kExternal;
  // A failed process check only means we cannot tell; the status stands.
  response.running = probe.is_install_running(found.path).value_or(false);
  return response;
}

std::optional<InstalledWindowsMorva> install_status_or_probe(InstallProbe& probe,
                                                             std::optional<InstalledWindowsMorva> known,
                                                             const WindowsUpdateRequest& request) {
  if (known) return known;
  return install_status(probe, request).installed;
}

AncillaryOutcome record_provenance_for_install(const std::optional<InstalledWindowsMorva>& replaced,
                                               const InstalledWindowsMorva& installed, std::string_view source) {
  AncillaryOutcome outcome = ancillary_outcome_ok("present", install_class::kManaged);
  outcome.path = installed.path;
  outcome.cleanup = AncillaryStep{"not_applicable", std::nullopt};

  ProvenanceStore store = current_provenance();
  if (replaced) std::erase_if(store.managed, [&](const ManagedRecord& r) { return r.path == replaced->path; });
  new_managed_record(store, installed.path, morva_win_engine::pack_version(installed.version), source);

  auto saved = save_provenance(store);
  if (saved) return outcome;

  const std::string detail = fmt::format("托管记录保存失败（{}）", saved.error().to_string());
  outcome.provenance = ancillary_step_failed(detail);
  outcome.install_class = install_class::kExternal;
  outcome.warnings.push_back(fmt::format("{}；应用已安装，请用「开始管理」重试写入托管记录，勿重复安装", detail));
  push_recovery_action(outcome, "record_provenance");
  return outcome;
}

std::optional<std::string> check_download_cancelled() {
  if (windows_download_cancel_flag.load()) return std::string("download cancelled");
  return std::nullopt;
}

Expected<std::string, std::string> serialize_mac_status(const MacInstallStatus& status) {
  try {
    return json::compact(json::to_json(status));
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace morva
