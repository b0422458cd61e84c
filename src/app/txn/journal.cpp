/*
 * Turns ids into journal paths and moves bytes in and out of those files by the rules of one kind.
 * Writing and removing by id go through path_of, while recovery starts from list or first and
 * passes the paths it got to the calls that take a path. The low-level calls return the bare
 * reason, which the calls returning AppError wrap in the kind's texts. No file stays open between
 * calls.
 */
#include "src/app/txn/journal.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/uuid.hpp"
#include "platform/fs.hpp"
#include "platform/whole_file.hpp"
#include "src/app/store/paths.hpp"

namespace morva {

namespace fs = std::filesystem;

namespace {

// Far above any journal this program writes.
constexpr size_t kMaxJournalBytes = 1 << 20;

// Bytes that are not UTF-8 are replaced, so the result is for messages, not for opening the file.
std::string text_of(const fs::path& path) { return text::lossy_utf8(path.native()); }

}  // namespace

// `text` is a format string known only at run time, so a mismatch is not caught when compiling. It
// must ask for one argument at most: the `remove` text takes two and is formatted in remove_file
// instead.
AppError TxJournalFiles::error(std::string_view text, std::string_view inner) const {
  return AppError::internal(fmt::format(fmt::runtime(text), inner));
}

std::optional<fs::path> TxJournalFiles::folder() const {
  // A folder given at construction wins, so such journals need no data folder.
  if (folder_) return folder_;
  const auto data_dir = paths::app_data_dir();
  if (!data_dir) return std::nullopt;
  return *data_dir / kind_.folder;
}

std::optional<fs::path> TxJournalFiles::path_of(std::string_view id) const {
  const auto dir = folder();
  if (!dir) return std::nullopt;
  // Prefix and id are joined first so that they form one path component: prefix "tx-", id "ab" and
  // file "j.json" give "<folder>/tx-ab/j.json".
  if (kind_.folder_layout()) return *dir / (std::string(kind_.entry_prefix) + std::string(id)) / kind_.entry_file;
  return *dir / (std::string(id) + ".json");
}

Expected<void, std::string> TxJournalFiles::make_folder(const fs::path& dir) const {
  if (kind_.made == TxFolder::Private) {
    // The journals decide what start-up moves and removes: their folder is
    // this user's alone, and one that is a link is refused.
    return platform::create_private_dirs(dir);
  }
  std::error_code ec;
  // A folder that is already there is no error.
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

Expected<void, TxFileError> TxJournalFiles::write_file(const fs::path& path, std::string_view bytes) const {
  if (auto made = make_folder(path.parent_path()); !made)
    return std::unexpected(TxFileError{std::nullopt, std::move(made.error())});
  if (auto written = platform::write_atomic(path, bytes, {.backup = kind_.backup}); !written)
    return std::unexpected(TxFileError{written.error().step, std::move(written.error().text)});
  return {};
}

Expected<std::string, IoError> TxJournalFiles::read_file(const fs::path& path) const {
  return platform::read_whole_file(path, kMaxJournalBytes);
}

Expected<std::string, AppError> TxJournalFiles::new_id() const {
  auto id = random_uuid();
  if (!id) return std::unexpected(error(kind_.texts.write, id.error()));
  return std::move(*id);
}

Expected<void, AppError> TxJournalFiles::write_bytes(std::string_view id, std::string_view bytes) const {
  const auto path = path_of(id);
  if (!path) return std::unexpected(AppError::internal(std::string(kind_.texts.no_folder)));
  // A failure without a step came from make_folder and gets the create_folder text; one with a
  // step came from the replacement and gets the write text.
  if (auto written = write_file(*path, bytes); !written)
    return std::unexpected(
        error(written.error().step ? kind_.texts.write : kind_.texts.create_folder, written.error().text));
  return {};
}

std::vector<fs::path> TxJournalFiles::list() const {
  std::vector<fs::path> out;
  const auto dir = folder();
  if (!dir) return out;
  std::error_code ec;
  // Opening and advancing both report through `ec` instead of throwing, and an error ends the loop
  // with the paths gathered so far.
  fs::directory_iterator it(*dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& entry = it->path();
    if (!kind_.folder_layout()) {
      // Only the last extension counts: "a.json" is taken, "a.json.bak" and "a.json.corrupt" are
      // not.
      if (entry.extension() == ".json") out.push_back(entry);
      continue;
    }
    const auto name = text::exact_path_text(entry.filename());
    // The journal file itself is not looked for, so a caller must expect read_bytes to fail for a
    // folder without one.
    if (name && name->starts_with(kind_.entry_prefix) && platform::is_plain_directory(entry))
      out.push_back(entry / kind_.entry_file);
  }
  return out;
}

std::optional<fs::path> TxJournalFiles::first() const {
  const std::vector<fs::path> all = list();
  if (all.empty()) return std::nullopt;
  // Directory order is unspecified, so this need not be the oldest journal.
  return all.front();
}

Expected<std::string, AppError> TxJournalFiles::read_bytes(const fs::path& path) const {
  auto text = read_file(path);
  if (!text) return std::unexpected(error(kind_.texts.read, text.error().text));
  return std::move(*text);
}

Expected<void, AppError> TxJournalFiles::remove(std::string_view id) const {
  const auto path = path_of(id);
  if (!path) return std::unexpected(AppError::internal(std::string(kind_.texts.no_folder)));
  // In the folder layout only the journal file goes; its entry folder and the files beside it
  // stay.
  return remove_file(*path);
}

Expected<void, AppError> TxJournalFiles::remove_file(const fs::path& path) const {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(
        AppError::internal(fmt::format(fmt::runtime(kind_.texts.remove), text_of(path), ec.message())));
  return {};
}

Expected<fs::path, std::string> TxJournalFiles::move_aside(const fs::path& path) const {
  fs::path aside = platform::sibling_path_with_suffix(path, "corrupt");
  // Links are not followed, so even a dangling link counts as a taken name. A free name matters
  // because a rename can replace a file already at its target.
  for (int n = 2; platform::exists(aside, platform::Links::NoFollow); ++n)
    aside = platform::sibling_path_with_suffix(path, fmt::format("corrupt-{}", n));
  std::error_code ec;
  fs::rename(path, aside, ec);
  if (ec) return std::unexpected(ec.message());
  return aside;
}

Expected<void, std::string> TxJournalFiles::check_name(const fs::path& path, std::string_view id) const {
  if (!is_uuid_text(id)) return std::unexpected(fmt::format("id {} is not a UUID", text::debug_quoted(id)));
  // The comparison is exact, so an id that differs from the file name only in letter case is
  // refused.
  if (path.filename().native() != std::string(id) + ".json")
    return std::unexpected(fmt::format("id {} does not match the file name {}", text::debug_quoted(id),
                                       text::debug_quoted(text::lossy_utf8(path.filename().native()))));
  return {};
}

}  // namespace morva
