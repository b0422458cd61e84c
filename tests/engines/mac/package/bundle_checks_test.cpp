/*
 * Checks the choice of the one app bundle in an unpacked update and the measuring of an app folder
 * before it is copied or installed. The fixture builds real folders, files and links in a scratch
 * directory, while bundle identifiers come from a map in place of PlistBuddy.
 * verify_full_update_bundle looks at the top level and then asks the reader for the identifier;
 * measure_app_tree walks the whole tree, adding up file sizes and counting entries. The label
 * passed to the measuring appears at the head of its refusals.
 */
#include "engines/mac/package/bundle_checks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engines/mac/identity.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"

namespace morva_mac_engine {
namespace {

namespace fs = std::filesystem;
using morva_win_engine::testing::write_bytes;

class BundleChecks : public ::testing::Test {
 protected:
  // Must stay declared before root, which is built from it; members are initialised in the order
  // of declaration.
  morva::testing::ScratchDir scratch;
  fs::path root = scratch / "unzip";
  // What PlistBuddy would print for each bundle; unread when absent.
  std::map<std::string, std::string> identifiers;
  // Looks in the map at the time of the call, so a test can change or erase an identifier after
  // making the bundle. The key is the full path as text and must equal the path the check passes
  // in.
  BundleIdentifierReader reader = [this](std::string_view app) -> std::optional<std::string> {
    const auto it = identifiers.find(std::string(app));
    return it == identifiers.end() ? std::nullopt : std::optional(it->second);
  };

  BundleChecks() { fs::create_directories(root); }

  // Makes the smallest bundle the check accepts: a folder with an 8-byte Info.plist, plus an entry
  // in the map. The content of that file is not read for the identifier.
  fs::path bundle(const std::string& name, std::string_view identifier = kMorvaBundleIdentifier) {
    const fs::path app = root / name;
    write_bytes(app / "Contents" / "Info.plist", "<plist/>");
    identifiers[app.string()] = std::string(identifier);
    return app;
  }

  std::string found() {
    const auto app = verify_full_update_bundle(root, reader);
    return app ? app->string() : app.error().text;
  }
};

TEST_F(BundleChecks, TheOneGenuineBundleAtTheTop) {
  const fs::path app = bundle("Morva.app");
  // Neither this regular file nor the __MACOSX folder counts as a bundle, so exactly one candidate
  // remains.
  write_bytes(root / "Readme.app", "a file named like an app");
  write_bytes(root / "__MACOSX" / "._Morva.app", "");
  EXPECT_EQ(found(), app.string());

  // This second bundle carries the accepted identifier too, so the refusal is due to the number of
  // bundles alone.
  bundle("Other.app");
  EXPECT_EQ(found(), "full-update zip contained multiple .app bundles; refusing to guess");
}

TEST_F(BundleChecks, RefusalsOfTheTopLevel) {
  EXPECT_EQ(found(), "full-update zip did not contain an .app bundle");
  EXPECT_TRUE(verify_full_update_bundle(scratch / "missing", reader).error().text.starts_with("read unzip: "));

  // A link named like the app is refused, whatever else the folder holds.
  const fs::path elsewhere = scratch / "elsewhere" / "Morva.app";
  fs::create_directories(elsewhere);
  // The link sorts before the real bundle and points at a real folder. Skipping it would leave one
  // good bundle and hide that the archive held a link.
  fs::create_directory_symlink(elsewhere, root / "A.app");
  bundle("Morva.app");
  EXPECT_EQ(found(), "安装包的顶层 .app 是符号链接，拒绝跟随本机路径");
}

TEST_F(BundleChecks, TheBundleMustBeTheManagedApp) {
  const fs::path app = bundle("Morva.app", "org.example.other");
  EXPECT_EQ(found(), fmt::format("full-update zip contained a non-Morva .app bundle (CFBundleIdentifier "
                                 "org.example.other, expected {})",
                                 kMorvaBundleIdentifier));
  // The folder stays and only its identifier becomes unreadable, which has a refusal of its own
  // rather than a mismatch text.
  identifiers.erase(app.string());
  EXPECT_EQ(found(), "full-update zip's .app bundle had no readable CFBundleIdentifier");
}

TEST_F(BundleChecks, MeasuresRegularFilesWithoutFollowingLinks) {
  const fs::path app = bundle("Morva.app");
  write_bytes(app / "Contents" / "MacOS" / "Morva", std::string(1000, 'm'));
  fs::create_directories(app / "Contents" / "Resources" / "empty");
  {
    std::ofstream big(scratch / "outside.bin", std::ios::binary);
    // Seeking and writing one byte makes a sparse file of 9000000001 bytes, more than the
    // 8589934592 allowed. If the link to it were followed, the measuring would refuse the app.
    big.seekp(9'000'000'000LL);
    big.put('\0');
  }
  fs::create_symlink(scratch / "outside.bin", app / "Contents" / "Resources" / "big");
  // This link leads to a folder that holds the app itself, so a walk that followed it would come
  // back to where it began.
  fs::create_directory_symlink(scratch.path(), app / "Contents" / "Resources" / "loop");
  // Only the 8 bytes of Info.plist and the 1000 bytes of the program count; the empty folder and
  // both links add nothing.
  EXPECT_EQ(measure_app_tree(app, "ZIP 应用"), 8u + 1000u);

  EXPECT_TRUE(measure_app_tree(root / "missing.app", "DMG 应用").error().text.starts_with("读取DMG 应用信息失败: "));
  // The starting folder itself must not be a link either, even one that leads to a good app. A
  // regular file gets the same refusal.
  fs::create_directory_symlink(app, root / "Link.app");
  EXPECT_EQ(measure_app_tree(root / "Link.app", "DMG 应用").error().text, "DMG 应用不是物理目录，拒绝复制");
  EXPECT_EQ(measure_app_tree(app / "Contents" / "Info.plist", "DMG 应用").error().text,
            "DMG 应用不是物理目录，拒绝复制");
}

TEST_F(BundleChecks, SizeAndEntryLimits) {
  const fs::path app = root / "Morva.app";
  fs::create_directories(app / "Contents");
  // 8 GiB of sparse files, then one byte more.
  for (int i = 0; i < 2; ++i) {
    std::ofstream part(app / "Contents" / fmt::format("part{}", i), std::ios::binary);
    // Each file ends one byte after this position, so it is 4294967296 bytes long, and the two
    // together are exactly the limit of 8589934592.
    part.seekp(4'294'967'296LL - 1);
    part.put('\0');
  }
  EXPECT_EQ(measure_app_tree(app, "ZIP 应用"), 8'589'934'592u);
  write_bytes(app / "one-more", "x");
  // The limit itself passes and a single byte over it is refused, with the exact sum in the text.
  EXPECT_EQ(measure_app_tree(app, "ZIP 应用").error().text, "ZIP 应用大小 8589934593 超出允许范围");
  // Clears the tree so that the next sizes start from nothing.
  fs::remove_all(app);

  // Only empty things.
  fs::create_directories(app / "Contents" / "MacOS");
  write_bytes(app / "Contents" / "empty", "");
  // What counts is the sum of bytes: folders and an empty file come to 0 and are refused just like
  // a bare folder.
  EXPECT_EQ(measure_app_tree(app, "DMG 应用").error().text, "DMG 应用内容为空，拒绝安装");
  fs::remove_all(app);
  fs::create_directories(app);
  EXPECT_EQ(measure_app_tree(app, "DMG 应用").error().text, "DMG 应用内容为空，拒绝安装");

  // 200000 entries pass (the folder itself is not one of them), 200001 do not.
  write_bytes(app / "payload", "p");
  const std::string folder = app.string();
  // The loop makes 199999 empty files, which with payload gives 200000 entries. Each descriptor is
  // closed at once, or the process would run out of them.
  for (int i = 1; i < 200'000; ++i) ::close(::creat(fmt::format("{}/{}", folder, i).c_str(), 0644));
  EXPECT_EQ(measure_app_tree(app, "ZIP 应用"), 1u);
  // The temporary stream creates the file and closes it at the end of the statement, which brings
  // the count to 200001.
  std::ofstream(app / "200000");
  EXPECT_EQ(measure_app_tree(app, "ZIP 应用").error().text, "ZIP 应用条目数 200001 超出允许范围");
}

}  // namespace
}  // namespace morva_mac_engine
