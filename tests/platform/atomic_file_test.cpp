/*
 * Exercises atomic writes, their backups and bounded reads on the real file system, each test in a
 * folder of its own. A write goes to a temporary sibling, keeps the previous content as the .bak
 * sibling unless told to skip that, and takes its place by a rename; errors name the step that
 * failed. Reading with a fallback and restoring both start from that same .bak name. The readers
 * differ in what a limit means: one refuses a longer file, the others cut it off.
 */
#include "platform/atomic_file.hpp"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <gtest/gtest.h>

#include "platform/whole_file.hpp"
#include "tests/support/scratch.hpp"

namespace morva::platform {
namespace {

using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// The suffix is added behind the whole name and does not replace the extension. "name." is the
// special case: its trailing dot is not doubled, so the result is name.bak.
TEST(SiblingPath, FollowsTheExtensionRule) {
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"settings.json", "settings.json.bak"},
      {"archive.tar.gz", "archive.tar.gz.bak"},
      {"notes", "notes.bak"},
      {".env", ".env.bak"},
      {"name.", "name.bak"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sibling_path_with_suffix(std::filesystem::path("/d") / c.name, "bak"),
              std::filesystem::path("/d") / c.expected)
        << c.name;
  // The shape of a temporary name: the suffix carries a process id and a counter, here 4242 and 7.
  EXPECT_EQ(sibling_path_with_suffix("/d/provenance.json", "tmp-4242-7"), "/d/provenance.json.tmp-4242-7");
}

// With no previous content there is nothing to back up. The older .bak must be neither overwritten
// nor removed, since it may be the only copy left.
TEST(WriteAtomic, FirstWriteCreatesTheFileAndLeavesAnOldBackupAlone) {
  ScratchDir dir;
  const auto target = dir / "a" / "b" / "settings.json";
  write_file(dir / "a" / "b" / "settings.json.bak", "old life");
  ASSERT_TRUE(write_atomic(target, "one"));
  EXPECT_EQ(read_file(target), "one");
  EXPECT_EQ(read_file(dir / "a" / "b" / "settings.json.bak"), "old life");
}

TEST(WriteAtomic, BackupHoldsExactlyThePreviousContent) {
  ScratchDir dir;
  const auto target = dir / "provenance.json";
  ASSERT_TRUE(write_atomic(target, "one"));
  // The first write had no predecessor and so makes no backup. The second then saves "one" and the
  // third replaces that with "two": the backup is always one write behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "provenance.json.bak"));
  ASSERT_TRUE(write_atomic(target, "two"));
  ASSERT_TRUE(write_atomic(target, "three"));
  EXPECT_EQ(read_file(target), "three");
  EXPECT_EQ(read_file(dir / "provenance.json.bak"), "two");
  // Nothing but the file and its backup is left behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);
}

TEST(WriteAtomic, AReaderHoldingTheFileOpenKeepsTheOldContentAndDoesNotBlockTheWrite) {
  ScratchDir dir;
  const auto target = dir / "settings.json";
  ASSERT_TRUE(write_atomic(target, "old"));
  // Opened before the second write but read only after it. The rename gives the name to a new file
  // while the open stream stays on the old one; a write in place would show the reader new or
  // half-written content.
  std::ifstream reader(target, std::ios::binary);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(write_atomic(target, "new"));
  std::string seen((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, "old");
  EXPECT_EQ(read_file(target), "new");
}

// A replacement is a new file with a mode of its own, so the old mode has to be carried over.
// Otherwise a file limited to its owner could become readable to others after the next save.
TEST(WriteAtomic, ReplacedFileKeepsItsPermissions) {
  ScratchDir dir;
  const auto target = dir / "auth.json";
  ASSERT_TRUE(write_atomic(target, "{}"));
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_TRUE(write_atomic(target, "{\"k\":1}"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Neither path names a file inside a folder, so there is no place for a temporary sibling. Both
// are refused as invalid input, not as a failure of the system.
TEST(WriteAtomic, RefusesPathsWithoutParent) {
  for (const char* p : {"/", ""}) {
    auto r = write_atomic(p, "x");
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().kind, IoKind::InvalidInput);
    EXPECT_EQ(r.error().text, "atomic path has no parent");
  }
}

TEST(WriteAtomic, DoesNotFollowALinkPlantedUnderTheTemporaryName) {
  ScratchDir dir;
  const auto target = dir / "settings.json";
  const auto victim = dir / "victim";
  write_file(victim, "precious");
  // Links under every temporary name the next writes of this process could use.
  const std::string pid = std::to_string(::getpid());
  // The counter in the name may have moved on through earlier tests in the same process, so a
  // whole range is planted. It has to reach beyond the number of writes made before this test.
  for (int i = 1; i <= 64; ++i)
    std::filesystem::create_symlink(victim, dir / ("settings.json.tmp-" + pid + "-" + std::to_string(i)));
  // The write must fail on the name that is already taken. Opening it in the usual way would
  // follow the link and overwrite the victim.
  EXPECT_FALSE(write_atomic(target, "x"));
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(WriteAtomic, NamesTheStepThatFailedAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  // Counts only the top level of the folder. From the second step on it holds "plain" and "taken",
  // so a count of 2 means that no temporary file was left.
  const auto count_entries = [&] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++n;
    return n;
  };
  // The folder step: a file where a folder is needed.
  write_file(dir / "plain", "x");
  auto failed = write_atomic(dir / "plain" / "f.json", "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().step, AtomicWriteStep::Folder);

  // The rename step: a folder holds the name.
  std::filesystem::create_directories(dir / "taken" / "inside");
  // A file cannot be renamed over a folder. The backup is skipped so that the attempt gets as far
  // as the rename and does not stop at copying a folder.
  failed = write_atomic(dir / "taken", "x", {.backup = BackupStep::Skip});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().step, AtomicWriteStep::Rename);
  EXPECT_EQ(count_entries(), 2u);

  // The write step: the process may write no byte past the first.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Soft and hard limit are both one byte. Going past it raises SIGXFSZ, which would end the
    // child; with the signal ignored, the write returns an error that can be checked.
    const rlimit one{1, 1};
    ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &one);
    // The text has nine bytes, so it cannot be written whole. The child reports through its exit
    // code and leaves by _exit, which skips destructors and exit handlers: the scratch folder
    // still belongs to the parent.
    const auto written = write_atomic(dir / "big", "two bytes", {.backup = BackupStep::Skip});
    ::_exit(!written && written.error().step == AtomicWriteStep::Write && !std::filesystem::exists(dir / "big") ? 0
                                                                                                                : 1);
  }
  int status = 0;
  // Waits for the child before counting, so that its clean-up is finished by then.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(count_entries(), 2u);
}

// A plain file stands where the folder should be. It must not be replaced to make room.
TEST(WriteAtomic, ParentThatCannotBeCreatedChangesNothing) {
  ScratchDir dir;
  write_file(dir / "sub", "not a folder");
  EXPECT_FALSE(write_atomic(dir / "sub" / "f.json", "x"));
  EXPECT_EQ(read_file(dir / "sub"), "not a folder");
}

TEST(WriteAtomic, WithoutTheBackupStepLeavesOnlyTheFileWithItsNewMode) {
  ScratchDir dir;
  const auto target = dir / "entry.json";
  // The mode is asked for explicitly, so the result does not hang on the usual default for new
  // files. It has to hold after the first write and after the replacement.
  const AtomicWriteOptions options{.backup = BackupStep::Skip, .new_file_mode = 0600};
  ASSERT_TRUE(write_atomic(target, "one", options));
  ASSERT_TRUE(write_atomic(target, "two", options));
  EXPECT_EQ(read_file(target), "two");
  EXPECT_FALSE(std::filesystem::exists(dir / "entry.json.bak"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ReadWithBackup, FallsBackToTheBakCopyOnlyWhenThePrimaryGivesNothing) {
  ScratchDir dir;
  const auto target = dir / "settings.json";
  // A copy counts when it is not empty.
  const auto read = [](const std::filesystem::path& path) -> std::optional<std::string> {
    auto bytes = read_whole_file(path);
    if (!bytes || bytes->empty()) return std::nullopt;
    return *bytes;
  };
  EXPECT_EQ(read_with_backup(target, read), std::pair(std::optional<std::string>(), LoadSource::None));
  write_file(dir / "settings.json.bak", "old");
  EXPECT_EQ(read_with_backup(target, read), std::pair(std::optional<std::string>("old"), LoadSource::Backup));
  // The primary now exists but is empty, so the backup still wins. A mere check for existence
  // would return the empty text.
  write_file(target, "");
  EXPECT_EQ(read_with_backup(target, read), std::pair(std::optional<std::string>("old"), LoadSource::Backup));
  write_file(target, "new");
  EXPECT_EQ(read_with_backup(target, read), std::pair(std::optional<std::string>("new"), LoadSource::Primary));
}

TEST(RestoreBackup, PutsTheBackupInPlaceOrLeavesTheFileAsItWas) {
  // A row with a failed step expects the current file to be unchanged. The third row has no backup
  // to move in, so "damaged" must be back under its own name afterwards.
  const struct {
    const char* name;
    std::optional<std::string> current;
    std::optional<std::string> backup;
    std::optional<RestoreStep> failed_step;
    std::optional<std::string> file_after;
  } cases[] = {
      {"over a damaged file", "damaged", "good", std::nullopt, "good"},
      {"without a current file", std::nullopt, "good", std::nullopt, "good"},
      {"without a backup", "damaged", std::nullopt, RestoreStep::MoveIn, "damaged"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const auto file = dir / "settings.json";
    const auto backup = dir / "settings.json.bak";
    if (c.current) write_file(file, *c.current);
    if (c.backup) write_file(backup, *c.backup);
    const auto restored = restore_backup(file, backup);
    if (c.failed_step) {
      ASSERT_FALSE(restored) << c.name;
      EXPECT_EQ(restored.error().step, *c.failed_step) << c.name;
      // The error is that of the missing backup, not of any later attempt to put the current file
      // back.
      EXPECT_EQ(restored.error().error.kind, IoKind::NotFound) << c.name;
    } else {
      EXPECT_TRUE(restored) << c.name;
    }
    EXPECT_EQ(read_file(file), *c.file_after) << c.name;
    // Nothing but the file is left: the backup was moved, the aside copy removed.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"}) << c.name;
  }
}

TEST(RestoreBackup, AFolderThatCannotBeMadeIsItsOwnStep) {
  ScratchDir dir;
  write_file(dir / "sub", "not a folder");
  // The backup does not exist either, but the folder comes first, so the error names that step.
  // The system's error number is left open and only its presence in the text is checked.
  const auto restored = restore_backup(dir / "sub" / "settings.json", dir / "settings.json.bak");
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().step, RestoreStep::CreateFolder);
  EXPECT_NE(restored.error().error.text.find("(os error "), std::string::npos);
}

TEST(ReadWholeFile, ReportsMissingFiles) {
  ScratchDir dir;
  auto r = read_whole_file(dir / "missing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoKind::NotFound);
  // 2 is ENOENT, the system's number for a missing file.
  EXPECT_NE(r.error().text.find("(os error 2)"), std::string::npos);
}

// The limit is inclusive: 100 bytes pass with a limit of 100 and fail with 99. The caller gets the
// whole content or an error, never a shortened text.
TEST(ReadWholeFile, RefusesAFileLongerThanTheLimit) {
  ScratchDir dir;
  write_file(dir / "f", std::string(100, 'x'));
  EXPECT_EQ(read_whole_file(dir / "f", 100), std::string(100, 'x'));
  auto r = read_whole_file(dir / "f", 99);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoKind::InvalidData);
  EXPECT_EQ(r.error().text, "file is larger than 99 bytes");
}

TEST(CreatePrivateFile, MakesANewFileForThisUserAloneAndNeverWritesThroughALink) {
  ScratchDir dir;
  // The length is given because the content holds a zero byte; without it the string would end
  // after "PK".
  ASSERT_TRUE(create_private_file(dir / "new", std::string("PK\0bytes", 8)));
  EXPECT_EQ(read_file(dir / "new"), std::string("PK\0bytes", 8));
  struct stat st {};
  ASSERT_EQ(stat((dir / "new").c_str(), &st), 0);
  // The mask 07777 also covers the set-id and sticky bits, so none of them may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // An existing file, a link to one and a link to nowhere are all refused,
  // and nothing changes where they lead.
  write_file(dir / "target", "keep");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  // "new" was made by the same function above, so a second call is refused as well. For "dangling"
  // a test for existence would follow the link and find nothing; the refusal must come from the
  // name itself being taken.
  for (const char* name : {"new", "target", "link", "dangling"}) {
    const auto refused = create_private_file(dir / name, "planted");
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().kind, IoKind::AlreadyExists) << name;
  }
  EXPECT_EQ(read_file(dir / "target"), "keep");
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  // The missing folder is not created on the way; the call fails instead.
  EXPECT_EQ(create_private_file(dir / "missing" / "f", "x").error().kind, IoKind::NotFound);
}

TEST(ReadFileUpTo, StopsAtTheBoundWhateverTheFileHolds) {
  ScratchDir dir;
  write_file(dir / "f", "abcdef");
  EXPECT_EQ(read_file_up_to(dir / "f", 4), "abcd");
  EXPECT_EQ(read_file_up_to(dir / "f", 6), "abcdef");
  EXPECT_EQ(read_file_up_to(dir / "f", 100), "abcdef");
  // A file without end costs the bound and no more.
  EXPECT_EQ(read_file_up_to("/dev/zero", 200'000), std::string(200'000, '\0'));
  // /dev/zero reports no useful size, so the limit has to be enforced on the bytes actually read.
  // This reader fails at the bound, where read_file_up_to returns what it has.
  auto endless = read_whole_file("/dev/zero", 1000);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().text, "file is larger than 1000 bytes");
  EXPECT_EQ(read_file_up_to(dir / "missing", 4).error().kind, IoKind::NotFound);
}

TEST(ReadFileThrough, WholeBuffersButTheLast) {
  ScratchDir dir;
  write_file(dir / "f", "abcdefgh");
  char buffer[3];
  std::vector<std::string> pieces;
  // Keeps a copy of each piece, because the buffer is filled again for the next one.
  const auto collect = [&](std::string_view piece) { pieces.emplace_back(piece); };
  // Eight bytes through a buffer of three give pieces of 3, 3 and 2. With a limit of 7 the last
  // piece shrinks to 1, so the limit cuts inside a buffer and is not rounded up to a full one.
  EXPECT_EQ(read_file_through(dir / "f", 100, buffer, collect), 8u);
  EXPECT_EQ(pieces, (std::vector<std::string>{"abc", "def", "gh"}));
  pieces.clear();
  EXPECT_EQ(read_file_through(dir / "f", 7, buffer, collect), 7u);
  EXPECT_EQ(pieces, (std::vector<std::string>{"abc", "def", "g"}));
  pieces.clear();
  EXPECT_EQ(read_file_through("/dev/zero", 6, buffer, collect), 6u);
  // The limit of 6 is an exact multiple of the buffer, so there are two full pieces and no empty
  // third one.
  EXPECT_EQ(pieces.size(), 2u);
}

TEST(BackupFileExists, LooksOnlyAtTheSibling) {
  ScratchDir dir;
  EXPECT_FALSE(backup_file_exists(std::nullopt));
  EXPECT_FALSE(backup_file_exists(dir / "settings.json"));
  // An empty backup counts, since only its existence is asked for, and settings.json itself is
  // never created. Whether the content is usable is left to the reading side.
  write_file(dir / "settings.json.bak", "");
  EXPECT_TRUE(backup_file_exists(dir / "settings.json"));
}

}  // namespace
}  // namespace morva::platform
