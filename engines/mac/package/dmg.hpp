#pragma once
// The rules of taking the app out of a disk image: the image's size, the
// free space before mounting and before copying, the verdicts of hdiutil
// and ditto, and the detach that must succeed for anything to be kept.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engines/mac/package/package_error.hpp"
#include "engines/mac/sys.hpp"

namespace morva_mac_engine {

inline constexpr std::string_view kHdiutil = "/usr/bin/hdiutil";
inline constexpr std::string_view kDitto = "/usr/bin/ditto";

// The largest image taken: 2 GiB.
inline constexpr uint64_t kMaxImageBytes = 2'147'483'648;

// The image's size when it is a regular file (links followed) of 1 byte to
// 2 GiB: "读取 DMG 信息失败: {}", "DMG 大小 {} 超出允许范围".
Expected<uint64_t, PackageError> check_dmg_image(const std::filesystem::path& image);

// Four times the image and the margin must be free at the staging folder
// before mounting; the bundle's size and the margin before copying.
uint64_t dmg_mount_requirement(uint64_t image_size);
Expected<void, PackageError> ensure_dmg_mount_space(uint64_t image_size, const std::filesystem::path& staging);
Expected<void, PackageError> ensure_dmg_copy_space(uint64_t bundle_size, const std::filesystem::path& staging);

// "attach", "-readonly", "-nobrowse", "-noautoopen", "-mountpoint", the
// mount folder, the image.
std::vector<std::string> hdiutil_attach_args(const std::filesystem::path& mount, const std::filesystem::path& image);

// An exit status in the words of a failure text: "exit status: {code}".
std::string exit_status_text(uint32_t status);

// hdiutil attach: "启动 hdiutil 失败: {}", "hdiutil 挂载 DMG 失败（{}）".
Expected<void, PackageError> hdiutil_attach_verdict(const ProgramRun& run);
// ditto copying the bundle out: "从 DMG 复制应用失败: {}", "ditto 从 DMG 复制应用失败（{}）".
Expected<void, PackageError> ditto_copy_verdict(const ProgramRun& run);
// The result once the image is detached: `pending` when the detach
// succeeded, else the detach's failure, even over a success: "启动 hdiutil
// detach 失败: {}", "DMG 已读取但无法安全卸载（{}），拒绝继续安装".
Expected<void, PackageError> after_detach(Expected<void, PackageError> pending, const ProgramRun& detach);

}  // namespace morva_mac_engine
