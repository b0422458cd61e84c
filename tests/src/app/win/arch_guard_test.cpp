/*
 * Runs the architecture check over a table of host platform, host architecture and package
 * architecture, and compares each outcome with the expected permission or exact refusal text. The
 * emulation answer comes from a callback that counts its calls, so one pass checks both the
 * decision and whether the system was consulted for it. A changed refusal text has to be changed
 * here as well.
 */
#include "src/app/win/arch_guard.hpp"

#include <gtest/gtest.h>

namespace morva {
namespace {

using Arch = PackageArchitecture;

TEST(ArchGuard, EveryHostRow) {
  const std::string emulation =
      "当前 Windows ARM64 设备不支持 x64 仿真，拒绝替换为无法运行的 x64 Morva；请改选 arm64，或升级到支持 x64 仿真的 "
      "Windows";
  const std::string rosetta =
      "当前 Apple Silicon 设备未安装或无法使用 Rosetta 2，拒绝替换为无法运行的 x64 Morva；请改选 arm64，或先安装 "
      "Rosetta 2";
  const struct {
    HostPlatform platform;
    HostArch host;
    Arch package;
    bool emulated;
    std::optional<std::string> error;  // none: allowed
  } cases[] = {
      {HostPlatform::Windows, HostArch::Arm64, Arch::X64, true, std::nullopt},
      {HostPlatform::Windows, HostArch::Arm64, Arch::X64, false, emulation},
      {HostPlatform::Macos, HostArch::Arm64, Arch::X64, true, rosetta},
      {HostPlatform::Linux, HostArch::Arm64, Arch::X64, false, std::nullopt},
      {HostPlatform::Windows, HostArch::Arm64, Arch::Arm64, false, std::nullopt},
      {HostPlatform::Macos, HostArch::Arm64, Arch::Arm64, false, std::nullopt},
      {HostPlatform::Windows, HostArch::X64, Arch::X64, false, std::nullopt},
      {HostPlatform::Windows, HostArch::X64, Arch::Arm64, true, "安装包架构 arm64 无法在当前设备架构 X64 上运行"},
      {HostPlatform::Macos, HostArch::X64, Arch::Arm64, true, "安装包架构 arm64 无法在当前设备架构 X64 上运行"},
      {HostPlatform::Windows, HostArch::Unknown, Arch::X64, true, "安装包架构 x64 无法在当前设备架构 Unknown 上运行"},
      {HostPlatform::Windows, HostArch::Unknown, Arch::Arm64, true,
       "安装包架构 arm64 无法在当前设备架构 Unknown 上运行"},
  };
  for (const auto& c : cases) {
    // Counted afresh for each row, so a call made for one row cannot hide a missing call in
    // another.
    int asked = 0;
    const auto result = ensure_arch_runnable(c.platform, c.host, c.package, [&] {
      ++asked;
      // The answer matters only where the callback is consulted: the macOS ARM64 row with an x64
      // package says true here and is still refused with the Rosetta text.
      return c.emulated;
    });
    SCOPED_TRACE(std::string(to_string(c.host)) + " " + std::string(to_string(c.package)));
    if (!c.error) {
      EXPECT_TRUE(result.has_value());
    } else {
      // Fatal, because the two checks below read the error, which a successful result does not
      // hold.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, AppError::Kind::Engine);
      EXPECT_EQ(result.error().message, *c.error);
    }
    // Only an x64 package on an ARM64 Windows asks the system.
    const bool asks = c.platform == HostPlatform::Windows && c.host == HostArch::Arm64 && c.package == Arch::X64;
    EXPECT_EQ(asked, asks ? 1 : 0);
  }
}

}  // namespace
}  // namespace morva
