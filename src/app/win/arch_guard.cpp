#include "src/app/win/arch_guard.hpp"

#include <fmt/format.h>

namespace morva {

namespace {

constexpr std::string_view kNoWindowsEmulation =
    "当前 Windows ARM64 设备不支持 x64 仿真，拒绝替换为无法运行的 x64 Morva；请改选 arm64，或升级到支持 x64 "
    "仿真的 Windows";
constexpr std::string_view kNoRosetta =
    "当前 Apple Silicon 设备未安装或无法使用 Rosetta 2，拒绝替换为无法运行的 x64 Morva；请改选 arm64，或先安装 "
    "Rosetta 2";

AppError cannot_run(PackageArchitecture package, HostArch host) {
  return AppError::engine(
      fmt::format("安装包架构 {} 无法在当前设备架构 {} 上运行", to_string(package), to_string(host)));
}

}  // namespace

Expected<void, AppError> ensure_arch_runnable(HostPlatform platform, HostArch host, PackageArchitecture package,
                                              const X64EmulationQuery& x64_emulation) {
  switch (host) {
    case HostArch::X64:
      if (package == PackageArchitecture::X64) return {};
      return std::unexpected(cannot_run(package, host));
    case HostArch::Arm64:
      if (package == PackageArchitecture::Arm64) return {};
      if (platform == HostPlatform::Windows) {
        if (x64_emulation && x64_emulation()) return {};
        return std::unexpected(AppError::engine(std::string(kNoWindowsEmulation)));
      }
      if (platform == HostPlatform::Macos) return std::unexpected(AppError::engine(std::string(kNoRosetta)));
      return {};
    case HostArch::Unknown: break;
  }
  return std::unexpected(cannot_run(package, host));
}

}  // namespace morva
