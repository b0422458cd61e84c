#include "engines/mac/package/zip_check.hpp"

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
  for (const std::string_view part : morva::text::split(target, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (resolved.size() <= 1) return false;
      resolved.pop_back();
      continue;
    }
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
    if (is_symlink_attributes(archive.external_attributes(index).value_or(0))) {
      actual = TRY(check_link(*entry, name, *parts, declared));
    } else {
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
  return total;
}

Expected<void, PackageError> ensure_zip_extract_space(uint64_t total, const fs::path& staging) {
  return ensure_free_space("ZIP 解压", saturating_add(total, kUnpackMargin), staging);
}

}  // namespace morva_mac_engine
