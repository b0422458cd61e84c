// The disk image's rules, the size format and the minimum system version.
#include "engines/mac/package/dmg.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "engines/mac/package/macos_version.hpp"
#include "engines/mac/package/space.hpp"
#include "tests/engines/mac/program_runs.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"

namespace morva_mac_engine {
namespace {

namespace fs = std::filesystem;
using testing::not_started;
using testing::printed;
using testing::ran;

constexpr uint64_t kMiB = 1'048'576;

TEST(PackageSizes, FormatAndSums) {
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 MiB"},
      {536'870'912, "512 MiB"},
      {1'073'741'823, "1024 MiB"},
      {1'073'741'824, "1.0 GiB"},
      {1312 * kMiB, "1.3 GiB"},
      {2'684'354'560, "2.5 GiB"},
  };
  // Below 1 GiB the size is shown in whole MiB and rounded, so one byte less than 1 GiB reads 1024
  // MiB. From 1 GiB on there is one decimal: 1312 MiB is 1.28 GiB and reads 1.3.
  for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
  // Plain unsigned addition would wrap round to 0 here, and a need of 0 bytes would fit on any
  // disk.
  EXPECT_EQ(saturating_add(UINT64_MAX - 1, 2), UINT64_MAX);
  EXPECT_EQ(saturating_mul(UINT64_MAX / 2, 4), UINT64_MAX);
  EXPECT_EQ(dmg_mount_requirement(200 * kMiB), 1312 * kMiB);
  // A huge image must ask for the largest possible amount. If the product wrapped, the space check
  // that uses it could pass.
  EXPECT_EQ(dmg_mount_requirement(UINT64_MAX / 3), UINT64_MAX);
}

TEST(PackageSizes, TooLittleSpaceBeforeWriting) {
  morva::testing::ScratchDir scratch;
  // Relies on the scratch volume having room for the mount requirement of a 1-byte image.
  EXPECT_TRUE(ensure_dmg_mount_space(1, scratch.path()));
  // The target folder does not exist yet, and the check still reports the free space instead of
  // failing on the path. 2^64 bytes divided by 2^30 gives the 17179869184.0 GiB in the text.
  const auto refused = ensure_dmg_copy_space(UINT64_MAX, scratch / "not" / "yet");
  // Stops the test here if the check passed, because error() may not be read from a result that
  // holds a value.
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("磁盘可用空间不足：复制 DMG 应用约需 17179869184.0 GiB，当前可用 "))
      << refused.error().text;
  const auto mount = ensure_dmg_mount_space(UINT64_MAX / 4, scratch.path());
  ASSERT_FALSE(mount);
  // Only the beginning is compared, since the free space at the end differs from machine to
  // machine.
  EXPECT_TRUE(mount.error().text.starts_with("磁盘可用空间不足：检查 DMG 约需 ")) << mount.error().text;
}

TEST(DmgImage, SizeLimits) {
  morva::testing::ScratchDir scratch;
  // Makes a file of the given size without writing it out: one byte at the last position, the rest
  // a hole. The size must be at least 1, or size - 1 wraps. The stream is closed when the lambda
  // returns, before the check looks at the file.
  const auto sparse = [&](const char* name, uint64_t size) {
    std::ofstream out(scratch / name, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(size - 1));
    out.put('\0');
    return scratch / name;
  };
  morva_win_engine::testing::write_bytes(scratch / "empty.dmg", "");
  fs::create_directories(scratch / "folder.dmg");
  // The limit of 2 GiB is inclusive, and a passing check hands back the size; one byte more is
  // refused.
  EXPECT_EQ(check_dmg_image(sparse("exact.dmg", 2'147'483'648)), 2'147'483'648u);
  EXPECT_EQ(check_dmg_image(sparse("over.dmg", 2'147'483'649)).error().text, "DMG 大小 2147483649 超出允许范围");
  EXPECT_EQ(check_dmg_image(scratch / "empty.dmg").error().text, "DMG 大小 0 超出允许范围");
  // A folder is reported with size 0, whatever size the file system gives for it, and so falls
  // under the same refusal as an empty file.
  EXPECT_EQ(check_dmg_image(scratch / "folder.dmg").error().text, "DMG 大小 0 超出允许范围");
  EXPECT_TRUE(check_dmg_image(scratch / "missing.dmg").error().text.starts_with("读取 DMG 信息失败: "));
}

TEST(DmgImage, ToolVerdictsAndTheDetachThatMustSucceed) {
  // The mount point follows its own option and the image comes last, so the two paths must not
  // change places.
  EXPECT_EQ(hdiutil_attach_args("/s/dmg-mount", "/d/Morva.dmg"),
            (std::vector<std::string>{"attach", "-readonly", "-nobrowse", "-noautoopen", "-mountpoint", "/s/dmg-mount",
                                      "/d/Morva.dmg"}));
  EXPECT_TRUE(hdiutil_attach_verdict(printed("")));
  // The refusal carries the exit status only; the program's error output is not part of it.
  EXPECT_EQ(hdiutil_attach_verdict(ran(1, "", "hdiutil: attach failed - image not recognized")).error().text,
            "hdiutil 挂载 DMG 失败（exit status: 1）");
  EXPECT_EQ(hdiutil_attach_verdict(not_started()).error().text,
            "启动 hdiutil 失败: No such file or directory (os error 2)");
  EXPECT_EQ(ditto_copy_verdict(ran(2, "")).error().text, "ditto 从 DMG 复制应用失败（exit status: 2）");
  EXPECT_EQ(ditto_copy_verdict(not_started()).error().text,
            "从 DMG 复制应用失败: No such file or directory (os error 2)");

  // The two possible outcomes of the work done while the image was mounted: it went well, or it
  // was refused.
  const Expected<void, PackageError> copied{};
  const Expected<void, PackageError> two_apps =
      std::unexpected(PackageError::refused("full-update zip contained multiple .app bundles; refusing to guess"));
  // after_detach joins that outcome with the run of the detach. When the detach succeeds, the
  // earlier outcome comes back unchanged, be it success or refusal.
  EXPECT_TRUE(after_detach(copied, printed("\"disk4\" ejected.\n")));
  EXPECT_EQ(after_detach(two_apps, printed("")), two_apps);
  EXPECT_EQ(after_detach(copied, ran(16, "", "hdiutil: couldn't unmount \"disk4\" - Resource busy")).error().text,
            "DMG 已读取但无法安全卸载（exit status: 16），拒绝继续安装");
  // A failed detach wins over the earlier refusal, so the message about the two apps is dropped.
  // In the case above it also turns a finished copy into a failure.
  EXPECT_EQ(after_detach(two_apps, not_started()).error().text,
            "启动 hdiutil detach 失败: No such file or directory (os error 2)");
}

TEST(MinimumSystemVersion, ParsedAndCompared) {
  const struct {
    const char* text;
    std::optional<MacosVersion> version;
  } versions[] = {
      {"14.6.1", MacosVersion{14, 6}},
      {"15.0", MacosVersion{15, 0}},
      {"14", MacosVersion{14, 0}},
      {" 13.5\n", MacosVersion{13, 5}},
      {"+15.x", MacosVersion{15, 0}},
      {"15.-1", MacosVersion{15, 0}},
      {"", std::nullopt},
      {"x.1", std::nullopt},
      {"4294967296.0", std::nullopt},
      {".5", std::nullopt},
  };
  // Only the first two numbers matter, and blanks around the text are ignored. A missing or
  // unreadable second number counts as 0, so "+15.x" is 15.0, but without a readable first number
  // there is no version. 4294967296 is 2^32, one more than 32 bits hold.
  for (const auto& c : versions) EXPECT_EQ(parse_macos_version(c.text), c.version) << c.text;
  EXPECT_EQ(macos_version_from(printed("14.6.1\n")), (MacosVersion{14, 6}));
  // The output would parse, but a run with a failing status is not believed.
  EXPECT_EQ(macos_version_from(ran(1, "14.6.1")), std::nullopt);
  EXPECT_EQ(macos_version_from(not_started()), std::nullopt);

  const auto check = [](std::optional<std::string> minimum, std::optional<MacosVersion> running) {
    const auto checked = check_min_system_version(minimum, running);
    return checked ? std::string("passes") : checked.error().text;
  };
  // Major numbers are compared first: 14.6 is below 15.0 although its minor number is larger. An
  // equal version passes.
  EXPECT_EQ(check("15.0", MacosVersion{14, 6}), "this macOS (14.6) is older than the latest Morva requires (15.0+)");
  EXPECT_EQ(check("15.0", MacosVersion{15, 0}), "passes");
  EXPECT_EQ(check("14", MacosVersion{14, 0}), "passes");
  EXPECT_EQ(check(std::nullopt, MacosVersion{10, 0}), "passes");
  // The check refuses only when both versions are known. An absent or empty minimum, or an unknown
  // running system, lets the update go on.
  EXPECT_EQ(check("15.0", std::nullopt), "passes");
  EXPECT_EQ(check("", MacosVersion{10, 0}), "passes");
}

}  // namespace
}  // namespace morva_mac_engine
