#pragma once
// Adopting a copy of the managed app the manager did not install: a
// managed record in provenance.json makes it managed. No file of the app is
// touched.
#include <string_view>

#include "base/expected.hpp"
#include "engines/win/msix/installed.hpp"
#include "src/app/win/install_probe.hpp"
#include "src/app/win/request.hpp"
#include "src/app/win/status.hpp"
#include "src/core/errors.hpp"

namespace morva {

inline constexpr std::string_view kPickedMissing = "所选位置不存在，请选择已安装的 Morva 文件夹";
inline constexpr std::string_view kPickedNotFolder = "所选位置必须是 Morva 安装文件夹";
inline constexpr std::string_view kPickedNotMorva =
    "未在所选位置识别到 Morva 安装：需要 Dorvane.exe / Morva.exe 入口，且 AppxManifest.xml 声明的包身份必须是 "
    "Tavren.Morva（其他产品如 Dorvane Classic 不受本工具管理）";
inline constexpr std::string_view kPickedNoVersion = "无法读取所选 Morva 的版本信息，请确认这是完整的 Morva 安装目录";
inline constexpr std::string_view kNothingToAdopt = "no Windows Morva detected to adopt";

// The managed app's portable copy in the folder, with a readable version.
Expected<morva_win_engine::InstalledWindowsMorva, AppError> check_install_folder(InstallProbe& probe,
                                                                                 std::string_view path);

// Adopts what detection finds for the request's root (the registered
// package first), whatever its version.
Expected<WinStatusResponse, AppError> adopt_external_install_windows(InstallProbe& probe,
                                                                     const WindowsUpdateRequest& request);

// Adopts the copy in the folder the user confirmed.
Expected<WinStatusResponse, AppError> adopt_selected_install_windows(InstallProbe& probe,
                                                                     const WindowsUpdateRequest& request,
                                                                     std::string_view path);

}  // namespace morva
