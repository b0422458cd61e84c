#pragma once
// The provenance store: which copies of the managed app this manager
// installed or adopted (provenance.json in the data folder, one record per
// install folder). The Windows install status that compares what is found on
// the machine with those records is src/app/win/status.hpp's.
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
#include "platform/atomic_file.hpp"
#include "src/app/store/load_outcome.hpp"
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

}  // namespace morva
