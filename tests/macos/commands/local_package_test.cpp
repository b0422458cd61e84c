// A local DMG or ZIP package picked in the historical-release flow of the
// macOS build, through the real dispatcher: unpacked with the stand-ins of
// hdiutil and ditto, gated by codesign and spctl, checked for its
// architecture and minimum macOS, described, and its staging folder gone
// whatever the outcome.
#include <gtest/gtest.h>

#include "tests/macos/commands/mac_fixture.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/raw_zip.hpp"

namespace morva::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;
using morva_win_engine::testing::write_zip_items;
using morva_win_engine::testing::ZipItem;

class MacLocalPackageTest : public MacCommandsTest {
 protected:
  MacLocalPackageTest() {
    // The minimum-macOS case is measured against this version: 14.6.1 is older than the 15.0 it
    // asks for, and the refusal shows it as 14.6.
    programs_.set_product_version("14.6.1");
    fs::create_directories(downloads());
  }

  fs::path downloads() const { return home_.home() / "Downloads"; }
  fs::path volume() const { return home_.root() / "volume"; }

  // A disk image whose volume holds a bundle of `facts` (and `extra` beside it).
  fs::path image(const MacBundleFacts& facts = {}, const std::string& name = "Morva-26.5.dmg") {
    // Emptied first, so that nothing of an earlier case's bundle mixes with the new facts. Every
    // call without a name also writes the same file and replaces the image before it.
    fs::remove_all(volume());
    MacPrograms::write_bundle(volume() / "Morva.app", facts);
    // A link beside the bundle is no reason to refuse: the good image carries it and is still
    // described.
    fs::create_symlink("/Applications", volume() / "Applications");
    const fs::path path = downloads() / name;
    MacPrograms::write_image(path, volume());
    return path;
  }
  fs::path archive(const MacBundleFacts& facts = {}, std::vector<ZipItem> extra = {}) {
    const fs::path tree = home_.root() / "tree";
    fs::remove_all(tree);
    MacPrograms::write_bundle(tree / "Morva.app", facts);
    fs::create_directories(tree / "Morva.app" / "Contents" / "Frameworks" / "Versions" / "A");
    // A link that stays inside the bundle, so the good archive shows that links as such are
    // accepted. The extra items go in after the bundle's own.
    fs::create_symlink("Versions/A", tree / "Morva.app" / "Contents" / "Frameworks" / "Current");
    std::vector<ZipItem> items = MacPrograms::bundle_items(tree / "Morva.app");
    for (auto& item : extra) items.push_back(std::move(item));
    const fs::path path = downloads() / "Morva-26.5.zip";
    write_zip_items(path, items);
    return path;
  }

  CommandAnswer pick(const fs::path& file, const char* architecture = "x64") {
    // Forgets the runs of earlier picks, so that a later programs_.ran speaks of this pick alone.
    // The file argument is built before this, in the caller.
    programs_.forget_runs();
    states_.app.dialogs.script_pick(std::optional<std::string>(file.string()));
    return call("historical_pick_local_package", {{"architecture", architecture}});
  }
  std::string refusal(const fs::path& file, const char* architecture = "x64") {
    const CommandAnswer answer = pick(file, architecture);
    EXPECT_EQ(answer.kind, CommandAnswer::Kind::Reject) << answer.json;
    // The check above is not fatal, so an unexpected answer that is an object without a message
    // gives an empty string and fails the caller's comparison too.
    return answer_value(answer).value("message", "");
  }
  // No inspection folder is left in the staging root.
  void expect_no_staging_left() {
    // Walks the whole temp tree, because the test does not fix how deep the staging root lies, and
    // looks at names only: anything starting with "inspect-" counts as left behind.
    for (auto it = fs::recursive_directory_iterator(home_.temp()); it != fs::recursive_directory_iterator(); ++it)
      EXPECT_FALSE(it->path().filename().string().starts_with("inspect-")) << it->path();
  }
};

TEST_F(MacLocalPackageTest, AGoodImageAndAGoodArchiveAreDescribed) {
  // Both packages are built before the first round. That works because the image is made from the
  // volume folder and the archive from the tree folder, so neither build disturbs the other.
  for (const auto& [file, format] : {std::pair{image(), "dmg"}, std::pair{archive(), "zip"}}) {
    SCOPED_TRACE(format);
    const std::string before = read_file(file);
    const CommandAnswer answer = pick(file);
    ASSERT_EQ(answer.kind, CommandAnswer::Kind::Resolve) << answer.json;
    const Json package = answer_value(answer);
    EXPECT_EQ(package["path"], file.string());
    EXPECT_EQ(package["fileName"], file.filename().string());
    EXPECT_EQ(package["releaseTag"], "local-signed-26.5");
    EXPECT_EQ(package["version"], "26.5");
    EXPECT_EQ(package["architecture"], "x64");
    EXPECT_EQ(package["format"], format);
    // The picked file belongs to the user, so its bytes must be the same after the inspection as
    // before.
    EXPECT_EQ(read_file(file), before);
    expect_no_staging_left();
  }
  const auto dialog = states_.app.dialogs.picks().back();
  ASSERT_EQ(dialog.filters.size(), 1u);
  EXPECT_EQ(dialog.filters[0].name, "Morva DMG / ZIP");
  EXPECT_EQ(dialog.filters[0].patterns, (std::vector<std::string>{"*.dmg", "*.zip"}));
}

TEST_F(MacLocalPackageTest, TheImageIsMountedCopiedAndDetachedInThatOrder) {
  ASSERT_EQ(pick(image()).kind, CommandAnswer::Kind::Resolve);
  std::vector<std::string> steps;
  // The gate's programs are recorded in the same list and are left out here. What remains must be
  // exactly three runs, which also rules out a second copy or a second detach.
  for (const auto& run : programs_.runs())
    if (run.program == "hdiutil" || run.program == "ditto") steps.push_back(run.program + " " + run.args[0]);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0], "hdiutil attach");
  EXPECT_TRUE(steps[1].starts_with("ditto "));
  EXPECT_EQ(steps[2], "hdiutil detach");
  for (const auto& run : programs_.runs()) {
    if (run.program != "hdiutil" || run.args[0] != "attach") continue;
    // Only the first five arguments are compared, because what follows -mountpoint is a path
    // chosen for this run. The image is attached read-only and kept out of the Finder.
    EXPECT_EQ(std::vector<std::string>(run.args.begin(), run.args.begin() + 5),
              (std::vector<std::string>{"attach", "-readonly", "-nobrowse", "-noautoopen", "-mountpoint"}));
  }
}

TEST_F(MacLocalPackageTest, EachRefusalNamesItsCause) {
  const struct Case {
    const char* name;
    // A function and not a path, so each package is built when its turn comes. image and archive
    // reuse one file name each, and building them all up front would leave only the last of each.
    std::function<fs::path()> make;
    std::string message;
    // Failures of the signature check keep the code signature although their text also starts with
    // "update engine error"; the other refusals of a package carry engine_error, and a file of the
    // wrong kind internal_error.
    const char* code;
  } cases[] = {
      {"an image for another architecture", [&] { return image({.archs = "arm64"}); },
       "update engine error: 本地安装包架构 arm64 与所选设备架构 x64 不一致", "engine_error"},
      {"an archive for another architecture", [&] { return archive({.archs = "arm64"}); },
       "update engine error: 本地安装包架构 arm64 与所选设备架构 x64 不一致", "engine_error"},
      {"an architecture lipo cannot tell", [&] { return image({.archs = std::nullopt}); },
       "update engine error: 无法识别本地 Morva 安装包架构", "engine_error"},
      {"another team's signature", [&] { return image({.team = "ABCDE12345"}); },
       "update engine error: 本地安装包代码签名/公证验证失败: signature verification error: TeamIdentifier mismatch: "
       "got ABCDE12345, expected 7Q2KX9ZR4M",
       "signature"},
      {"an ad-hoc signature", [&] { return archive({.team = std::nullopt}); },
       "update engine error: 本地安装包代码签名/公证验证失败: signature verification error: TeamIdentifier mismatch: "
       "got not set, expected 7Q2KX9ZR4M",
       "signature"},
      {"no version to read", [&] { return image({.short_version = std::nullopt}); },
       "update engine error: 无法读取本地 Morva 安装包版本", "engine_error"},
      {"a newer macOS required", [&] { return image({.min_system = "15.0"}); },
       "update engine error: this macOS (14.6) is older than the latest Morva requires (15.0+)", "engine_error"},
      {"the maker's chat app", [&] { return image({.identifier = "com.tavren.chat"}); },
       "update engine error: full-update zip contained a non-Morva .app bundle (CFBundleIdentifier com.tavren.chat, "
       "expected com.tavren.morva)",
       "engine_error"},
      {"another file", [&] { return downloads() / "Morva-26.5.tar.gz"; },
       "请选择从 GitHub Release 下载的 DMG 或 ZIP 文件", "internal_error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = c.make();
    // Only the .tar.gz case needs this, as its function just names a path. One byte is enough,
    // since the refusal expected there is about the kind of file.
    if (!fs::exists(file)) write_file(file, "x");
    const CommandAnswer answer = pick(file);
    ASSERT_EQ(answer.kind, CommandAnswer::Kind::Reject) << answer.json;
    EXPECT_EQ(answer_value(answer)["message"], c.message);
    EXPECT_EQ(answer_value(answer)["code"], c.code);
    expect_no_staging_left();
  }
  // Every mounted image was detached again.
  EXPECT_TRUE(read_file(programs_.state() / "mounts").empty());
}

TEST_F(MacLocalPackageTest, TheGateStopsAtItsFirstFailingStep) {
  // codesign comes first and its failure ends the gate, so spctl must not have run. The end of the
  // message is the program's own complaint, passed on to the user.
  const std::string broken = refusal(image({.intact = false}));
  EXPECT_TRUE(
      broken.starts_with("update engine error: 本地安装包代码签名/公证验证失败: signature verification error: "
                         "codesign verify failed: "))
      << broken;
  EXPECT_TRUE(broken.ends_with("a sealed resource is missing or invalid")) << broken;
  EXPECT_FALSE(programs_.ran("spctl"));

  // In this test the name hides the fixture's rejected method, so refusals here go through
  // refusal.
  const std::string rejected = refusal(image({.gatekeeper = "rejected"}));
  EXPECT_TRUE(rejected.find("Gatekeeper rejected bundle: ") != std::string::npos) << rejected;
  EXPECT_TRUE(rejected.ends_with(": rejected")) << rejected;

  // Running out of file handles is told apart from a verdict on the bundle: the message names the
  // limit to raise instead of saying that Gatekeeper rejected it.
  const std::string crowded = refusal(image({.gatekeeper = "too-many-files"}));
  EXPECT_TRUE(crowded.find("too many open files while checking ") != std::string::npos) << crowded;
  EXPECT_TRUE(crowded.find("raise the macOS maxfiles limit") != std::string::npos) << crowded;

  // Done last, since the cases above need the program. A gate that cannot be started refuses the
  // package; it is not skipped.
  programs_.remove("spctl");
  const std::string missing = refusal(image());
  EXPECT_TRUE(missing.find("io error: spawn spctl: ") != std::string::npos) << missing;
}

TEST_F(MacLocalPackageTest, AFailedDetachOverridesAGoodCopy) {
  programs_.set_detach_busy(true);
  // The copy itself succeeded, yet an image that stays mounted refuses the whole pick, with the
  // exit status 16 of the detach in the text. The staging folder must be gone even then.
  EXPECT_EQ(refusal(image()), "update engine error: DMG 已读取但无法安全卸载（exit status: 16），拒绝继续安装");
  expect_no_staging_left();
  programs_.set_detach_busy(false);
  // An image hdiutil cannot attach ends before any detach.
  write_file(downloads() / "broken.dmg", "not an image");
  EXPECT_EQ(refusal(downloads() / "broken.dmg"), "update engine error: hdiutil 挂载 DMG 失败（exit status: 1）");
  EXPECT_FALSE(programs_.ran("ditto"));
  // Nothing was mounted, so there is nothing to detach. at(0) throws if a program was recorded
  // without arguments, where an index would be undefined behaviour.
  for (const auto& run : programs_.runs()) EXPECT_NE(run.args.at(0), "detach");
}

TEST_F(MacLocalPackageTest, ThePreChecksRefuseBeforeAnyProgramRunsOnThePackage) {
  // An image over 2 GiB (a sparse file).
  const fs::path big = downloads() / "big.dmg";
  { std::ofstream(big, std::ios::binary).put('x'); }
  // One byte more than 2 GiB, which is 2,147,483,648. The stream is closed by its own block before
  // the file is stretched, so its byte is already written.
  fs::resize_file(big, 2'147'483'649);
  EXPECT_EQ(refusal(big), "update engine error: DMG 大小 2147483649 超出允许范围");
  EXPECT_FALSE(programs_.ran("hdiutil"));
  // A folder named like an image.
  fs::create_directories(downloads() / "folder.dmg");
  // A folder counts as size 0, which is outside the allowed range as well, so the same check
  // refuses it.
  EXPECT_EQ(refusal(downloads() / "folder.dmg"), "update engine error: DMG 大小 0 超出允许范围");

  // Links that lead out of the bundle, directly, by a chain through a
  // folder the link names, or standing at the top instead of the bundle.
  const struct {
    // From Morva.app/Contents, "../../outside" climbs past the bundle and lands beside it. The hop
    // entry reads like Contents/x, but hop points to Morva.app, so followed through the link
    // hop/../x also lies beside the bundle.
    std::vector<ZipItem> extra;
    std::string message;
  } links[] = {
      {{ZipItem("Morva.app/Contents/x", "../../outside", kLinkMode)},
       "update engine error: ZIP 符号链接会逃出应用目录：Morva.app/Contents/x -> ../../outside"},
      {{ZipItem("Morva.app/Contents/abs", "/usr/lib", kLinkMode)},
       "update engine error: ZIP 符号链接会逃出应用目录：Morva.app/Contents/abs -> /usr/lib"},
      {{ZipItem("Morva.app/Contents/up", "Frameworks/Current/../../..", kLinkMode)},
       "update engine error: ZIP 符号链接会逃出应用目录：Morva.app/Contents/up -> Frameworks/Current/../../.."},
      {{ZipItem("Morva.app/Contents/hop", "..", kLinkMode), ZipItem("Morva.app/Contents/hop/../x", "y")},
       "update engine error: ZIP 包含不安全路径：Morva.app/Contents/hop/../x"},
      {{ZipItem("Elsewhere.app", "/Applications/Morva.app", kLinkMode)},
       "update engine error: ZIP 符号链接不在物理 .app 目录内：Elsewhere.app"},
  };
  for (const auto& c : links) {
    SCOPED_TRACE(c.message);
    const std::string message = refusal(archive({}, c.extra));
    // The walk through a link is refused by one rule or another; what counts
    // is that nothing unpacks it.
    if (c.message.find("不安全路径") == std::string::npos) {
      EXPECT_EQ(message, c.message);
    } else {
      EXPECT_TRUE(message.starts_with("update engine error: ZIP ")) << message;
    }
    // pick cleared the runs, so this is about the current archive: the refusal has to come before
    // ditto unpacks anything.
    EXPECT_FALSE(programs_.ran("ditto"));
    expect_no_staging_left();
  }

  // An image whose bundle is a link to a bundle elsewhere is detached
  // without anything copied.
  fs::remove_all(volume());
  // Set up by hand, because image would put a real bundle in the volume where this case needs a
  // link.
  fs::create_directories(volume());
  MacPrograms::write_bundle(home_.root() / "elsewhere" / "Morva.app");
  fs::create_symlink(home_.root() / "elsewhere" / "Morva.app", volume() / "Morva.app");
  MacPrograms::write_image(downloads() / "linked.dmg", volume());
  EXPECT_EQ(refusal(downloads() / "linked.dmg"), "update engine error: 安装包的顶层 .app 是符号链接，拒绝跟随本机路径");
  EXPECT_FALSE(programs_.ran("ditto"));
  // Unlike the size checks, this refusal needs the image mounted first, since the link can only be
  // seen inside the volume.
  EXPECT_TRUE(programs_.ran("hdiutil"));
  expect_no_staging_left();
}

TEST_F(MacLocalPackageTest, ACancelledPickerAnswersNull) {
  // An empty optional plays the user closing the picker. pick cannot be used for it, as it always
  // answers with a path.
  states_.app.dialogs.script_pick(std::optional<std::string>());
  EXPECT_TRUE(resolved("historical_pick_local_package", {{"architecture", "x64"}}).is_null());
  // No runs were forgotten in this test, so the empty list covers it from the start: without a
  // file no program is run.
  EXPECT_TRUE(programs_.runs().empty());
}

}  // namespace
}  // namespace morva::testing
