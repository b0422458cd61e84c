#pragma once
// The provenance store: which copies of the managed app this manager
// installed or adopted (provenance.json in the data folder, one record per
// install folder), and the install status that compares what is found on the
// machine with those records.
//
// Nothing is cached: every reader loads the file afresh and every change is
// load, change, save.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "engines/win/msix/installed.hpp"
#include "platform/atomic_file.hpp"
#include "src/app/store/ancillary.hpp"
#include "src/app/store/install_probe.hpp"
#include "src/app/store/load_outcome.hpp"
#include "src/app/store/win_request.hpp"
#include "src/core/errors.hpp"

namespace morva {

inline constexpr std::string_view kProvenanceLogTarget = "morva_app_manager_lib::app::provenance";
inline constexpr const char* kProvenanceFileName = "provenance.json";
// The store version this program writes and supports.
inline constexpr uint32_t kProvenanceSchemaVersion = 1;

// How an install came under management. Stored, never interpreted.
namespace record_source {
inline constexpr const char* kManagerInstalledMsix = "manager-installed-msix";
inline constexpr const char* kManagerInstalledPortable = "manager-installed-portable";
inline constexpr const char* kManagerInstalledRecovery = "manager-installed-recovery";
inline constexpr const char* kManagerInstalled = "manager-installed";
inline constexpr const char* kAdoptedExternal = "adopted-external";
}  // namespace record_source

// The classification of a detected copy.
namespace install_class {
inline constexpr const char* kNone = "none";
inline constexpr const char* kManaged = "managed";
inline constexpr const char* kExternal = "external";
}  // namespace install_class

// Members in the order of their JSON keys.
struct ManagedRecord {
  // The install folder exactly as the detection reported it; compared as
  // exact text (case and separators count).
  std::string path;
  // The install's version packed by pack_version.
  uint64_t build = 0;
  std::string source;
  // Seconds since the Unix epoch at which the record was written.
  uint64_t adopted_at_unix = 0;

  bool operator==(const ManagedRecord&) const = default;
  static constexpr std::string_view record_name = "ManagedRecord";
  static constexpr auto fields = std::tuple{
      json::field("path", &ManagedRecord::path), json::field("build", &ManagedRecord::build),
      json::field("source", &ManagedRecord::source), json::field("adoptedAtUnix", &ManagedRecord::adopted_at_unix)};
};

struct ProvenanceStore {
  uint32_t schema_version = kProvenanceSchemaVersion;
  // In the order written; the last record is the newest.
  std::vector<ManagedRecord> managed;

  bool operator==(const ProvenanceStore&) const = default;
  static constexpr std::string_view record_name = "ProvenanceStore";
  static constexpr auto fields = std::tuple{json::defaulted_field("schemaVersion", &ProvenanceStore::schema_version),
                                            json::defaulted_field("managed", &ProvenanceStore::managed)};
};

// The file's text: two-space indentation, no final line break.
Expected<std::string, std::string> serialize_provenance(const ProvenanceStore& store);

// Lenient at the top level (a missing "schemaVersion" is 1, a missing
// "managed" is empty, other keys are skipped), strict in each record (all four
// keys with their types; other keys skipped). The text goes through the
// checked JSON reader.
Expected<ProvenanceStore, std::string> parse_provenance(std::string_view text);

// provenance.json in the data folder; none when the data folder is unknown.
std::optional<std::filesystem::path> provenance_path();

// One copy, read and parsed; nothing when it cannot be read or parsed.
std::optional<ProvenanceStore> read_provenance_file(const std::filesystem::path& path);

// The file, else its ".bak" copy, and which of the two served.
std::pair<std::optional<ProvenanceStore>, platform::LoadSource> read_provenance_with_backup(
    const std::filesystem::path& path);

struct ProvenanceLoad {
  ProvenanceStore store;
  SettingsLoadOutcome outcome;
};

// Never fails: every problem yields a usable store (schemaVersion always 1)
// and is reported in the outcome and the log.
ProvenanceLoad load_provenance();
ProvenanceStore current_provenance();

// Writes the store through write_atomic. Fails with Internal "no data
// directory", "serialize provenance: {}" or "write provenance: {}".
Expected<void, AppError> save_provenance(const ProvenanceStore& store);

// Replaces any record of `folder` with a new one at the end, stamped now.
// Does not save.
void new_managed_record(ProvenanceStore& store, std::string_view folder, uint64_t build, std::string_view source);

// The result of install_status.
struct WinStatusResponse {
  std::optional<morva_win_engine::InstalledWindowsMorva> installed;
  std::string status = install_class::kNone;  // "none", "managed" or "external"
  bool running = false;

  bool operator==(const WinStatusResponse&) const = default;
  // Every key; `installed` null when nothing was detected.
  json::Json to_json() const;
  static constexpr auto fields = std::tuple{json::nullable_field("installed", &WinStatusResponse::installed),
                                            json::field("status", &WinStatusResponse::status),
                                            json::field("running", &WinStatusResponse::running)};
};

// First hit wins: a recorded copy in the install root, then a recorded copy
// in each record's folder from newest to oldest, then the registered MSIX
// package (or the copy in the install root, or nothing).
std::optional<morva_win_engine::InstalledWindowsMorva> detect_install_with_records(
    InstallProbe& probe, std::string_view install_root, const std::vector<ManagedRecord>& records);

// A record names the copy's folder (exact text) and its packed version.
bool is_managed_install(const std::vector<ManagedRecord>& records,
                        const morva_win_engine::InstalledWindowsMorva& installed);

// Loads the store, detects, classifies and checks whether the copy runs.
// Only the request's install root is used. Never fails.
WinStatusResponse install_status(InstallProbe& probe, const WindowsUpdateRequest& request);

// `known` when given, else what install_status detects for the request.
std::optional<morva_win_engine::InstalledWindowsMorva> install_status_or_probe(
    InstallProbe& probe, std::optional<morva_win_engine::InstalledWindowsMorva> known,
    const WindowsUpdateRequest& request);

// Records `installed` (dropping the record of `replaced`, when given) after a
// successful install. Never fails: a failed save is reported in the outcome.
AncillaryOutcome record_provenance_for_install(const std::optional<morva_win_engine::InstalledWindowsMorva>& replaced,
                                               const morva_win_engine::InstalledWindowsMorva& installed,
                                               std::string_view source);

// "download cancelled" while the Windows download cancel flag is raised.
std::optional<std::string> check_download_cancelled();

// The macOS install status as its side builds it.
struct MacInstallStatus {
  // The detected macOS install as its JSON object, or nothing.
  std::optional<json::Json> installed;
  std::string status;
  bool running = false;
  std::optional<std::vector<std::string>> ambiguous_paths;
  std::optional<AncillaryOutcome> outcome;

  static constexpr auto fields =
      std::tuple{json::nullable_field("installed", &MacInstallStatus::installed),
                 json::field("status", &MacInstallStatus::status), json::field("running", &MacInstallStatus::running),
                 json::omitted_field("ambiguousPaths", &MacInstallStatus::ambiguous_paths),
                 json::omitted_field("outcome", &MacInstallStatus::outcome)};
};

// Compact JSON; "ambiguousPaths" and "outcome" are left out when absent.
Expected<std::string, std::string> serialize_mac_status(const MacInstallStatus& status);

}  // namespace morva
