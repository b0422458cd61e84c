/*
 * Turns the text of a mirror manifest into the one Windows package for an architecture. The text
 * is parsed under a policy for repeated keys, copied into plain records that keep absent values
 * apart from given ones, checked for its schema version, and only then reduced to a single package
 * by merging an architecture entry with the top-level fields. The readers and the selection report
 * plain string errors, which the parse function turns into manifest errors at the end. Nothing is
 * kept between calls; outside the text, only the host's machine type and two environment variables
 * are consulted.
 */
#include "engines/win/fetch/manifest.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/system_info.hpp"

namespace morva_win_engine {

namespace json = morva::json;
using json::Json;

namespace {

constexpr std::string_view kLog = "morva_win_engine::manifest";

// The PE format's machine type values. native_machine_type produces them and host_architecture_for
// compares against them.
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMachineArm64 = 0xAA64;

// ---- the document's records ------------------------------------------------

struct UpdateManifest {
  std::optional<std::string> store_product_id;
  std::optional<std::string> package_identity;
};

// Members stay optional so that select can tell a value the entry gives from one it must take from
// the top level. Only some of them have such a fallback; see select.
struct ArchitectureSource {
  std::optional<std::string> version, app_version, package_moniker, architecture;
  std::optional<uint64_t> content_length;
  std::optional<std::string> last_modified, etag;
  // Three states matter here: only an explicit false makes the package unavailable, while absent
  // and null leave it selectable.
  std::optional<bool> downloadable;
};

// The top-level package, which also supplies fallbacks for the architecture entries. `product_id`
// and `update_manifest` exist only at this level, so they apply whichever entry is chosen.
struct WindowsSource {
  std::optional<std::string> version, app_version, package_moniker, architecture;
  std::optional<uint64_t> content_length;
  std::optional<std::string> last_modified, etag, product_id;
  std::optional<UpdateManifest> update_manifest;
  // Ordered by the bytes of the keys as written.
  std::map<std::string, ArchitectureSource> architectures;
};

struct MirrorManifest {
  // Required, unlike its neighbours: the 0 is never seen by a caller, because read_mirror_manifest
  // fails when the key is missing.
  uint64_t schema_version = 0;
  std::optional<std::string> morva_version, published_at;
  WindowsSource windows;
};

using Read = Expected<void, std::string>;

// Optional members: absent and null are both absent.
template <class T, class Reader>
Read optional_member(std::optional<T>& into, const Json& value, Reader&& reader) {
  // Null is handled before `reader` runs, so readers need not accept it. An error from `reader`
  // goes to the caller and leaves `into` as it was.
  if (value.is_null()) {
    into.reset();
    return {};
  }
  into = TRY(reader(value));
  return {};
}

Read text(std::optional<std::string>& into, const Json& v) { return optional_member(into, v, json::read_string); }
Read number(std::optional<uint64_t>& into, const Json& v) { return optional_member(into, v, json::read_u64); }

// The package members that the Windows source and each of its
// architectures both carry; true when `key` is one of them.
template <class Source>
Expected<bool, std::string> read_package_member(Source& out, std::string_view key, const Json& member) {
  // Keys are compared exactly, so "appversion" is not "appVersion" and yields false. A known key
  // with a bad value yields an error, not false, so callers cannot mistake it for a key of their
  // own.
  if (key == "version")
    TRY(text(out.version, member));
  else if (key == "appVersion")
    TRY(text(out.app_version, member));
  else if (key == "packageMoniker")
    TRY(text(out.package_moniker, member));
  else if (key == "architecture")
    TRY(text(out.architecture, member));
  else if (key == "contentLength")
    TRY(number(out.content_length, member));
  else if (key == "lastModified")
    TRY(text(out.last_modified, member));
  else if (key == "etag")
    TRY(text(out.etag, member));
  else
    return false;
  return true;
}

// `name` serves only the error text, as in "struct WindowsSource". Use the returned pointer only
// while `value` is alive.
Expected<const Json*, std::string> record(const Json& value, std::string_view name) {
  return json::expect_object(value, fmt::format("struct {}", name));
}

Expected<UpdateManifest, std::string> read_update_manifest(const Json& value) {
  const Json& object = *TRY(record(value, "WindowsUpdateManifest"));
  UpdateManifest out;
  // Keys that match nothing are skipped, so a manifest may gain new members without failing here.
  for (const auto& [key, member] : object.items()) {
    if (key == "storeProductId")
      TRY(text(out.store_product_id, member));
    else if (key == "packageIdentity")
      TRY(text(out.package_identity, member));
  }
  return out;
}

Expected<ArchitectureSource, std::string> read_architecture_source(const Json& value) {
  const Json& object = *TRY(record(value, "WindowsArchitectureSource"));
  ArchitectureSource out;
  for (const auto& [key, member] : object.items()) {
    if (TRY(read_package_member(out, key, member))) continue;
    if (key == "downloadable") TRY(optional_member(out.downloadable, member, json::read_bool));
  }
  return out;
}

Expected<WindowsSource, std::string> read_windows_source(const Json& value) {
  const Json& object = *TRY(record(value, "WindowsSource"));
  WindowsSource out;
  for (const auto& [key, member] : object.items()) {
    if (TRY(read_package_member(out, key, member))) continue;
    if (key == "productId")
      TRY(text(out.product_id, member));
    else if (key == "updateManifest")
      TRY(optional_member(out.update_manifest, member, read_update_manifest));
    else if (key == "architectures") {
      // Absent means empty, but null is no map.
      if (!member.is_object()) return std::unexpected(json::invalid_type(member, "a map"));
      out.architectures.clear();
      // Every entry is read, not just the host's, so one malformed arm64 entry fails the whole
      // manifest on an x64 host too. Keys are stored as written and normalized later, in select.
      for (const auto& [arch, entry] : member.items()) out.architectures[arch] = TRY(read_architecture_source(entry));
    }
  }
  return out;
}

Expected<MirrorManifest, std::string> read_mirror_manifest(const Json& value) {
  const Json& root = *TRY(record(value, "MirrorManifest"));
  MirrorManifest out;
  // Presence is tracked apart from the values, since a schemaVersion of 0 would otherwise look the
  // same as a missing one.
  bool has_schema = false, has_sources = false;
  for (const auto& [key, member] : root.items()) {
    if (key == "schemaVersion") {
      out.schema_version = TRY(json::read_u64(member));
      has_schema = true;
    } else if (key == "morvaVersion") {
      TRY(text(out.morva_version, member));
    } else if (key == "publishedAt") {
      TRY(text(out.published_at, member));
    } else if (key == "sources") {
      const Json& sources = *TRY(record(member, "Sources"));
      bool has_windows = false;
      for (const auto& [source_key, source] : sources.items()) {
        // Other sources are passed over unread, so their shape cannot make the manifest fail.
        if (source_key != "windows") continue;
        out.windows = TRY(read_windows_source(source));
        has_windows = true;
      }
      if (!has_windows) return std::unexpected(json::missing_field("windows"));
      has_sources = true;
    }
  }
  if (!has_schema) return std::unexpected(json::missing_field("schemaVersion"));
  if (!has_sources) return std::unexpected(json::missing_field("sources"));
  return out;
}

// A repeated key is an error where it names a member of one of the records;
// inside `architectures` the later entry replaces the earlier, and members
// nobody reads may repeat freely.
morva::json::OnRepeat repeat_policy(std::span<const std::string> path, std::string_view key) {
  using morva::json::OnRepeat;
  // Each row pairs the path of an object with the member names read from it; the empty path is the
  // root. For example, a second "etag" under sources, windows is refused, while a second "note"
  // there is not. A member added to a reader needs its name here as well, or its repeats pass
  // silently.
  static const std::vector<std::pair<std::vector<std::string>, std::vector<std::string_view>>> records = {
      {{}, {"schemaVersion", "morvaVersion", "publishedAt", "sources"}},
      {{"sources"}, {"windows"}},
      {{"sources", "windows"},
       {"version", "appVersion", "packageMoniker", "architecture", "contentLength", "lastModified", "etag", "productId",
        "updateManifest", "architectures"}},
      {{"sources", "windows", "updateManifest"}, {"storeProductId", "packageIdentity"}},
  };
  static const std::vector<std::string_view> architecture_members = {"version",      "appVersion",    "packageMoniker",
                                                                     "architecture", "contentLength", "lastModified",
                                                                     "etag",         "downloadable"};
  const auto known = [&](const std::vector<std::string_view>& keys) {
    return std::find(keys.begin(), keys.end(), key) != keys.end() ? OnRepeat::Refuse : OnRepeat::LastWins;
  };
  // The four-iterator form also compares lengths, so the path {"sources"} does not match the row
  // {"sources", "windows"}.
  for (const auto& [record_path, keys] : records)
    if (std::equal(path.begin(), path.end(), record_path.begin(), record_path.end())) return known(keys);
  // Architecture entries cannot be a table row because the fourth path element is whatever key the
  // manifest uses, such as "x64" or "amd64".
  if (path.size() == 4 && path[0] == "sources" && path[1] == "windows" && path[2] == "architectures")
    return known(architecture_members);
  return OnRepeat::LastWins;
}

// ---- choosing the package ----------------------------------------------------

// The host's native machine type, from the machine name the platform reports.
std::optional<uint16_t> native_machine_type() {
  const std::string machine = morva::platform::native_machine();
  if (machine == "x86_64" || machine == "amd64") return kMachineAmd64;
  if (machine == "aarch64" || machine == "arm64") return kMachineArm64;
  return std::nullopt;
}

// An unset variable and one that is not valid UTF-8 both give nothing; an empty value counts as
// set.
std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !morva::text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Presence decides, not content: an empty string in `a` still wins over `b`.
template <class T>
std::optional<T> first_of(const std::optional<T>& a, const std::optional<T>& b) {
  return a ? a : b;
}

// `host` must already be normalized to "x64" or "arm64". Version, app version and date fall back
// from the entry to the top level, but moniker, content length and etag come from the entry alone,
// so that the length or etag of one package is never paired with the moniker of another.
Expected<SelectedWindowsPackage, std::string> select(const MirrorManifest& manifest, const std::string& host) {
  const WindowsSource& top = manifest.windows;
  const ArchitectureSource* entry = nullptr;
  if (!top.architectures.empty()) {
    for (const auto& [key, candidate] : top.architectures) {
      // The first match in byte order decides. With both "amd64" and "x64" present, an x64 host
      // gets "amd64", and if that entry is not downloadable the call fails without trying "x64".
      if (normalize_architecture(key) != host) continue;
      if (candidate.downloadable == false)
        return std::unexpected(fmt::format("Windows {} package is not available in the current mirror manifest", host));
      entry = &candidate;
      break;
    }
    // An x64 host with no matching entry goes on with the top-level fields. When the manifest
    // lists no architectures at all, this check is not reached and either host uses the top level.
    if (!entry && host == "arm64")
      return std::unexpected("Windows arm64 package is not available in the current mirror manifest");
  }

  SelectedWindowsPackage out;
  const auto package_version = entry ? first_of(entry->version, top.version) : top.version;
  if (!package_version) return std::unexpected("missing Windows version");
  out.package_version = *package_version;
  const auto app_version = entry ? first_of(entry->app_version, top.app_version) : top.app_version;
  out.version = first_of(app_version, manifest.morva_version).value_or(out.package_version);
  const auto moniker = entry ? entry->package_moniker : top.package_moniker;
  if (!moniker) return std::unexpected("missing Windows packageMoniker");
  out.package_moniker = *moniker;

  const auto last_modified = entry ? first_of(entry->last_modified, top.last_modified) : top.last_modified;
  out.released_at = first_of(last_modified, manifest.published_at);
  // The entry's own text is kept as written, so it may read "amd64" while `matched_architecture`
  // says "x64".
  out.architecture = entry ? entry->architecture.value_or(host) : top.architecture;
  out.content_length = entry ? entry->content_length : top.content_length;
  out.etag = entry ? entry->etag : top.etag;
  const UpdateManifest store = top.update_manifest.value_or(UpdateManifest{});
  out.store_product_id = first_of(store.store_product_id, top.product_id);
  out.package_identity = store.package_identity;
  if (entry) out.matched_architecture = host;
  return out;
}

}  // namespace

std::optional<std::string> normalize_architecture(std::string_view text) {
  const std::string folded = morva::text::ascii_lower(morva::text::trim(text));
  if (folded == "x64" || folded == "amd64" || folded == "x86_64") return "x64";
  if (folded == "arm64" || folded == "aarch64") return "arm64";
  return std::nullopt;
}

std::string host_architecture_for(std::optional<uint16_t> machine) {
  if (machine == kMachineAmd64) return "x64";
  if (machine == kMachineArm64) return "arm64";
  // A set PROCESSOR_ARCHITEW6432 is used even when it names nothing known.
  auto value = unicode_env("PROCESSOR_ARCHITEW6432");
  if (!value) value = unicode_env("PROCESSOR_ARCHITECTURE");
  // Everything except arm64 becomes "x64": a value of "x86", an unknown name, or both variables
  // unset.
  return value && normalize_architecture(*value) == "arm64" ? "arm64" : "x64";
}

std::string host_architecture() { return host_architecture_for(native_machine_type()); }

Expected<SelectedWindowsPackage, EngineError> parse_windows_manifest(std::string_view text) {
  return parse_windows_manifest_for_arch(text, host_architecture());
}

Expected<SelectedWindowsPackage, EngineError> parse_windows_manifest_for_arch(
    std::string_view text, std::optional<std::string_view> architecture) {
  LOG_DEBUG(kLog, "parse Windows manifest start len={}", text.size());
  const auto document = morva::json::parse_with_repeats(text, repeat_policy);
  // Syntax errors, refused repeats and wrongly shaped records all end up in `manifest`, so they
  // share one failure path and the "json: " prefix.
  const auto manifest = document ? read_mirror_manifest(*document)
                                 : Expected<MirrorManifest, std::string>(std::unexpected(document.error()));
  if (!manifest) {
    LOG_WARN(kLog, "parse Windows manifest failed error={}", manifest.error());
    return std::unexpected(EngineError::manifest(fmt::format("json: {}", manifest.error())));
  }
  // Checked only after the whole document has been read, so an old manifest that also lacks
  // "sources" reports the missing field instead. There is no upper bound: version 3 is accepted
  // and its unknown members are ignored.
  if (manifest->schema_version < 2) {
    const auto error = EngineError::manifest(fmt::format("unsupported schemaVersion {}", manifest->schema_version));
    LOG_WARN(kLog, "parse Windows manifest failed error={}", error.to_string());
    return std::unexpected(error);
  }
  // Guarantees select one of its two names: " ARM64 " becomes "arm64", while "mips" or no argument
  // becomes "x64".
  const std::string host = (architecture ? normalize_architecture(*architecture) : std::nullopt).value_or("x64");
  auto selected = select(*manifest, host);
  if (!selected) return std::unexpected(EngineError::manifest(std::move(selected.error())));
  LOG_DEBUG(kLog, "parse Windows manifest succeeded version={} package_version={} package_moniker={} arch={}",
            selected->version, selected->package_version, selected->package_moniker,
            selected->architecture.value_or("unknown"));
  return std::move(*selected);
}

}  // namespace morva_win_engine
