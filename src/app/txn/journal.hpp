#pragma once
// The transaction journal of a long flow: one JSON file per transaction,
// "<data folder>/<folder>/<id>.json" (or, for a journal kept beside the
// files it protects, "<folder>/<prefix><id>/<file name>"), that says what
// the flow is about to change and how far it came. It is replaced whole through the platform's
// atomic replacement (a reader sees the old content or the new, never a
// missing file), with or without the ".bak" step as the journal wants it,
// read back only through the checked JSON reader, listed for the start-up
// recovery, moved aside when it can never be finished, and deleted by the
// file that was read.
//
// Only entries whose extension is exactly ".json" are journals: the ".bak"
// copies, the replacement's temporary files and the journals moved aside
// are never read. In the folder layout, only folders (never links) whose
// name is UTF-8 and begins with the prefix hold journals.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "base/io_error.hpp"
#include "base/json.hpp"
#include "platform/atomic_file.hpp"
#include "src/core/errors.hpp"

namespace morva {

// The texts of one journal's Internal errors. Each takes the inner error
// text; `remove` takes the journal's path first.
struct TxJournalTexts {
  std::string_view no_folder;      // no data folder
  std::string_view create_folder;  // "...: {}"
  std::string_view write;          // "...: {}", also when no id could be drawn
  std::string_view read;           // "...: {}"
  std::string_view parse;          // "...: {}"
  std::string_view remove;         // "...（{}）: {}"
};

// How the journal's folder is made: for the user alone (a link in its
// place refused), or as any folder of the data folder.
enum class TxFolder { Private, Plain };

// What sets one kind of journal apart.
struct TxJournalKind {
  std::string_view folder;  // inside the data folder
  TxJournalTexts texts;
  platform::BackupStep backup = platform::BackupStep::Refresh;
  TxFolder made = TxFolder::Private;
  // A journal is read only when its `id` is a UUID and the file's base
  // name: whatever is written or deleted for it goes to the file its id
  // names, which must be the file that was read.
  bool id_names_file = false;
  // Set for journals kept each in a folder of its own with the files they
  // protect: "<folder>/<entry_prefix><id>/<entry_file>".
  std::string_view entry_prefix = {};
  std::string_view entry_file = {};

  bool folder_layout() const { return !entry_file.empty(); }
};

// A transaction file that could not be written: the replacement's step that
// failed, none when the folders above the file could not be made, and the
// system's error text.
struct TxFileError {
  std::optional<platform::AtomicWriteStep> step;
  std::string text;
};

// The files of one kind of journal, as bytes.
class TxJournalFiles {
 public:
  explicit TxJournalFiles(TxJournalKind kind) : kind_(kind) {}
  // The journals of the kind kept in `folder` instead of the data folder's.
  TxJournalFiles(TxJournalKind kind, std::filesystem::path folder) : kind_(kind), folder_(std::move(folder)) {}

  const TxJournalKind& kind() const { return kind_; }
  // "<data folder>/<folder>", or the folder given; none without a data folder.
  std::optional<std::filesystem::path> folder() const;
  // "<folder>/<id>.json"; in the folder layout "<folder>/<prefix><id>/<file>".
  std::optional<std::filesystem::path> path_of(std::string_view id) const;

  // Makes `dir` and its missing parents as the kind says; the reason it
  // could not.
  Expected<void, std::string> make_folder(const std::filesystem::path& dir) const;
  // Replaces one file of a transaction (the journal or a file beside it)
  // through the platform's atomic replacement, with or without the ".bak"
  // step as the kind says, after making its folder.
  Expected<void, TxFileError> write_file(const std::filesystem::path& path, std::string_view bytes) const;
  // A journal's bytes, refused beyond the size any journal of this program has.
  Expected<std::string, IoError> read_file(const std::filesystem::path& path) const;

  // A new random id; failing, the write error.
  Expected<std::string, AppError> new_id() const;
  // The folder made as the kind says, then the journal of `id` replaced by
  // `bytes`.
  Expected<void, AppError> write_bytes(std::string_view id, std::string_view bytes) const;
  // The journals in the folder, in listing order, taken whole before any is
  // touched; none when the folder is missing or cannot be listed (the
  // listing ends at an entry that cannot be read). In the folder layout,
  // the journal path of every entry folder, whether the journal is there
  // or not.
  std::vector<std::filesystem::path> list() const;
  // The first journal of the listing, or none.
  std::optional<std::filesystem::path> first() const;
  Expected<std::string, AppError> read_bytes(const std::filesystem::path& path) const;
  // The journal of `id`; one already gone counts as deleted, and its ".bak"
  // copy stays.
  Expected<void, AppError> remove(std::string_view id) const;
  // The journal file that was read, the same way.
  Expected<void, AppError> remove_file(const std::filesystem::path& path) const;
  // Renames a journal that can never be finished to its name with ".corrupt"
  // appended (".corrupt-2", ... when taken), so that it blocks nothing and
  // stays for a person to read. The new path, or the rename's error text.
  Expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& path) const;

  // Why a journal read from `path` with `id` is not that file's, or none.
  Expected<void, std::string> check_name(const std::filesystem::path& path, std::string_view id) const;
  AppError error(std::string_view text, std::string_view inner) const;

 private:
  TxJournalKind kind_;
  std::optional<std::filesystem::path> folder_;
};

// A journal of records of type `Record`, which has a field list (its JSON
// keys in file order) and a text member `id`. Written with a two-space
// indentation.
template <class Record>
class TxJournal : public TxJournalFiles {
 public:
  using TxJournalFiles::TxJournalFiles;

  static std::string serialize(const Record& record) { return json::pretty(json::to_json(record)); }
  // A repeated key, a missing required key or a value of the wrong type
  // makes the text unreadable; keys the record does not know are ignored.
  static Expected<Record, std::string> parse(std::string_view text) {
    const json::Json value = TRY(json::parse(text));
    return json::from_json<Record>(value);
  }

  Expected<void, AppError> write(const Record& record) const { return write_bytes(record.id, serialize(record)); }

  Expected<Record, AppError> read(const std::filesystem::path& path) const {
    const std::string text = TRY(read_bytes(path));
    auto parsed = parse(text);
    if (!parsed) return std::unexpected(error(kind().texts.parse, parsed.error()));
    if (kind().id_names_file) {
      if (auto named = check_name(path, parsed->id); !named)
        return std::unexpected(error(kind().texts.parse, named.error()));
    }
    return std::move(*parsed);
  }
};

}  // namespace morva
