/*
 * Runs the theme importer against real zip files in scratch folders, and checks both its answer
 * and what it leaves on disk. Well-formed packages come from the item helpers; the raw writer
 * makes those whose declared size, checksum, flags, mode or name a normal writer would not
 * produce. A package that passes must end up as one folder named after the theme id, and one that
 * fails must leave the store as it was. Further tests cover how entry names map to paths, the
 * unpacking budget, replacement of an installed theme, links, and the names of temporary folders.
 */
#include "engines/theme/package/import.hpp"

#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engines/theme/path_rows.hpp"
#include "tests/support/raw_zip.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/theme_packages.hpp"

namespace morva_theme_engine {
namespace {

namespace fs = std::filesystem;
using morva::testing::files_below;
using morva::testing::RawZipEntry;
using morva::testing::ScratchDir;
using morva::testing::theme_items;
using morva::testing::theme_manifest;
using morva::testing::write_raw_zip;
using morva::testing::write_theme_package;
using morva::testing::write_zip_items;
using morva::testing::ZipItem;

// One message covers several cases: the manifest lies in a folder, is spelled "./theme.json" or
// "Theme.json", or is encrypted.
constexpr std::string_view kMissingRoot = "主题包缺少根级 theme.json（.morvaskin 的内容必须位于压缩包根目录）";
// Given both when the declared sizes add up to too much and when an entry yields more bytes than
// it declared.
constexpr std::string_view kTooLarge = "主题包解压后超过大小上限";

// The store's entries, folders included, by name.
std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // A folder that cannot be opened sets ec and gives an empty list, so a store that was never
  // created compares equal to an empty one. The names are sorted because directory order is not
  // fixed.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The raw entries of the smallest theme, then `more`.
std::vector<RawZipEntry> raw_theme(std::vector<RawZipEntry> more) {
  // The valid manifest and stylesheet come first, so a bad entry from `more` is placed behind good
  // ones.
  std::vector<RawZipEntry> entries{{"theme.json", theme_manifest("ocean-dark")}, {"theme.css", ":root{}"}};
  for (RawZipEntry& e : more) entries.push_back(std::move(e));
  return entries;
}

std::vector<ZipItem> with_items(std::vector<ZipItem> more) { return theme_items("ocean-dark", {}, std::move(more)); }

// Sets the length without writing the content, which keeps the tests at the 50MB package limit
// cheap. The file reads as zeros, so it is no valid zip.
void sparse_file(const fs::path& path, uint64_t size) {
  morva::testing::write_file(path, "");
  fs::resize_file(path, size);
}

// Each row writes one package and states either the expected failure or the files that must be
// installed. The limits are tried on both sides: 52,428,800 bytes (50 * 1024 * 1024) pass the size
// check and fail later as no zip, while one byte more is refused for its size.
TEST(ThemeImport, PackagesAreCheckedAndUnpackedByTheTable) {
  struct Case {
    std::string label;
    std::function<void(const fs::path& package)> write;
    // The message of the failure (after "theme package: "), or, when it
    // starts with "^", only its beginning; none: the import passes.
    std::optional<std::string> error;
    // The files of the installed theme when it passes.
    std::vector<std::string> files = {"theme.css", "theme.json"};
  };
  // The entries are captured by copy because the returned function runs later, in the loop, after
  // the argument is gone.
  const auto items = [](std::vector<ZipItem> more) {
    return [more](const fs::path& p) { write_zip_items(p, with_items(more)); };
  };
  const auto raw = [](std::vector<RawZipEntry> more) {
    return [more](const fs::path& p) { write_raw_zip(p, raw_theme(more)); };
  };
  // Folder entries count towards the entry limit although they add no files. With theme.json and
  // theme.css, 498 folders make exactly 500 entries and pass; 499 make 501 and are refused.
  const auto folders = [](int count) {
    std::vector<ZipItem> more;
    for (int i = 0; i < count; ++i) more.push_back({"d" + std::to_string(i) + "/", ""});
    return more;
  };
  const std::string megabyte(1'048'576, 'm');
  // Entry names are judged by where they lead. "a/../b.css" steps back inside the theme and lands
  // as b.css, while "a/../../x" climbs out and is refused. A drive or root in front is dropped, so
  // "C:x.css" becomes x.css, but the colon in "ab:c" is refused. ".. " with a trailing space is
  // refused too, even in the middle of a path.
  const Case cases[] = {
      {"500 entries", items(folders(498)), std::nullopt},
      {"501 entries", items(folders(499)), "主题包条目数超过上限"},
      {"manifest in a folder",
       [](const fs::path& p) {
         write_zip_items(p, {{"ocean/theme.json", theme_manifest("ocean-dark")}, {"ocean/theme.css", ""}});
       },
       std::string(kMissingRoot)},
      {"./theme.json",
       [](const fs::path& p) {
         // The manifest is looked up by its exact name. Other entries may start with "./", as the
         // path row test below shows, but this one is not found that way.
         write_raw_zip(p, {{"./theme.json", theme_manifest("ocean-dark")}, {"theme.css", ""}});
       },
       std::string(kMissingRoot)},
      {"Theme.json",
       [](const fs::path& p) {
         write_zip_items(p, {{"Theme.json", theme_manifest("ocean-dark")}, {"theme.css", ""}});
       },
       std::string(kMissingRoot)},
      {"encrypted manifest",
       [](const fs::path& p) {
         // An encrypted manifest is reported as missing, whereas an encrypted stylesheet further
         // down gives a read error that names no missing file.
         write_raw_zip(p,
                       {{"theme.json", theme_manifest("ocean-dark"), {}, 0100644, {}, morva::testing::kEncryptedFlags},
                        {"theme.css", ""}});
       },
       std::string(kMissingRoot)},
      // The first is unpacked, the second refused before it is read; the
      // reader itself refuses content shorter than declared, so both are
      // real.
      {"declared 60M then 50M",
       items({{"a.bin", std::string(60'000'000, 'a')}, {"b.bin", std::string(50'000'000, 'b')}}),
       std::string(kTooLarge)},
      {"declares more than it holds", raw({{"short.bin", "x", 1000}}), "^解压 short.bin 失败: "},
      {"declares less than it holds", raw({{"big.bin", megabyte, 10}}), std::string(kTooLarge)},
      {"encrypted entry", raw({{"x.css", "x", {}, 0100644, {}, morva::testing::kEncryptedFlags}}),
       "^读取压缩包条目失败: "},
      {"checksum mismatch", raw({{"x.css", "body{}", {}, 0100644, 0x12345678u}}), "^解压 x.css 失败: "},
      {"a folder as package", [](const fs::path& p) { fs::create_directories(p); }, "^主题包不是有效的 zip: "},
      {"missing package", [](const fs::path&) {}, "^无法读取主题包: No such file or directory"},
      {"52,428,801 bytes", [](const fs::path& p) { sparse_file(p, 52'428'801); }, "主题包超过大小上限 (50MB)"},
      {"52,428,800 bytes", [](const fs::path& p) { sparse_file(p, 52'428'800); }, "^主题包不是有效的 zip: "},
      {"not a theme",
       [](const fs::path& p) {
         // The archive itself is fine here; the capital letter in the id is what fails, so the
         // message comes from the theme check and not from unpacking.
         write_zip_items(p, {{"theme.json", theme_manifest("Ocean")}, {"theme.css", ""}});
       },
       "theme id must match ^[a-z0-9][a-z0-9-]{0,63}$: Ocean"},
      // Entry names.
      {"../x", items({{"../x", "x"}}), "主题包含非法路径条目: ../x"},
      {"a/../../x", items({{"a/../../x", "x"}}), "主题包含非法路径条目: a/../../x"},
      {"ab:c", raw({{"ab:c", "x"}}), "主题包含非法路径条目: ab:c"},
      {"\".. \"", raw({{".. ", "x"}}), "主题包含非法路径条目: .. "},
      {"a/.. /x", raw({{"a/.. /x", "x"}}), "主题包含非法路径条目: a/.. /x"},
      {"a/../b", items({{"a/../b.css", "b"}}), std::nullopt, {"b.css", "theme.css", "theme.json"}},
      {"/abs/x", raw({{"/abs/x.css", "x"}}), std::nullopt, {"abs/x.css", "theme.css", "theme.json"}},
      {"C:x", raw({{"C:x.css", "x"}}), std::nullopt, {"theme.css", "theme.json", "x.css"}},
      {"folder entries",
       items({{"assets/", ""}, {"assets\\img/", ""}, {"assets/img/a.png", "p"}}),
       std::nullopt,
       {"assets/img/a.png", "theme.css", "theme.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh folder for each case, so the store does not exist before the import and nothing
    // carries over from the previous row.
    ScratchDir dir;
    const fs::path package = dir / "ocean.morvaskin";
    const fs::path store = dir / "store";
    c.write(package);
    const auto imported = import_theme_zip(package, store);
    if (!c.error) {
      ASSERT_TRUE(imported) << imported.error().to_string();
      EXPECT_EQ(imported->dir, store / "ocean-dark");
      EXPECT_EQ(files_below(store / "ocean-dark"), c.files);
      // The theme folder must be alone in the store, which also shows that the staging folder is
      // gone after a success.
      EXPECT_EQ(entries_of(store), std::vector<std::string>{"ocean-dark"});
      continue;
    }
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().kind, ThemeEngineError::Kind::Package);
    // The "^" is the table's own mark and is cut off before comparing. It is used where the
    // message ends in details from the zip reader or the system.
    if (c.error->starts_with("^"))
      EXPECT_TRUE(imported.error().text.starts_with(c.error->substr(1))) << imported.error().text;
    else
      EXPECT_EQ(imported.error().text, *c.error);
    // Nothing is left: no theme, no staging folder, no cut file.
    EXPECT_EQ(entries_of(store), std::vector<std::string>{});
  }
}

// The manifest's path rows as names of package entries. Names the manifest
// refuses for their root, drive, "." or ".." are read as the archive rule
// reads them: the root or drive dropped, ".." stepping back.
TEST(ThemeImport, EntryNamesLandWhereTheThemePathRowsSay) {
  // Rows listed here override the table's own answer. The NUL entry needs its explicit length of
  // 7, since a plain literal would end at the NUL and become "a". For the "\\\\server\\share" row,
  // server and share count as part of the root and are dropped together.
  const std::map<std::string_view, std::string_view> read_otherwise = {
      {"./a.png", "a.png"},
      {"a/../b.png", "b.png"},
      {"/abs/a.png", "abs/a.png"},
      {"\\abs\\a.png", "abs/a.png"},
      {"\\\\server\\share\\a.png", "a.png"},
      {"C:a.png", "a.png"},
      {"C:\\a.png", "a.png"},
      {"c:/a.png", "a.png"},
      // The archive reader reads a NUL of a stored name as a space.
      {std::string_view("a\0b.png", 7), "a b.png"},
  };
  for (const testing::ThemePathRow& row : testing::kThemePathRows) {
    const std::string name(row.path);
    SCOPED_TRACE(name);
    ScratchDir dir;
    write_raw_zip(dir / "p.morvaskin", raw_theme({{name, "x"}}));
    const auto imported = import_theme_zip(dir / "p.morvaskin", dir / "store");
    const auto other = read_otherwise.find(row.path);
    // An override wins over the row. With neither a landing path here nor in the row, the name
    // must be refused, and the message must repeat it unchanged.
    const std::optional<std::string_view> lands = other != read_otherwise.end() ? other->second : row.lands;
    if (!lands) {
      ASSERT_FALSE(imported);
      EXPECT_EQ(imported.error().text, "主题包含非法路径条目: " + name);
      continue;
    }
    ASSERT_TRUE(imported) << imported.error().to_string();
    // A name ending in a separator is a folder entry.
    EXPECT_TRUE(fs::exists(dir / "store" / "ocean-dark" / std::string(*lands)))
        << ::testing::PrintToString(files_below(dir / "store"));
  }
}

TEST(ThemeImport, NoEntryUnpacksPastItsDeclaredSizeOrTheBudget) {
  ScratchDir dir;
  const fs::path store = dir / "store";
  // Honest sizes past a small budget, and one that lies under it.
  const ImportLimits limits{52'428'800, 500, 4096};
  write_raw_zip(dir / "honest.morvaskin",
                raw_theme({{"a.bin", std::string(3000, 'a')}, {"b.bin", std::string(3000, 'b')}}));
  write_raw_zip(dir / "lying.morvaskin", raw_theme({{"a.bin", std::string(100'000, 'a'), 100}}));
  // Both packages use the same store, so it must be empty again after the first failure for the
  // second check to mean anything.
  for (const char* name : {"honest.morvaskin", "lying.morvaskin"}) {
    const auto imported = import_theme_zip(dir / name, store, limits);
    ASSERT_FALSE(imported) << name;
    EXPECT_EQ(imported.error().text, kTooLarge) << name;
    EXPECT_EQ(entries_of(store), std::vector<std::string>{}) << name;
  }
  // Within the budget the same content passes.
  write_raw_zip(dir / "fits.morvaskin", raw_theme({{"a.bin", std::string(3000, 'a')}}));
  const auto fits = import_theme_zip(dir / "fits.morvaskin", store, limits);
  ASSERT_TRUE(fits) << fits.error().to_string();
  EXPECT_EQ(fs::file_size(store / "ocean-dark" / "a.bin"), 3000u);
}

// The new version replaces the folder instead of being merged into it: old-only.css from the first
// version must disappear. Importing the same package again over itself must succeed with the same
// summary and files.
TEST(ThemeImport, ReplacesAnEarlierVersionWholeAndGivesTheSameResultTwice) {
  ScratchDir dir;
  const fs::path store = dir / "store";
  write_theme_package(dir / "v1.morvaskin", "ocean-dark", {{"version", "1"}}, {{"old-only.css", "old"}});
  write_theme_package(dir / "v2.morvaskin", "ocean-dark", {{"version", "2"}, {"name", "Ocean"}}, {{"new.css", "new"}});
  ASSERT_TRUE(import_theme_zip(dir / "v1.morvaskin", store));
  EXPECT_EQ(files_below(store / "ocean-dark"), (std::vector<std::string>{"old-only.css", "theme.css", "theme.json"}));

  const auto first = import_theme_zip(dir / "v2.morvaskin", store);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(files_below(store / "ocean-dark"), (std::vector<std::string>{"new.css", "theme.css", "theme.json"}));
  const auto second = import_theme_zip(dir / "v2.morvaskin", store);
  ASSERT_TRUE(second) << second.error().to_string();
  for (const auto* summary : {&*first, &*second}) {
    EXPECT_EQ(summary->id, "ocean-dark");
    EXPECT_EQ(summary->name, "Ocean");
    EXPECT_EQ(summary->meta.version, "2");
    // The summary must give the final place in the store, not the staging folder the files were
    // unpacked into.
    EXPECT_EQ(summary->dir, store / "ocean-dark");
  }
  EXPECT_EQ(files_below(store / "ocean-dark"), (std::vector<std::string>{"new.css", "theme.css", "theme.json"}));
  EXPECT_EQ(entries_of(store), std::vector<std::string>{"ocean-dark"});
}

TEST(ThemeImport, AFailedImportLeavesTheStoreAsItWas) {
  ScratchDir dir;
  const fs::path store = dir / "store";
  write_theme_package(dir / "good.morvaskin", "ocean-dark", {}, {{"keep.css", "keep"}});
  ASSERT_TRUE(import_theme_zip(dir / "good.morvaskin", store));
  // Kept from before the failed import, to compare the installed manifest's content and not just
  // its name.
  const std::string manifest = morva::testing::read_file(store / "ocean-dark" / "theme.json");
  // The same id, broken in its last entry: everything before it was unpacked.
  write_raw_zip(dir / "broken.morvaskin", raw_theme({{"a.css", "a"}, {"x.css", "x", {}, 0100644, 0xDEADBEEFu}}));
  const auto broken = import_theme_zip(dir / "broken.morvaskin", store);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text.starts_with("解压 x.css 失败: ")) << broken.error().text;
  // The installed theme is still there under its own name, with no staging or set-aside folder
  // beside it.
  EXPECT_EQ(entries_of(store), std::vector<std::string>{"ocean-dark"});
  EXPECT_EQ(files_below(store / "ocean-dark"), (std::vector<std::string>{"keep.css", "theme.css", "theme.json"}));
  EXPECT_EQ(morva::testing::read_file(store / "ocean-dark" / "theme.json"), manifest);
}

TEST(ThemeImport, UnpackedFilesNeverFollowALink) {
  ScratchDir dir;
  const fs::path store = dir / "store";
  const fs::path outside = dir / "outside.css";
  morva::testing::write_file(outside, "outside");
  // Two entries of one name: the second replaces the first file, and a link
  // in its place would not be followed. The package cannot make one.
  write_raw_zip(dir / "twice.morvaskin",
                raw_theme({{"x.css", "first"}, {"x.css", "second"}, {"link.css", outside.string(), {}, 0120777}}));
  const auto imported = import_theme_zip(dir / "twice.morvaskin", store);
  ASSERT_TRUE(imported) << imported.error().to_string();
  // For entries of the same name the later one wins.
  EXPECT_EQ(morva::testing::read_file(store / "ocean-dark" / "x.css"), "second");
  // Mode 0120777 marks the entry as a symbolic link in Unix mode bits, with the outside path as
  // its content. The importer must not turn that into a link.
  EXPECT_FALSE(fs::is_symlink(store / "ocean-dark" / "link.css"));
  EXPECT_EQ(morva::testing::read_file(outside), "outside");
}

// Temporary folders live beside the themes in the store, so their names must be told apart from
// theme ids. An id starts with a lowercase letter or digit, so a name with a leading dot cannot
// belong to a theme. The dot alone is not enough to be a leftover, though: ".hidden" is not one,
// and neither is "import-1" without the dot.
TEST(ThemeImport, LeftoverNamesAreTheImportsOwn) {
  EXPECT_EQ(import_staging_name(4242, 1'767'225'600'000'000'000u), ".import-4242-1767225600000000000");
  EXPECT_EQ(replaced_backup_name("ocean-dark", 4242), ".replaced-ocean-dark-4242");
  for (const char* name : {".import-1-2", ".replaced-ocean-dark-4242"}) EXPECT_TRUE(is_import_leftover_name(name));
  for (const char* name : {"ocean-dark", ".hidden", "import-1"}) EXPECT_FALSE(is_import_leftover_name(name));
}

}  // namespace
}  // namespace morva_theme_engine
