/*
 * Holds the decisions around taking an app from a disk image, while the programs are run by the
 * caller, who passes in their results. The size from check_dmg_image feeds the space check before
 * mounting, and the bundle's size feeds the one before copying. after_detach comes last and
 * settles the final result.
 */
#include "engines/mac/package/dmg.hpp"

#include <fmt/format.h>

#include "base/io_error.hpp"
#include "engines/mac/package/space.hpp"

namespace morva_mac_engine {

namespace fs = std::filesystem;

Expected<uint64_t, PackageError> check_dmg_image(const fs::path& image) {
  std::error_code ec;
  const fs::file_status status = fs::status(image, ec);
  if (ec)
    return std::unexpected(
        PackageError::refused(fmt::format("读取 DMG 信息失败: {}", morva::os_error_text(ec.value()))));
  // Only a regular file is asked for its size. Anything else keeps 0 and is refused below as out
  // of range.
  const uint64_t size = fs::is_regular_file(status) ? fs::file_size(image, ec) : 0;
  if (ec)
    return std::unexpected(
        PackageError::refused(fmt::format("读取 DMG 信息失败: {}", morva::os_error_text(ec.value()))));
  if (!fs::is_regular_file(status) || size == 0 || size > kMaxImageBytes)
    return std::unexpected(PackageError::refused(fmt::format("DMG 大小 {} 超出允许范围", size)));
  return size;
}

// An image of 500 MiB asks for 2000 MiB plus the margin. The factor leaves room for content that
// is compressed inside the image.
uint64_t dmg_mount_requirement(uint64_t image_size) {
  return saturating_add(saturating_mul(image_size, 4), kUnpackMargin);
}

Expected<void, PackageError> ensure_dmg_mount_space(uint64_t image_size, const fs::path& staging) {
  return ensure_free_space("检查 DMG ", dmg_mount_requirement(image_size), staging);
}

Expected<void, PackageError> ensure_dmg_copy_space(uint64_t bundle_size, const fs::path& staging) {
  return ensure_free_space("复制 DMG 应用", saturating_add(bundle_size, kUnpackMargin), staging);
}

// The fixed mount point tells the caller where the volume appears without parsing hdiutil's
// output, and `-nobrowse` keeps it out of the Finder.
std::vector<std::string> hdiutil_attach_args(const fs::path& mount, const fs::path& image) {
  return {"attach", "-readonly", "-nobrowse", "-noautoopen", "-mountpoint", mount.string(), image.string()};
}

std::string exit_status_text(uint32_t status) { return fmt::format("exit status: {}", status); }

namespace {

// A run that did not start is `spawn_text`: {}, one that failed `status_text` with its exit status.
Expected<void, PackageError> verdict(const ProgramRun& run, std::string_view spawn_text, std::string_view status_text) {
  // The texts are parameters, so fmt checks them only at run time. Each may hold at most one
  // placeholder, as a second would throw for lack of an argument.
  if (!run) return std::unexpected(PackageError::refused(fmt::format(fmt::runtime(spawn_text), run.error().os_text)));
  if (run->status == 0) return {};
  return std::unexpected(PackageError::refused(fmt::format(fmt::runtime(status_text), exit_status_text(run->status))));
}

}  // namespace

Expected<void, PackageError> hdiutil_attach_verdict(const ProgramRun& run) {
  return verdict(run, "启动 hdiutil 失败: {}", "hdiutil 挂载 DMG 失败（{}）");
}

Expected<void, PackageError> ditto_copy_verdict(const ProgramRun& run) {
  return verdict(run, "从 DMG 复制应用失败: {}", "ditto 从 DMG 复制应用失败（{}）");
}

// `pending` has to be complete before the detach, because the copy reads from the mounted image.
// If both failed, the detach's error is returned and the earlier one is dropped.
Expected<void, PackageError> after_detach(Expected<void, PackageError> pending, const ProgramRun& detach) {
  TRY(verdict(detach, "启动 hdiutil detach 失败: {}", "DMG 已读取但无法安全卸载（{}），拒绝继续安装"));
  return pending;
}

}  // namespace morva_mac_engine
