/*
 * Inspects an unpacked package before its app is copied. verify_full_update_bundle picks the
 * single top-level app folder and confirms its place and identifier, and measure_app_tree adds up
 * the file sizes below such a folder. Both examine entries with symlink_status, so a link is seen
 * as a link and not as its target. Filesystem errors arrive through error_code and become
 * refusals, never a partial result.
 */
#include "engines/mac/package/bundle_checks.hpp"

#include <vector>

#include <fmt/format.h>

#include "base/io_error.hpp"
#include "base/text.hpp"
#include "engines/mac/identity.hpp"

namespace morva_mac_engine {

namespace fs = std::filesystem;

namespace {

std::string os_text(const std::error_code& ec) { return morva::os_error_text(ec.value()); }

std::unexpected<PackageError> refused(std::string text) {
  return std::unexpected(PackageError::refused(std::move(text)));
}

// The comparison is case-sensitive, and a file named just ".app" does not match, because a leading
// dot starts no extension.
bool has_app_extension(const fs::path& name) { return name.extension().native() == ".app"; }

}  // namespace

Expected<fs::path, PackageError> verify_full_update_bundle(const fs::path& root,
                                                           const BundleIdentifierReader& read_identifier) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return refused(fmt::format("read unzip: {}", os_text(ec)));
  std::vector<fs::path> candidates;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return refused(fmt::format("read unzip entry: {}", os_text(ec)));
    const fs::path name = it->path().filename();
    if (!has_app_extension(name)) continue;
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return refused(fmt::format("read unzip entry: {}", os_text(ec)));
    // One linked app refuses the whole package, even if a real bundle lies beside it.
    if (fs::is_symlink(status)) return refused("安装包的顶层 .app 是符号链接，拒绝跟随本机路径");
    if (fs::is_directory(status)) candidates.push_back(root / name);
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if the
  // folder were complete. Without this test, a half-read folder could pass as holding exactly one
  // app.
  if (ec) return refused(fmt::format("read unzip entry: {}", os_text(ec)));
  if (candidates.empty()) return refused("full-update zip did not contain an .app bundle");
  if (candidates.size() > 1) return refused("full-update zip contained multiple .app bundles; refusing to guess");
  const fs::path& bundle = candidates.front();

  // Both sides are resolved because the root itself may be reached through a link. On macOS
  // "/tmp/x" resolves to "/private/tmp/x", and comparing it unresolved with the bundle's resolved
  // parent would refuse a good package.
  const fs::path resolved_root = fs::canonical(root, ec);
  if (ec) return refused(fmt::format("resolve extraction root: {}", os_text(ec)));
  const fs::path resolved_bundle = fs::canonical(bundle, ec);
  if (ec) return refused(fmt::format("resolve extracted app: {}", os_text(ec)));
  if (!resolved_bundle.has_parent_path() || resolved_bundle == resolved_bundle.root_path() ||
      resolved_bundle.parent_path() != resolved_root)
    return refused("安装包的 .app 不在解压根目录内，拒绝安装");

  // The identifier is read only after the location check, so nothing outside the root is opened
  // for it.
  const auto identifier = read_identifier(morva::text::lossy_utf8(bundle.native()));
  if (!identifier) return refused("full-update zip's .app bundle had no readable CFBundleIdentifier");
  if (*identifier != kMorvaBundleIdentifier)
    return refused(fmt::format("full-update zip contained a non-Morva .app bundle (CFBundleIdentifier {}, expected {})",
                               *identifier, kMorvaBundleIdentifier));
  return bundle;
}

// Walks the tree with an explicit stack of folders, so deep nesting does not use up the call
// stack. The limits are checked at each entry, which ends the walk of an oversized tree early.
Expected<uint64_t, PackageError> measure_app_tree(const fs::path& bundle, std::string_view label) {
  std::error_code ec;
  const fs::file_status top = fs::symlink_status(bundle, ec);
  if (ec) return refused(fmt::format("读取{}信息失败: {}", label, os_text(ec)));
  if (!fs::is_directory(top)) return refused(fmt::format("{}不是物理目录，拒绝复制", label));

  std::vector<fs::path> folders = {bundle};
  uint64_t entries = 0, total = 0;
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    fs::directory_iterator it(folder, ec);
    if (ec) return refused(fmt::format("读取{}目录失败: {}", label, os_text(ec)));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // Counted before the type is known, so links and folders use up the entry limit too. The
      // bundle folder itself is not counted.
      if (++entries > kMaxBundleEntries) return refused(fmt::format("{}条目数 {} 超出允许范围", label, entries));
      const fs::file_status status = it->symlink_status(ec);
      if (ec) return refused(fmt::format("读取{}条目失败: {}", label, os_text(ec)));
      if (fs::is_symlink(status)) continue;
      if (fs::is_directory(status)) {
        folders.push_back(it->path());
        continue;
      }
      // The size of the entry itself: a link was skipped above, so this is
      // the file, never its target.
      const uint64_t size = fs::is_regular_file(status) ? it->file_size(ec) : 0;
      // Sockets, devices and other special files count as entries of 0 bytes.
      if (ec) return refused(fmt::format("读取{}条目失败: {}", label, os_text(ec)));
      // Tested before the addition, since a wrapped sum would be small and slip under the size
      // limit below.
      if (size > UINT64_MAX - total) return refused(fmt::format("{}大小溢出，拒绝安装", label));
      total += size;
      if (total > kMaxUnpackedBytes) return refused(fmt::format("{}大小 {} 超出允许范围", label, total));
    }
    // Catches the failed increment that ended the inner loop. Otherwise the unread rest of a
    // folder would be missing from the total.
    if (ec) return refused(fmt::format("读取{}条目失败: {}", label, os_text(ec)));
  }
  // A tree of nothing but empty files, folders or links has entries but no bytes and is refused as
  // empty.
  if (entries == 0 || total == 0) return refused(fmt::format("{}内容为空，拒绝安装", label));
  return total;
}

}  // namespace morva_mac_engine
