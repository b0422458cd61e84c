#include "engines/mac/package/zip_check.hpp"

#include <functional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/io_error.hpp"
#include "base/text.hpp"
#include "engines/common/curl_request.hpp"
#include "engines/common/zip_reader.hpp"
#include "engines/mac/package/bundle_checks.hpp"
#include "engines/mac/package/space.hpp"

namespace morva_mac_engine {

namespace fs = std::filesystem;
using morva_engine::ZipArchive;
using morva_engine::ZipEntry;

namespace {

constexpr size_t kReadChunk = 8192;

std::unexpected<PackageError> refused(std::string text) {
  return std::unexpected(PackageError::refused(std::move(text)));
}

// The link's target: at most one byte more than a target may have.
Expected<std::string, std::string> read_link_target(ZipEntry& entry) {
  std::string target;
  char buffer[kReadChunk];
  while (target.size() <= kMaxLinkTargetBytes) {
    const size_t want = std::min(sizeof buffer, kMaxLinkTargetBytes + 1 - target.size());
    const size_t got = TRY(entry.read(buffer, want));
    if (got == 0) break;
    target.append(buffer, got);
  }
  return target;
}

// The link entries of the archive, by their simplified paths. A path is
// found by a hash over its parts built part by part, so that every folder
// an entry's name walks through is looked up without building its text.
class LinkEntries {
 public:
  bool empty() const { return links_.empty(); }

  void add(std::vector<std::string> parts, uint64_t index) {
    uint64_t hash = kSeed;
    for (const std::string& part : parts) hash = step(hash, part);
    by_hash_.emplace(hash, links_.size());
    links_.emplace_back(std::move(parts), index);
  }

  // The link entry that the walk of `name` goes through: a folder the walk
  // enters (a name part with more of the name after it, "x/." and "x/.."
  // included) that is a link. Nothing for a name that only ends at a link.
  std::optional<uint64_t> passed_through(std::string_view name) const {
    if (links_.empty()) return std::nullopt;
    const std::vector<std::string_view> raw = morva::text::split(name, '/');
    size_t last = raw.size();
    for (size_t i = raw.size(); i-- > 0;) {
      if (!raw[i].empty()) {
        last = i;
        break;
      }
    }
    std::vector<std::pair<std::string_view, uint64_t>> walked;
    for (size_t i = 0; i < last; ++i) {
      const std::string_view part = raw[i];
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (walked.empty()) return std::nullopt;  // an unsafe name, refused on its own
        walked.pop_back();
        continue;
      }
      walked.emplace_back(part, step(walked.empty() ? kSeed : walked.back().second, part));
      const auto [from, to] = by_hash_.equal_range(walked.back().second);
      for (auto it = from; it != to; ++it) {
        const auto& [parts, index] = links_[it->second];
        if (parts.size() == walked.size() &&
            std::equal(parts.begin(), parts.end(), walked.begin(),
                       [](const std::string& a, const auto& b) { return a == b.first; }))
          return index;
      }
    }
    return std::nullopt;
  }

 private:
  static constexpr uint64_t kSeed = 0xcbf29ce484222325ull;
  static uint64_t step(uint64_t hash, std::string_view part) {
    const uint64_t mixed =
        hash ^ (std::hash<std::string_view>{}(part) + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2));
    return mixed * 0x100000001b3ull;
  }

  std::unordered_multimap<uint64_t, size_t> by_hash_;
  std::vector<std::pair<std::vector<std::string>, uint64_t>> links_;
};

// The target of the link entry at `index`, read again for a refusal's text.
Expected<std::string, PackageError> link_target_at(const ZipArchive& archive, uint64_t index) {
  auto entry = archive.open_entry(index);
  if (!entry) return refused(fmt::format("读取 ZIP 条目失败: {}", entry.error()));
  auto target = read_link_target(*entry);
  if (!target) return refused(fmt::format("读取 ZIP 符号链接失败: {}", target.error()));
  return std::move(*target);
}

// An entry whose name walks through a link entry would be written, or
// would point, wherever that link leads.
Expected<void, PackageError> check_not_through_link(const ZipArchive& archive, const LinkEntries& links, uint64_t index,
                                                    const std::string& name, const std::vector<std::string>& parts,
                                                    bool is_link) {
  const auto link = links.passed_through(name);
  if (!link) return {};
  // A link names its own target; any other entry the target of the link it
  // goes through.
  const std::string target = TRY(link_target_at(archive, is_link ? index : *link));
  return refused(fmt::format("ZIP 符号链接会逃出应用目录：{} -> {}", fmt::join(parts, "/"), target));
}

// The checks of one link entry; its actual size on success.
Expected<uint64_t, PackageError> check_link(ZipEntry& entry, const std::string& name,
                                            const std::vector<std::string>& parts, uint64_t declared) {
  if (declared == 0 || declared > kMaxLinkTargetBytes) return refused(fmt::format("ZIP 包含无效符号链接：{}", name));
  auto target = read_link_target(entry);
  if (!target) return refused(fmt::format("读取 ZIP 符号链接失败: {}", target.error()));
  if (target->empty() || target->size() > kMaxLinkTargetBytes)
    return refused(fmt::format("ZIP 符号链接实际展开大小超出允许范围：{}", name));
  if (const auto bad = morva_engine::describe_utf8_error(*target))
    return refused(fmt::format("ZIP 符号链接目标不是 UTF-8：{}", *bad));
  const std::string path = fmt::format("{}", fmt::join(parts, "/"));
  if (parts.size() < 2 || fs::path(parts.front()).extension().native() != ".app")
    return refused(fmt::format("ZIP 符号链接不在物理 .app 目录内：{}", path));
  if (target->find('\0') != std::string::npos) return refused(fmt::format("ZIP 符号链接目标无效：{}", path));
  if (!link_stays_in_bundle(parts, *target))
    return refused(fmt::format("ZIP 符号链接会逃出应用目录：{} -> {}", path, *target));
  return target->size();
}

}  // namespace

std::optional<std::vector<std::string>> simplify_entry_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> parts;
  for (const std::string_view part : morva::text::split(name, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  return parts;
}

bool is_symlink_attributes(uint32_t external_attributes) {
  const uint32_t mode = external_attributes >> 16;
  return mode != 0 && (mode & 0120000) == 0120000;
}

bool link_stays_in_bundle(const std::vector<std::string>& path, std::string_view target) {
  if (path.empty() || target.starts_with('/')) return false;
  std::vector<std::string_view> resolved(path.begin(), path.end() - 1);
  bool named = false;
  for (const std::string_view part : morva::text::split(target, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "x/.." is the link's folder only while x is a folder: through a link
      // x (of this archive, wherever it stands in it) it is where that link
      // leads, one level up. No archiver writes such a target.
      if (named || resolved.size() <= 1) return false;
      resolved.pop_back();
      continue;
    }
    named = true;
    resolved.push_back(part);
  }
  return !resolved.empty();
}

Expected<uint64_t, PackageError> check_zip_archive(const fs::path& archive_path) {
  std::error_code ec;
  const fs::file_status status = fs::status(archive_path, ec);
  if (ec) return refused(fmt::format("读取 ZIP 信息失败: {}", morva::os_error_text(ec.value())));
  const uint64_t size = fs::is_regular_file(status) ? fs::file_size(archive_path, ec) : 0;
  if (ec) return refused(fmt::format("读取 ZIP 信息失败: {}", morva::os_error_text(ec.value())));
  if (!fs::is_regular_file(status) || size == 0 || size > kMaxArchiveBytes)
    return refused(fmt::format("ZIP 大小 {} 超出允许范围", size));

  auto opened = ZipArchive::open(archive_path.string());
  if (!opened) {
    const auto& error = opened.error();
    const std::string_view step =
        error.failure == ZipArchive::OpenFailure::File ? "打开 ZIP 失败" : "读取 ZIP 目录失败";
    return refused(fmt::format("{}: {}", step, error.text));
  }
  const ZipArchive& archive = *opened;
  const uint64_t count = archive.entry_count();
  if (count == 0 || count > kMaxArchiveEntries) return refused(fmt::format("ZIP 条目数 {} 超出允许范围", count));

  uint64_t total = 0;
  LinkEntries links;
  for (uint64_t index = 0; index < count; ++index) {
    auto entry = archive.open_entry(index);
    if (!entry) return refused(fmt::format("读取 ZIP 条目失败: {}", entry.error()));
    const auto stored_name = archive.name(index);
    const auto declared_size = archive.declared_size(index);
    if (!stored_name || !declared_size) return refused("读取 ZIP 条目失败: the entry's directory record is unreadable");
    const std::string& name = *stored_name;
    const uint64_t declared = *declared_size;
    const auto parts = simplify_entry_name(name);
    if (!parts) return refused(fmt::format("ZIP 包含不安全路径：{}", name));
    const uint64_t room = total > kMaxUnpackedBytes ? 0 : kMaxUnpackedBytes - total;
    if (declared > room) return refused(fmt::format("ZIP 声明解压后大小超出允许范围：{}", name));

    uint64_t actual = 0;
    const bool is_link = is_symlink_attributes(archive.external_attributes(index).value_or(0));
    if (is_link) {
      actual = TRY(check_link(*entry, name, *parts, declared));
      TRY(check_not_through_link(archive, links, index, name, *parts, true));
      links.add(*parts, index);
    } else {
      TRY(check_not_through_link(archive, links, index, name, *parts, false));
      uint64_t counted = 0;
      // Counted in fixed chunks and kept nowhere.
      if (auto read = entry->stream(room + 1, counted, {}); !read) {
        // The reader's own size check fails at the end of the content; the
        // bytes counted by then are its actual size.
        if (!entry->size_mismatch() || counted == declared)
          return refused(fmt::format("展开 ZIP 条目失败: {}", read.error()));
      }
      actual = counted;
    }
    if (actual > room) return refused(fmt::format("ZIP 实际解压后大小超出允许范围：{}", name));
    if (actual != declared)
      return refused(
          fmt::format("ZIP 条目声明大小与实际展开大小不一致：{}（{} != {}），拒绝安装", name, declared, actual));
    if (declared > UINT64_MAX - total) return refused("ZIP 解压大小溢出，拒绝安装");
    total += declared;
    if (total > kMaxUnpackedBytes) return refused(fmt::format("ZIP 解压后大小 {} 超出允许范围", total));
  }
  // An entry that comes before the link it walks through: the link it would
  // lead through is only known now.
  if (!links.empty()) {
    for (uint64_t index = 0; index < count; ++index) {
      const std::string name = archive.name(index).value_or("");
      const bool is_link = is_symlink_attributes(archive.external_attributes(index).value_or(0));
      TRY(check_not_through_link(archive, links, index, name,
                                 simplify_entry_name(name).value_or(std::vector<std::string>{}), is_link));
    }
  }
  return total;
}

Expected<void, PackageError> ensure_zip_extract_space(uint64_t total, const fs::path& staging) {
  return ensure_free_space("ZIP 解压", saturating_add(total, kUnpackMargin), staging);
}

}  // namespace morva_mac_engine
