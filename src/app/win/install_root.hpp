#pragma once
// The install root: the folder that receives a portable copy of the managed
// app (the setting installRoot). Every root passes one validation before it
// is saved or installed into; the folder picker only proposes a root, and
// choosing one moves no install.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/expected.hpp"
#include "src/app/store/settings.hpp"
#include "src/app/win/install_probe.hpp"
#include "src/core/errors.hpp"

namespace morva {

// A volume with less room than this for the user is refused.
inline constexpr uint64_t kInstallRootMinFreeBytes = 1073741824;
inline constexpr std::string_view kInstallProbePrefix = ".morva-manager-install-test-";

inline constexpr std::string_view kInstallRootEmpty = "安装位置不能为空";
inline constexpr std::string_view kInstallRootNotAbsolute = "安装位置必须是绝对路径";
inline constexpr std::string_view kInstallRootNotFolder = "安装位置必须是文件夹";
inline constexpr std::string_view kInstallRootRestricted = "安装位置不能放在系统目录、管理员目录或磁盘根目录";
inline constexpr std::string_view kInstallRootNotEmpty = "安装位置必须是空文件夹，或已有的 Morva 免安装版目录";
inline constexpr std::string_view kInstallRootLowSpace = "安装位置所在磁盘剩余空间不足";

// What the validation reaches of the machine besides the folders it looks
// at. The defaults are the system's own (the engine's renames and removals
// that wait out transient locks); tests put in their own.
struct InstallRootSystem {
  using Rename = std::function<Expected<void, std::error_code>(
      std::string_view operation, const std::filesystem::path& from, const std::filesystem::path& to)>;
  using Remove =
      std::function<Expected<void, std::error_code>(std::string_view operation, const std::filesystem::path& path)>;
  // Bytes free for the user on the volume of a folder, or the read error's
  // text.
  using FreeSpace = std::function<Expected<uint64_t, std::string>(const std::filesystem::path& folder)>;

  Rename rename;
  Remove remove_dir_all;
  FreeSpace free_space;

  static InstallRootSystem real();
};

// The environment variables that name the system's folders, in the order
// they are tested.
inline constexpr std::string_view kRestrictedRootVariables[] = {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432",
                                                                "ProgramData",  "SystemRoot",        "WINDIR"};

// A drive or share root, a folder directly under the root of the current
// drive, or a folder at or below one that a variable above names.
bool is_restricted_install_root(std::string_view path);

// Whether the folder has no entry at all (hidden ones count); a listing
// error is "读取安装位置失败: {}".
Expected<bool, AppError> install_root_is_empty(const std::filesystem::path& path);

// A portable copy of the managed app is at that root.
bool is_morva_install_root(InstallProbe& probe, std::string_view path);

// The trimmed root when it may be installed into: absolute, a folder or
// not there yet, not restricted, empty or an existing portable copy, with a
// parent folder in which a folder can be made and renamed, and at least
// 1 GiB free. Nothing is left on disk, and the root itself is not created.
// Blocking.
Expected<std::string, AppError> validate_install_root(std::string_view text, InstallProbe& probe,
                                                      const InstallRootSystem& system = InstallRootSystem::real());

// The root an install falls back to when it names none, the configured one,
// which the general settings save unchecked: validated as a chosen root
// unless it holds the portable copy found on the machine, which is updated
// where it lies. Blocking.
Expected<void, AppError> validate_configured_install_root(std::string_view root, InstallProbe& probe,
                                                          const InstallRootSystem& system = InstallRootSystem::real());

// The root proposed for a folder picked in the dialog: the folder itself
// when it is empty, missing or a portable copy, else the folder joined with
// "Morva"; validated either way. Blocking.
Expected<std::string, AppError> resolve_picked_install_dir(std::string_view picked, InstallProbe& probe,
                                                           const InstallRootSystem& system = InstallRootSystem::real());

// Where a folder picker opens for a root: the root when it is a folder,
// else its parent when that is one, else the install root of the settings.
std::string picker_start_dir(std::string_view root);

// Saves `root` (already validated) as the settings' install root: load,
// change, normalise, save, as one step of the settings. The saved settings.
Expected<AppSettings, AppError> save_install_root(std::string_view root);

}  // namespace morva
