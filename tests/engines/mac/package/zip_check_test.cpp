/*
 * Checks what an update archive must satisfy before it is unpacked. A raw writer builds archives
 * whose declared sizes or names a normal archiver would not produce, and libzip's writer builds
 * ordinary ones with link modes; check_zip_archive then returns either the total unpacked size or
 * a refusal. The cases cover the archive's own size, the entry count, entry names, declared
 * against real sizes, and links. Links are judged both by their own target and by the tree they
 * would form together with the other entries.
 */
#include "engines/mac/package/zip_check.hpp"

#include <gtest/gtest.h>

#include "tests/support/package_fixtures.hpp"
#include "tests/support/raw_zip.hpp"
#include "tests/support/scratch.hpp"

namespace morva_mac_engine {
namespace {

namespace fs = std::filesystem;
using morva::testing::kFolderMode;
using morva::testing::kLinkMode;
using morva::testing::RawZipEntry;
using morva::testing::write_raw_zip;

class ZipCheck : public ::testing::Test {
 protected:
  morva::testing::ScratchDir scratch;

  // The check's verdict: the total, or the refusal's text.
  std::string verdict(const std::vector<RawZipEntry>& entries) {
    // The same path serves all cases of a test, so the archive is written anew on each call and
    // nothing of the previous case may remain.
    const fs::path archive = scratch / "Morva.zip";
    write_raw_zip(archive, entries);
    const auto checked = check_zip_archive(archive);
    return checked ? std::to_string(*checked) : checked.error().text;
  }
};

// The empty third field declares the real length of the content; a number there declares that size
// instead, true or not.
RawZipEntry file(std::string name, std::string bytes) { return {std::move(name), std::move(bytes), {}, 0100644}; }
// In a ZIP archive a link's target is stored as the entry's content, so its length counts towards
// the total like file data.
RawZipEntry link(std::string name, std::string target) { return {std::move(name), std::move(target), {}, kLinkMode}; }

TEST_F(ZipCheck, NamesStayInsideTheArchive) {
  const struct {
    std::vector<RawZipEntry> entries;
    std::string verdict;
  } cases[] = {
      {{file("Morva.app/Contents/Info.plist", "<plist/>"), {"Morva.app/", "", {}, kFolderMode}}, "8"},
      {{file("../evil", "x")}, "ZIP 包含不安全路径：../evil"},
      {{file("Morva.app/../../evil", "x")}, "ZIP 包含不安全路径：Morva.app/../../evil"},
      {{file("/Morva.app/x", "abc")}, "3"},
      {{file("Morva.app/../x", "abc")}, "3"},
      {{file("./Morva.app//./x", "abc")}, "3"},
  };
  // A leading slash, "." and doubled slashes are dropped, and ".." takes away the name before it.
  // "Morva.app/../x" returns to the top and passes; "Morva.app/../../evil" would step above the
  // top and is refused.
  for (const auto& c : cases) EXPECT_EQ(verdict(c.entries), c.verdict) << c.entries.front().name;
  const auto simplified = simplify_entry_name("/Morva.app/./Contents//x/../y");
  // The empty part and "." vanish, x is added and then removed by "..", and y is added last.
  EXPECT_EQ(simplified, (std::vector<std::string>{"Morva.app", "Contents", "y"}));
  // The length is given because a plain literal would end at the zero byte, and the name would
  // look like the harmless "Morva.app/a".
  EXPECT_EQ(simplify_entry_name(std::string_view("Morva.app/a\0b", 13)), std::nullopt);
}

TEST_F(ZipCheck, DeclaredSizesAreHonestAndBounded) {
  // The limit for the unpacked size of the whole archive, not of one entry.
  const uint64_t kEightGiB = 8'589'934'592;
  const struct {
    std::vector<RawZipEntry> entries;
    std::string verdict;
  } cases[] = {
      {{{"Morva.app/a", "0123456789A", 10}}, "ZIP 条目声明大小与实际展开大小不一致：Morva.app/a（10 != 11），拒绝安装"},
      {{{"Morva.app/a", "0123456789", 11}}, "ZIP 条目声明大小与实际展开大小不一致：Morva.app/a（11 != 10），拒绝安装"},
      // The whole room passes the declaration; the content then disagrees.
      {{{"Morva.app/big", "tiny", kEightGiB}},
       "ZIP 条目声明大小与实际展开大小不一致：Morva.app/big（8589934592 != 4），拒绝安装"},
      {{{"Morva.app/big", "tiny", kEightGiB + 1}}, "ZIP 声明解压后大小超出允许范围：Morva.app/big"},
      // The room shrinks with every entry.
      {{file("Morva.app/a", "abcd"), {"Morva.app/b", "", kEightGiB - 3}},
       "ZIP 声明解压后大小超出允许范围：Morva.app/b"},
      {{{"Morva.app/huge", "", UINT64_MAX}}, "ZIP 声明解压后大小超出允许范围：Morva.app/huge"},
  };
  // The last entry is the one the verdict is about. In the two-entry case the first takes 4 bytes,
  // which leaves 8589934588, and the second declares 8589934589, one too many. The largest 64-bit
  // size is refused as well; added to a running sum it could wrap and seem small. Declaring too
  // little and declaring too much are both refused.
  for (const auto& c : cases) EXPECT_EQ(verdict(c.entries), c.verdict) << c.entries.back().name;
}

TEST_F(ZipCheck, LinksStayInTheirBundle) {
  // One byte over the 16384 allowed for a target. Declared honestly it is refused by its
  // declaration; declared as 16384 it gets past that and is caught by the content's real length.
  const std::string long_target(16'385, 'a');
  const struct {
    std::vector<RawZipEntry> entries;
    std::string verdict;
  } cases[] = {
      {{link("Morva.app/Contents/Frameworks/Current", "A")}, "1"},
      {{link("Morva.app/Contents/x", "../Resources")}, "12"},
      {{link("Morva.app/Contents/x", "../../outside")},
       "ZIP 符号链接会逃出应用目录：Morva.app/Contents/x -> ../../outside"},
      {{link("Morva.app/Contents/x", "/usr/lib")}, "ZIP 符号链接会逃出应用目录：Morva.app/Contents/x -> /usr/lib"},
      {{link("Current", "Morva.app")}, "ZIP 符号链接不在物理 .app 目录内：Current"},
      {{link("Payload/Current", "A")}, "ZIP 符号链接不在物理 .app 目录内：Payload/Current"},
      {{link("Morva.app/x", "A\xFF")}, "ZIP 符号链接目标不是 UTF-8：invalid utf-8 sequence of 1 bytes from index 1"},
      {{link("Morva.app/x", std::string("A\0B", 3))}, "ZIP 符号链接目标无效：Morva.app/x"},
      {{link("Morva.app/x", "")}, "ZIP 包含无效符号链接：Morva.app/x"},
      {{{"Morva.app/x", long_target, {}, kLinkMode}}, "ZIP 包含无效符号链接：Morva.app/x"},
      // Declared within bounds, but the content is longer.
      {{{"Morva.app/x", long_target, 16'384, kLinkMode}}, "ZIP 符号链接实际展开大小超出允许范围：Morva.app/x"},
  };
  // A target is followed from the folder that holds the link. From Morva.app/Contents,
  // "../Resources" lands in Morva.app and passes, while "../../outside" lands beside it. Absolute
  // targets are refused, as are links that do not lie in an .app folder at the top. The passing
  // verdicts, 1 and 12, are the lengths of the targets.
  for (const auto& c : cases) EXPECT_EQ(verdict(c.entries), c.verdict) << c.entries.front().name;
  // The Unix mode sits in the upper 16 bits of the external attributes, and its file type bits
  // tell a link from a regular file.
  EXPECT_TRUE(is_symlink_attributes(0120777u << 16));
  EXPECT_FALSE(is_symlink_attributes(0100644u << 16));
  EXPECT_FALSE(is_symlink_attributes(0x20));  // a DOS attribute: never a link
}

TEST_F(ZipCheck, EntryCountAndTheArchiveFile) {
  // An archive of no entry, written by the archiver itself.
  const fs::path empty = scratch / "empty.zip";
  write_raw_zip(empty, {});
  EXPECT_EQ(check_zip_archive(empty).error().text, "ZIP 条目数 0 超出允许范围");

  std::vector<RawZipEntry> many(200'000, RawZipEntry{"", "", {}, 0100644});
  // Gives the entries different names; the vector was filled with copies of one nameless entry.
  for (size_t i = 0; i < many.size(); ++i) many[i].name = "Morva.app/" + std::to_string(i);
  // One byte in the very last entry: the total of 1 shows that the count limit is inclusive and
  // that the check read through to the end.
  many.back().bytes = "x";
  EXPECT_EQ(verdict(many), "1");
  many.push_back(file("Morva.app/one-more", ""));
  EXPECT_EQ(verdict(many), "ZIP 条目数 200001 超出允许范围");

  const fs::path folder = scratch / "folder.zip";
  fs::create_directories(folder);
  EXPECT_EQ(check_zip_archive(folder).error().text, "ZIP 大小 0 超出允许范围");
  const fs::path nothing = scratch / "nothing.zip";
  morva_win_engine::testing::write_bytes(nothing, "");
  EXPECT_EQ(check_zip_archive(nothing).error().text, "ZIP 大小 0 超出允许范围");
  {
    std::ofstream big(scratch / "big.zip", std::ios::binary);
    // One byte written after this position gives 2147483649 bytes, one over 2 GiB. The file is no
    // ZIP at all, so the refusal by size shows that the size is looked at before the directory is
    // read.
    big.seekp(2'147'483'648);
    big.put('\0');
  }
  EXPECT_EQ(check_zip_archive(scratch / "big.zip").error().text, "ZIP 大小 2147483649 超出允许范围");
  EXPECT_TRUE(check_zip_archive(scratch / "missing.zip").error().text.starts_with("读取 ZIP 信息失败: "));
  morva_win_engine::testing::write_bytes(scratch / "junk.zip", "not a zip archive at all");
  // Small enough to pass the size check, so here the reading of the directory fails.
  EXPECT_TRUE(check_zip_archive(scratch / "junk.zip").error().text.starts_with("读取 ZIP 目录失败: "));
}

TEST_F(ZipCheck, AnArchiversOwnArchiveWithLinkModesPasses) {
  // libzip's own writer, with the link modes in the external attributes.
  const fs::path archive = scratch / "Morva.zip";
  morva_win_engine::testing::write_zip_items(
      archive,
      {{"Morva.app/Contents/Info.plist", "<plist/>", 0644u},
       {"Morva.app/Contents/Frameworks/Electron.framework/Versions/A/Electron", std::string(70'000, 'e'), 0755u},
       {"Morva.app/Contents/Frameworks/Electron.framework/Versions/Current", "A", 0120755u},
       {"Morva.app/Contents/Frameworks/Electron.framework/Electron", "Versions/Current/Electron", 0120755u}});
  const auto total = check_zip_archive(archive);
  ASSERT_TRUE(total) << total.error().text;
  // The 1 and the 25 are the lengths of the two link targets, "A" and "Versions/Current/Electron";
  // the sum is 70034.
  EXPECT_EQ(*total, 8u + 70'000u + 1u + 25u);
}

// What the check says of an archive written by libzip's own writer.
std::string archiver_verdict(const fs::path& archive, const std::vector<morva_win_engine::testing::ZipItem>& items) {
  morva_win_engine::testing::write_zip_items(archive, items);
  const auto checked = check_zip_archive(archive);
  return checked ? std::to_string(*checked) : checked.error().text;
}

TEST_F(ZipCheck, NoEntryIsReachedThroughALink) {
  using Item = morva_win_engine::testing::ZipItem;
  const Item plist{"Morva.app/Contents/Info.plist", "<plist/>", 0644u};
  const Item r{"Morva.app/Contents/r", "..", 0120755u};  // Morva.app: inside on its own
  // Read as text this is Contents again. But r leads to Morva.app, so the ".." after it would
  // leave the app.
  const Item s{"Morva.app/Contents/s", "r/..", 0120755u};
  // Read as text this is Morva.app. Unpacked, it goes through s and ends even further outside.
  const Item t{"Morva.app/Contents/t", "s/../..", 0120755u};
  const Item escaped{"Morva.app/Contents/t/escaped.txt", "out", 0644u};
  const std::string escape = "ZIP 符号链接会逃出应用目录：";
  const struct {
    std::string name;
    std::vector<Item> items;
    std::string verdict;
  } cases[] = {
      // The chain: each link alone names a place inside, the unpacked tree leads out.
      {"chain", {plist, r, s, t, escaped}, escape + "Morva.app/Contents/s -> r/.."},
      {"chain backwards", {escaped, t, s, r, plist}, escape + "Morva.app/Contents/t -> s/../.."},
      {"link through a name",
       {{"Morva.app/Contents/x", "Frameworks/../..", 0120755u}},
       escape + "Morva.app/Contents/x -> Frameworks/../.."},
      {"a file through a link",
       {r, {"Morva.app/Contents/r/escaped.txt", "out", 0644u}},
       escape + "Morva.app/Contents/r/escaped.txt -> .."},
      {"a file through a later link",
       {{"Morva.app/Contents/r/escaped.txt", "out", 0644u}, r},
       escape + "Morva.app/Contents/r/escaped.txt -> .."},
      {"a file through a link and back",
       {r, {"Morva.app/Contents/r/../x", "out", 0644u}},
       escape + "Morva.app/Contents/x -> .."},
      {"a folder through a link",
       {r, {"Morva.app/Contents/r/sub/", "", 040755u}},
       escape + "Morva.app/Contents/r/sub -> .."},
      {"a link through a link", {r, {"Morva.app/Contents/r/u", "A", 0120755u}}, escape + "Morva.app/Contents/r/u -> A"},
      // A name that ends at a link is the link itself.
      {"the link's own folder entry", {r, {"Morva.app/Contents/r/", "", 040755u}}, "2"},
      // A framework's links lead through one another, downwards only, in either order.
      {"framework",
       {{"Morva.app/Contents/Frameworks/E.framework/Versions/A/E", "e", 0755u},
        {"Morva.app/Contents/Frameworks/E.framework/Versions/Current", "A", 0120755u},
        {"Morva.app/Contents/Frameworks/E.framework/E", "Versions/Current/E", 0120755u},
        {"Morva.app/Contents/Frameworks/E.framework/Resources", "Versions/Current/Resources", 0120755u}},
       "46"},
      {"framework backwards",
       {{"Morva.app/Contents/Frameworks/E.framework/Resources", "Versions/Current/Resources", 0120755u},
        {"Morva.app/Contents/Frameworks/E.framework/E", "Versions/Current/E", 0120755u},
        {"Morva.app/Contents/Frameworks/E.framework/Versions/Current", "A", 0120755u},
        {"Morva.app/Contents/Frameworks/E.framework/Versions/A/E", "e", 0755u}},
       "46"},
      {"up, then down through a link", {r, {"Morva.app/Contents/MacOS/run", "../r/Contents/x", 0120755u}}, "17"},
  };
  // Links may be written in either order, so the verdict must not depend on a link being read
  // before its users. In the backwards chain t is named, not the file ahead of it. A ".." after a
  // name is refused even where that name is no link. "r/../x" shortens to Contents/x, yet is
  // refused because it passes through r. The framework's total is 1 + 1 + 18 + 26 = 46, and its
  // Resources link may point at something the archive lacks.
  for (const auto& c : cases) EXPECT_EQ(archiver_verdict(scratch / (c.name + ".zip"), c.items), c.verdict) << c.name;
}

TEST_F(ZipCheck, TooLittleSpaceSaysHowMuchIsNeeded) {
  EXPECT_TRUE(ensure_zip_extract_space(0, scratch.path()));
  // As with the disk image, the target folder need not exist for its volume's free space to be
  // found.
  const auto refused = ensure_zip_extract_space(UINT64_MAX - 1, scratch.path() / "unzip" / "later");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("磁盘可用空间不足：ZIP 解压约需 17179869184.0 GiB，当前可用 "))
      << refused.error().text;
  // Beginning and end are compared separately, because the free space between them varies.
  EXPECT_TRUE(refused.error().text.ends_with("。请清理后重试"));
}

}  // namespace
}  // namespace morva_mac_engine
