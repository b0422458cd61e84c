#pragma once
// Importing a theme package (a zip archive whose root is a theme folder)
// into a theme store folder: the archive is checked before anything is
// written, unpacked into a staging folder inside the store, validated as a
// theme there and only then moved into place under the theme's id,
// replacing an earlier version of that id. The store itself takes no lock
// here: callers that import at the same time serialise themselves.
#include <cstdint>
#include <filesystem>

#include "engines/common/zip_reader.hpp"
#include "engines/theme/error.hpp"
#include "engines/theme/package/loader.hpp"

namespace morva_theme_engine {

// What a package may hold; tested in this order.
struct ImportLimits {
  // The package file's size on disk, before it is opened (50 MiB).
  uint64_t package_bytes = 52'428'800;
  // Entries of the central directory, files and folders together.
  uint64_t entries = 500;
  // Both the sum of the declared sizes of the file entries and the bytes
  // actually unpacked (100 MiB).
  uint64_t unpacked_bytes = 104'857'600;
};

// The folder names an import uses inside the store. Both begin with ".",
// which no theme id does.
// ".import-{pid}-{nanoseconds since 1970}"
std::string import_staging_name(uint64_t pid, uint64_t nanoseconds);
// ".replaced-{id}-{pid}"
std::string replaced_backup_name(std::string_view id, uint64_t pid);
// Whether a store entry is one of those folders rather than a theme.
bool is_import_leftover_name(std::string_view name);

// Imports the package file into `store_dir` (created when missing) and
// gives the summary of the theme as loaded from its final folder. Every
// failure detected here is a Package error:
//   "无法读取主题包: {}"                the file's metadata
//   "主题包超过大小上限 (50MB)"
//   "无法打开主题包: {}"
//   "主题包不是有效的 zip: {}"
//   "主题包条目数超过上限"
//   "主题包缺少根级 theme.json（.morvaskin 的内容必须位于压缩包根目录）"
//                                      no entry named exactly "theme.json"
//                                      that opens
//   "无法创建主题目录: {}"
// and those of install_theme_package. The staging folder is removed
// whatever the outcome.
Expected<ThemeSummary, ThemeEngineError> import_theme_zip(const fs::path& package, const fs::path& store_dir,
                                                          const ImportLimits& limits = {});

// Unpacks every entry of the archive into `staging` (created here), in
// index order, validates the folder with the loader and swaps it in as
// `store_dir`/id. Entry names go through the common safe-name rule with
// ".." stepping back a component; a name it refuses fails the import.
// Every entry is streamed to disk in chunks, its decompressed bytes
// counted against its declared size and against the unpacked budget; a
// file is created without following a link, and a file that could not be
// written whole is removed at once. Failures:
//   "创建临时目录失败: {}"
//   "读取压缩包条目失败: {}"             an entry does not open (encrypted,
//                                      unsupported method)
//   "主题包含非法路径条目: {}"            the stored name
//   "解压目录失败: {}"
//   "主题包解压后超过大小上限"            the declared sizes sum past the
//                                      budget, or an entry unpacks past its
//                                      declared size or the budget
//   "解压 {} 失败: {}"                  the relative path, the reader's text
//   "写入 {} 失败: {}"                  the relative path, the system's text
//   the loader's error for a folder that is no valid theme
//   "暂存旧版本失败: {}"                the old version cannot be moved aside
//   "安装主题失败: {}"                  the new one cannot take its place (the
//                                      old one is put back)
Expected<ThemeSummary, ThemeEngineError> install_theme_package(const ZipArchive& archive, const fs::path& staging,
                                                               const fs::path& store_dir,
                                                               const ImportLimits& limits = {});

}  // namespace morva_theme_engine
