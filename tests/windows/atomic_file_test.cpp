/*
 * Checks create_private_file, write_atomic, restore_backup and read_whole_file against real files
 * on Windows. Each test works in its own ScratchDir, reads results back as bytes and often counts
 * folder entries, so a leftover temporary file fails it as surely as wrong content. Two tests
 * bring in outside interference: an open handle that blocks the rename, and a writer process
 * killed in the middle of its work.
 */
#include "platform/atomic_file.hpp"

#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "platform/whole_file.hpp"
#include "tests/windows/support.hpp"

namespace morva::platform {
namespace {

using wintest::read_file;
using wintest::ScratchDir;
using wintest::write_file;

// Counts direct entries only: a subfolder is one entry, whatever it holds. A missing folder
// throws.
size_t entries_in(const std::filesystem::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(WindowsCreatePrivateFile, MakesANewFileAndRefusesEveryExistingName) {
  ScratchDir dir;
  ASSERT_TRUE(create_private_file(dir / "new", "bytes"));
  EXPECT_EQ(read_file(dir / "new"), "bytes");
  const auto refused = create_private_file(dir / "new", "planted");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, IoKind::AlreadyExists);
  EXPECT_EQ(read_file(dir / "new"), "bytes");
  // The parent folder is not created here, whereas write_atomic makes its missing parents.
  EXPECT_FALSE(create_private_file(dir / "missing" / "f", "x"));
}

TEST(WindowsWriteAtomic, ReplacesTheFileAndKeepsExactlyThePreviousContentAsBackup) {
  ScratchDir dir;
  const auto target = dir / "a" / "b" / "settings.json";
  ASSERT_TRUE(write_atomic(target, "one"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a" / "b" / "settings.json.bak"));
  ASSERT_TRUE(write_atomic(target, "two"));
  ASSERT_TRUE(write_atomic(target, "three"));
  EXPECT_EQ(read_file(target), "three");
  EXPECT_EQ(read_file(dir / "a" / "b" / "settings.json.bak"), "two");
  // Target and backup only: "one" is gone and no temporary file remains.
  EXPECT_EQ(entries_in(dir / "a" / "b"), 2u);
  ASSERT_TRUE(write_atomic(target, "four", {.backup = BackupStep::Skip}));
  // Skip leaves the older backup alone, so it still holds "two" although "three" was just
  // replaced.
  EXPECT_EQ(read_file(dir / "a" / "b" / "settings.json.bak"), "two");
}

// Both handles share reading but not deletion, so Windows refuses to replace the file while one is
// open.
TEST(WindowsWriteAtomic, AReaderWithoutDeleteSharingDelaysTheRenameAndNeverCostsTheTarget) {
  ScratchDir dir;
  const auto target = dir / "settings.json";
  ASSERT_TRUE(write_atomic(target, "old", {.backup = BackupStep::Skip}));

  // Held for good: the write fails, the target keeps its content and no
  // temporary copy is left.
  HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto refused = write_atomic(target, "new", {.backup = BackupStep::Skip});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("os error"), std::string::npos) << refused.error().text;
  CloseHandle(held);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(entries_in(dir.path()), 1u);

  // Held for a moment (a scanner): the write waits it out.
  held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread release([held] {
    Sleep(200);
    CloseHandle(held);
  });
  const auto written = write_atomic(target, "new", {.backup = BackupStep::Skip});
  // Join before the assertion: a failed ASSERT returns at once, and destroying a joinable thread
  // ends the whole test program.
  release.join();
  ASSERT_TRUE(written) << written.error().text;
  EXPECT_EQ(read_file(target), "new");
}

TEST(WindowsWriteAtomic, AWriterEndedAtRandomMomentsNeverLeavesTheTargetMissingOrPartial) {
  ScratchDir dir;
  const auto target = dir / "settings.json";
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<int> delay_ms(0, 40);
  long long next = 1;
  // The content the target held after the previous kill (0: none yet).
  long long previous = 0;
  constexpr int kKills = 25;
  for (int kill = 0; kill < kKills; ++kill) {
    wintest::StartedChild writer(L"rewrite \"" + target.wstring() + L"\" " + std::to_wstring(next), true);
    // At least one write begun, then a random moment.
    long long announced = std::stoll(writer.read_line());
    Sleep(static_cast<DWORD>(delay_ms(rng)));
    TerminateProcess(writer.process(), 9);
    // The process must be gone before the file is examined, or a write could still land between
    // the checks.
    WaitForSingleObject(writer.process(), 10000);
    // Drains the numbers still in the pipe; an empty line ends the loop and the last number read
    // is the newest write begun.
    for (std::string line = writer.read_line(); !line.empty(); line = writer.read_line()) announced = std::stoll(line);
    // Every write this writer announced before its last one finished; the
    // last one may or may not have. Either way the target is a whole file.
    const long long finished = announced > next ? announced - 1 : previous;
    // If a writer starting at 4 announced 4, 5 and 6, then 5 finished and the file holds 5 or 6.
    // If it announced only 4, the file holds 4 or whatever the previous round left, which may be 2
    // when write 3 was cut off.
    const auto content = read_whole_file(target);
    long long seq = 0;
    if (content) {
      ASSERT_TRUE(content->starts_with("seq-")) << *content;
      seq = std::stoll(content->substr(4));
    } else {
      // A missing file leaves seq at 0, which passes only while no earlier write is known to have
      // landed.
      ASSERT_EQ(content.error().kind, IoKind::NotFound) << content.error().text;
    }
    ASSERT_TRUE(seq == finished || seq == announced)
        << "held " << seq << ", finished " << finished << ", announced " << announced;
    previous = seq;
    // Numbers are not reused between writers, so the content identifies the write it came from.
    next = announced + 1;
  }
}

TEST(WindowsWriteAtomic, NamesTheStepThatFailed) {
  ScratchDir dir;
  write_file(dir / "plain", "x");
  auto failed = write_atomic(dir / "plain" / "f.json", "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().step, AtomicWriteStep::Folder);
  std::filesystem::create_directories(dir / "taken" / "inside");
  // A folder with something in it cannot be replaced by a file; skipping the backup lets the
  // failure come from the rename.
  failed = write_atomic(dir / "taken", "x", {.backup = BackupStep::Skip});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().step, AtomicWriteStep::Rename);
  EXPECT_EQ(entries_in(dir.path()), 2u);
}

TEST(WindowsRestoreBackup, PutsTheBackupInPlaceOfAnExistingFile) {
  ScratchDir dir;
  write_file(dir / "settings.json", "broken");
  write_file(dir / "settings.json.bak", "good");
  ASSERT_TRUE(restore_backup(dir / "settings.json", dir / "settings.json.bak"));
  EXPECT_EQ(read_file(dir / "settings.json"), "good");
  // The backup is moved rather than copied, so its own name disappears.
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(WindowsWholeFile, ReadsBytesAndRefusesWhatIsTooLongOrMissing) {
  ScratchDir dir;
  // The explicit length keeps the bytes after the NUL, and \r\n must come back untranslated.
  write_file(dir / "f", std::string("a\0b\r\n", 5));
  EXPECT_EQ(read_whole_file(dir / "f"), std::string("a\0b\r\n", 5));
  // The limit is one byte below the file's five, and the result is an error, not a shortened
  // content.
  const auto long_file = read_whole_file(dir / "f", 4);
  ASSERT_FALSE(long_file);
  EXPECT_EQ(long_file.error().kind, IoKind::InvalidData);
  EXPECT_EQ(long_file.error().text, "file is larger than 4 bytes");
  const auto missing = read_whole_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoKind::NotFound);
}

}  // namespace
}  // namespace morva::platform
