/*
 * Exercises TxJournal with a tiny record type under an isolated data folder: writing, listing,
 * reading, removing and moving journals aside. The options handed to the constructor decide the
 * backup, the folder's permissions and how strictly ids are checked, so the tests build journals
 * that differ in just those. Error texts come from a table of short templates, which lets a test
 * compare whole messages.
 */
#include "src/app/txn/journal.hpp"

#include <gtest/gtest.h>

#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedHome;
using testing::read_file;
using testing::write_file;

// The order of the field list is the order of the keys in the file, and the default of value does
// not make its key optional when read.
struct Note {
  std::string id;
  uint64_t value = 0;

  bool operator==(const Note&) const = default;
  static constexpr std::string_view record_name = "Note";
  static constexpr auto fields = std::tuple{json::field("id", &Note::id), json::field("value", &Note::value)};
};

// The texts are given by position, for a missing folder, then making, writing, reading, parsing
// and removing; the braces take the details, so a failed parse starts with "parse: ".
constexpr TxJournalTexts kTexts{"no folder", "make: {}", "write: {}", "read: {}", "parse: {}", "remove ({}): {}"};
constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

struct Journal : ::testing::Test {
  IsolatedHome home;
  fs::path dir = home.data_dir() / "notes";
  // The error code keeps a missing folder from throwing, which gives an empty list instead.
  // Directory order is unspecified, so the names are sorted before they are compared.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Each journal keeps the content before a write as ".bak", or not, as its
// kind says; its folder is the user's own or made as any other.
TEST_F(Journal, WritesWithOrWithoutTheBackupStep) {
  const struct {
    platform::BackupStep backup;
    TxFolder made;
    std::vector<std::string> names;
    // Checked only for the private folder; the value in the plain row is a filler that nothing
    // reads.
    fs::perms folder;
  } cases[] = {
      {platform::BackupStep::Refresh,
       TxFolder::Private,
       {std::string(kId) + ".json", std::string(kId) + ".json.bak"},
       fs::perms::owner_all},
      {platform::BackupStep::Skip, TxFolder::Plain, {std::string(kId) + ".json"}, fs::perms::none},
  };
  for (const auto& c : cases) {
    // Files and permissions left by the previous row would otherwise decide this one.
    fs::remove_all(dir);
    const TxJournal<Note> journal({.folder = "notes", .texts = kTexts, .backup = c.backup, .made = c.made});
    ASSERT_TRUE(journal.write({std::string(kId), 1}));
    // The first write has nothing to back up; it is this second one that leaves a ".bak" under
    // Refresh and none under Skip.
    ASSERT_TRUE(journal.write({std::string(kId), 2}));
    EXPECT_EQ(names(), c.names);
    EXPECT_EQ(read_file(dir / (std::string(kId) + ".json")),
              "{\n  \"id\": \"" + std::string(kId) + "\",\n  \"value\": 2\n}");
    if (c.made == TxFolder::Private) {
      EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, c.folder);
    }
    EXPECT_EQ(journal.read(dir / (std::string(kId) + ".json")).value(), (Note{std::string(kId), 2}));
    ASSERT_TRUE(journal.remove(kId));
    ASSERT_TRUE(journal.remove(kId));  // already gone
    EXPECT_EQ(journal.first(), std::nullopt);
  }
}

// Only ".json" files are journals; one whose id does not name its file is
// refused where the kind asks for it, read where it does not.
TEST_F(Journal, ListsAndReadsOnlyTheJournalsItsKindAccepts) {
  const TxJournal<Note> named({.folder = "notes", .texts = kTexts, .id_names_file = true});
  const TxJournal<Note> loose({.folder = "notes", .texts = kTexts});
  write_file(dir / "a.json", R"({"id":"a","value":1})");
  write_file(dir / "a.json.bak", "{");
  write_file(dir / "b.JSON", "{");
  // A well-formed id that differs from the file name in its last digit, f against e, so the
  // mismatch is reported and not the form of the id.
  write_file(dir / (std::string(kId) + ".json"), R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950f","value":1})");
  std::vector<fs::path> listed = named.list();
  // Sorting puts the name starting with "0" before "a.json", and the check of listed[0] below
  // relies on that.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<fs::path>{dir / (std::string(kId) + ".json"), dir / "a.json"}));

  // The id "a" does match its file name, but where ids name files it must be a UUID too; the loose
  // journal reads the same file.
  EXPECT_EQ(named.read(dir / "a.json").error().to_string(), "parse: id \"a\" is not a UUID");
  EXPECT_EQ(named.read(listed[0]).error().to_string(),
            "parse: id \"0f8fad5b-d9cb-469f-a165-70867728950f\" does not match the file name \"" + std::string(kId) +
                ".json\"");
  EXPECT_TRUE(loose.read(dir / "a.json"));
  EXPECT_TRUE(loose.read(dir / "missing.json").error().to_string().starts_with("read: "));
  write_file(dir / "c.json", R"({"id":"c"})");
  EXPECT_EQ(loose.read(dir / "c.json").error().to_string(), "parse: missing field `value`");
}

// A journal moved aside keeps its bytes under the next free name.
TEST_F(Journal, MovesAnUnreadableJournalAsideUnderAFreeName) {
  const TxJournal<Note> journal({.folder = "notes", .texts = kTexts});
  // With the plain ".corrupt" name taken, the next one tried ends in "-2", and the earlier file
  // stays.
  write_file(dir / "a.json.corrupt", "earlier");
  write_file(dir / "a.json", "{");
  EXPECT_EQ(journal.move_aside(dir / "a.json").value(), dir / "a.json.corrupt-2");
  EXPECT_EQ(read_file(dir / "a.json.corrupt-2"), "{");
  // The journal has already gone, so a second move fails and must not leave another file.
  EXPECT_FALSE(journal.move_aside(dir / "a.json"));
  EXPECT_EQ(names(), (std::vector<std::string>{"a.json.corrupt", "a.json.corrupt-2"}));
}

TEST(JournalWithoutDataFolder, FailsWithItsOwnText) {
  IsolatedHome home;
  home.env().unset("JXO_PACKAGED_SMOKE_DATA_DIR");  // an incomplete smoke setup has no data folder
  const TxJournal<Note> journal({.folder = "notes", .texts = kTexts});
  ASSERT_EQ(journal.folder(), std::nullopt);
  EXPECT_EQ(journal.write({std::string(kId), 1}).error().to_string(), "no folder");
  EXPECT_EQ(journal.remove(kId).error().to_string(), "no folder");
  // Unlike write and remove, listing has no error to return, so a missing folder looks the same as
  // an empty one.
  EXPECT_TRUE(journal.list().empty());
}

}  // namespace
}  // namespace morva
