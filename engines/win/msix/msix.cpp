/*
 * Turns a package's AppxManifest.xml into identity, dependency and entry-executable values, and
 * checks an identity against what the caller expects. The functions that take a path pull the
 * manifest text out of the zip and pass it to the functions that take text, which build a pugixml
 * tree and match names without their namespace prefix. Validation and the moniker work on the
 * parsed record alone and touch neither the file nor the XML. Failures travel back as EngineError
 * values, except in the entry-executable lookup, where they become an empty optional.
 */
#include "engines/win/msix/msix.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "base/expected.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "engines/common/zip_reader.hpp"

namespace morva_win_engine {

using namespace morva_engine;

namespace text = morva::text;

namespace {

constexpr std::string_view kLog = "morva_win_engine::msix";
constexpr std::string_view kManifestEntry = "AppxManifest.xml";

// ---- reading the manifest out of a package -----------------------------------

// The AppxManifest.xml entry, decompressed. The package is not verified yet
// when this runs, so the entry is read only up to a cap.
Expected<std::string, EngineError> read_manifest_text(const std::string& path) {
  auto archive = ZipArchive::open(path);
  if (!archive) {
    // A failure on the file itself becomes an I/O error and any other open failure a manifest
    // error, so a caller can tell an unreadable path from a bad archive.
    if (archive.error().failure == ZipArchive::OpenFailure::File)
      return std::unexpected(EngineError::io(fmt::format("open MSIX: {}", archive.error().text)));
    return std::unexpected(EngineError::msix_manifest(fmt::format("open MSIX zip: {}", archive.error().text)));
  }
  const auto read_error = [](const std::string& e) {
    return EngineError::msix_manifest(fmt::format("read AppxManifest.xml: {}", e));
  };
  const uint64_t index = TRY_MAP(archive->locate(kManifestEntry), read_error);
  ZipEntry entry = TRY_MAP(archive->open_entry(index), read_error);

  // Failures from here on say "decode" instead of "read": the entry was found and opened, but its
  // content is at fault.
  const auto decode_error = [](const std::string& e) {
    return EngineError::msix_manifest(fmt::format("decode AppxManifest.xml: {}", e));
  };
  std::string xml;
  std::array<char, 64 * 1024> buffer;
  while (true) {
    const size_t n = TRY_MAP(entry.read(buffer.data(), buffer.size()), decode_error);
    if (n == 0) break;
    // Checked before the append, so `xml` never grows past the cap; a manifest of exactly the cap
    // still passes. Counting the bytes that really come out means no size stated in the archive
    // has to be believed.
    if (xml.size() + n > kMaxAppxManifestBytes)
      return std::unexpected(decode_error(fmt::format("entry is larger than {} bytes", kMaxAppxManifestBytes)));
    xml.append(buffer.data(), n);
  }
  // Checked once over the whole text, because a multi-byte character may be split between two
  // reads.
  if (!text::is_valid_utf8(xml)) return std::unexpected(decode_error("stream did not contain valid UTF-8"));
  return xml;
}

// ---- XML ---------------------------------------------------------------------

std::string_view local_name(const char* qualified) {
  // `uap:Extension` gives `Extension`, and a name without a colon comes back whole. The view
  // points into the caller's string, so it must not outlive the document it came from.
  const std::string_view name(qualified);
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Searches depth-first at any level below `root`. With no match the returned node is empty and
// tests false, which callers must check before use.
pugi::xml_node first_element(const pugi::xml_node& root, std::string_view local) {
  return root.find_node(
      [&](const pugi::xml_node& n) { return n.type() == pugi::node_element && local_name(n.name()) == local; });
}

// The first attribute with this local name.
std::optional<std::string> attribute(const pugi::xml_node& element, std::string_view local) {
  // An attribute that is present but empty gives an empty string, not nullopt.
  for (const auto& a : element.attributes())
    if (local_name(a.name()) == local) return std::string(a.value());
  return std::nullopt;
}

// Blank counts as absent here, unlike in attribute(): a Publisher of two spaces gives nullopt.
std::optional<std::string> trimmed_attribute(const pugi::xml_node& element, std::string_view local) {
  const auto value = attribute(element, local);
  if (!value) return std::nullopt;
  const std::string_view t = text::trim(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Parses the whole document. Refuses what a package manifest never holds: a
// document type declaration, and more or less than one root element.
Expected<pugi::xml_document, std::string> parse_xml(std::string_view xml) {
  pugi::xml_document doc;
  // parse_default drops a document type declaration silently; parse_doctype keeps it as a node,
  // and without that flag the check below would never see one.
  const auto result =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
  if (!result) return std::unexpected(fmt::format("{} at offset {}", result.description(), result.offset));
  // pugixml accepts several top-level elements, so they are counted here. Comments and the XML
  // declaration are other node types and do not count.
  int elements = 0;
  for (const auto& node : doc.children()) {
    if (node.type() == pugi::node_doctype) return std::unexpected("document type declarations are not allowed");
    if (node.type() == pugi::node_element) ++elements;
  }
  if (elements != 1) return std::unexpected("the document must have exactly one root element");
  return doc;
}

Expected<pugi::xml_document, EngineError> parse_manifest_xml(std::string_view xml) {
  auto doc = parse_xml(xml);
  if (!doc) return std::unexpected(EngineError::msix_manifest(fmt::format("AppxManifest.xml: {}", doc.error())));
  // An xml_document cannot be copied, so the tree has to be moved into the new Expected.
  return std::move(*doc);
}

// ---- identity rules ------------------------------------------------------------

bool is_package_version(std::string_view version) {
  const auto parts = text::split(version, '.');
  if (parts.size() != 4) return false;
  for (std::string_view part : parts) {
    if (part.empty()) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
    // Leading zeros are allowed, so the value is what counts.
    const std::string_view digits = part.substr(std::min(part.find_first_not_of('0'), part.size()));
    // With the zeros gone, "00012" leaves "12" and "0000" leaves nothing. At most five digits
    // means at most 99999, so the conversion below cannot overflow.
    if (digits.size() > 5) return false;
    unsigned value = 0;
    // An empty `digits` makes from_chars fail and leave `value` at 0, which is the right reading
    // of an all-zero part.
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Each part must fit in 16 bits: 65535 passes, 65536 does not.
    if (value > 65535) return false;
  }
  return true;
}

// An empty id passes, since a package need not have one. An underscore is refused, which keeps the
// id from being mistaken for two parts of the moniker.
bool is_resource_id(std::string_view id) {
  for (char c : id) {
    const bool ok = morva::text::is_ascii_alnum(c) || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

EngineError wrong_identity(const MsixManifestInfo& info) {
  return EngineError::msix_manifest(
      fmt::format("unexpected package identity {}; expected {}", info.name, kMorvaIdentityName));
}

Expected<void, EngineError> check_identity(const MsixManifestInfo& info, std::string_view expected_version,
                                           std::optional<std::string_view> expected_arch) {
  if (info.name != kMorvaIdentityName) return std::unexpected(wrong_identity(info));
  if (info.version != expected_version)
    return std::unexpected(EngineError::msix_manifest(
        fmt::format("unexpected package version {}; expected {}", info.version, expected_version)));
  if (!expected_arch) return {};
  const std::string actual = text::ascii_lower(info.processor_architecture);
  const std::string expected = text::ascii_lower(*expected_arch);
  bool accepted = false;
  // Other spellings of the expected architecture are folded together, and a neutral package fits
  // both families: expected "x86_64" accepts "x64" and "Neutral". Any other value, such as "x86",
  // must match by itself, and neutral does not satisfy it.
  if (expected == "x64" || expected == "amd64" || expected == "x86_64")
    accepted = actual == "x64" || actual == "neutral";
  else if (expected == "arm64" || expected == "aarch64")
    accepted = actual == "arm64" || actual == "neutral";
  else
    accepted = actual == expected;
  if (!accepted)
    return std::unexpected(EngineError::msix_manifest(
        fmt::format("unexpected architecture {}; expected {}", info.processor_architecture, *expected_arch)));
  return {};
}

}  // namespace

Expected<MsixManifestInfo, EngineError> parse_msix_identity(std::string_view xml) {
  const pugi::xml_document doc = TRY(parse_manifest_xml(xml));
  const pugi::xml_node identity = first_element(doc, "Identity");
  if (!identity) return std::unexpected(EngineError::msix_manifest("AppxManifest.xml missing Identity"));
  MsixManifestInfo info;
  // The table's order decides which attribute is named when several are missing. The pointers lead
  // into `info`, so the loop fills the record directly.
  const std::pair<std::string_view, std::string*> required[] = {
      {"Name", &info.name},
      {"Publisher", &info.publisher},
      {"Version", &info.version},
      {"ProcessorArchitecture", &info.processor_architecture},
  };
  for (const auto& [name, into] : required) {
    // These values are stored as written, without trimming, and an empty one is accepted; only a
    // missing attribute is an error.
    auto value = attribute(identity, name);
    if (!value) return std::unexpected(EngineError::msix_manifest(fmt::format("Identity missing {}", name)));
    *into = std::move(*value);
  }
  info.resource_id = trimmed_attribute(identity, "ResourceId");
  return info;
}

Expected<std::vector<MsixPackageDependency>, EngineError> parse_package_dependencies(std::string_view xml) {
  pugi::xml_document doc = TRY(parse_manifest_xml(xml));
  std::vector<MsixPackageDependency> out;
  // Document order, at any depth.
  struct Walker : pugi::xml_tree_walker {
    std::vector<MsixPackageDependency>* out;
    bool for_each(pugi::xml_node& node) override {
      // Returning true goes on with the walk and false would end it, so skipped nodes return true
      // as well.
      if (node.type() != pugi::node_element || local_name(node.name()) != "PackageDependency") return true;
      auto name = trimmed_attribute(node, "Name");
      // A dependency without a usable name is left out instead of failing the whole list.
      if (!name) return true;
      out->push_back({std::move(*name), trimmed_attribute(node, "Publisher"), trimmed_attribute(node, "MinVersion"),
                      trimmed_attribute(node, "ProcessorArchitecture")});
      return true;
    }
  } walker;
  // A local struct cannot reach the function's own `out`, so the walker is handed a pointer to it
  // before the walk begins.
  walker.out = &out;
  doc.traverse(walker);
  return out;
}

std::optional<std::string> manifest_entry_executable(std::string_view xml) {
  // Calls parse_xml directly because the error text would be dropped anyway.
  const auto doc = parse_xml(xml);
  if (!doc) return std::nullopt;
  const pugi::xml_node application = first_element(*doc, "Application");
  if (!application) return std::nullopt;
  return attribute(application, "Executable");
}

Expected<MsixManifestInfo, EngineError> read_msix_manifest(const std::string& path) {
  const std::string xml = TRY(read_manifest_text(path));
  auto info = TRY(parse_msix_identity(xml));
  LOG_INFO(kLog, "MSIX identity name={} version={} arch={}", info.name, info.version, info.processor_architecture);
  return info;
}

Expected<std::vector<MsixPackageDependency>, EngineError> read_msix_dependencies(const std::string& path) {
  // Opens and decompresses the package anew; nothing is kept from an earlier read_msix_manifest
  // call on the same path.
  const std::string xml = TRY(read_manifest_text(path));
  return parse_package_dependencies(xml);
}

bool is_framework_dependency(std::string_view name) {
  // The closing dot is part of each prefix: "microsoft.vclibs.140.00" matches, while
  // "Microsoft.VCLibs" does not.
  static constexpr std::string_view prefixes[] = {"Microsoft.VCLibs.", "Microsoft.WindowsAppRuntime.",
                                                  "Microsoft.UI.Xaml.", "Microsoft.NET.Native."};
  for (std::string_view prefix : prefixes)
    if (name.size() >= prefix.size() && text::iequals_ascii(name.substr(0, prefix.size()), prefix)) return true;
  return false;
}

Expected<void, EngineError> validate_msix_identity(const MsixManifestInfo& info, std::string_view expected_version,
                                                   std::optional<std::string_view> expected_arch) {
  // The rules live in check_identity; this layer adds the log lines and passes the error on
  // unchanged.
  auto checked = check_identity(info, expected_version, expected_arch);
  if (!checked) {
    LOG_ERROR(kLog, "MSIX identity mismatch error={}", checked.error().to_string());
    return checked;
  }
  LOG_INFO(kLog, "MSIX identity validated name={} version={} arch={}", info.name, info.version,
           info.processor_architecture);
  return {};
}

Expected<std::string, EngineError> expected_package_moniker(const MsixManifestInfo& info) {
  if (info.name != kMorvaIdentityName) return std::unexpected(wrong_identity(info));
  if (!is_package_version(info.version))
    return std::unexpected(EngineError::msix_manifest(fmt::format("invalid package version {}", info.version)));
  // Trimmed and lowercased because the moniker uses this form: " X64 " becomes "x64".
  const std::string arch = text::ascii_lower(text::trim(info.processor_architecture));
  if (arch != "x64" && arch != "x86" && arch != "arm64" && arch != "neutral")
    return std::unexpected(
        EngineError::msix_manifest(fmt::format("invalid package architecture {}", info.processor_architecture)));
  const std::string resource = info.resource_id.value_or("");
  if (!is_resource_id(resource)) return std::unexpected(EngineError::msix_manifest("invalid package resource id"));
  return fmt::format("{}_{}_{}_{}_{}", info.name, info.version, arch, resource, kMorvaPublisherId);
}

}  // namespace morva_win_engine
