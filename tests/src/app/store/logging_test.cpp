/*
 * Covers the life of the log files: where they lie, which names count as logs, reading the end of
 * the newest one, pruning old ones, and the file logger itself. The tests for choosing and pruning
 * set modification times by hand, since files written in quick succession could otherwise tie. The
 * file logger is process-wide, so a test that starts it stops it again before reading the file or
 * capturing later messages.
 */
#include "src/app/store/logging.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include <fmt/format.h>

#include "base/log.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedHome;
using testing::LogCapture;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Returns a sorted set, because directory_iterator lists entries in no fixed order.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Sets a file's modification time to `seconds` after an arbitrary start.
void set_age(const fs::path& path, int seconds) {
  // The file clock may count from another epoch than the system clock, so the time point is
  // converted before it is set.
  fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                std::chrono::system_clock::time_point{std::chrono::seconds(1'700'000'000 + seconds)}));
}

TEST(LogFiles, FolderAndNames) {
  IsolatedHome home;
  EXPECT_EQ(app_log_dir(), home.home() / ".local" / "share" / "qx.ilvo.morvaappmanager" / "logs");

  const struct {
    std::string name;
    bool log;
  } cases[] = {
      {"morva-app-manager.log", true},
      {"morva-app-manager.log.1", true},
      {"morva-app-manager.2024-01-01.log", true},
      {"morva-app-manager-old.log.gz", true},
      {"morva-app-manager", false},
      {"morva-app-manager.txt", false},
      {"other.log", false},
      {"Morva-app-manager.log", false},
      {"morva-app-manager\xff.log", false},  // not UTF-8
  };
  // The accepted names begin with "morva-app-manager" in exactly that case and contain ".log"
  // somewhere after it, not necessarily at the end.
  for (const auto& c : cases) EXPECT_EQ(is_log_file_name(c.name), c.log) << c.name;
}

TEST(LogTail, SixteenKibibytesCutToWholeLines) {
  ScratchDir dir;
  const fs::path file = dir / "morva-app-manager.log";
  // The line feed is part of the 100 bytes, which keeps the sums in this test simple.
  const std::string line = std::string(99, 'x') + "\n";  // 100 bytes

  // Exactly 16,384 bytes: returned whole, the first line included.
  std::string exact = "first\n";
  while (exact.size() + line.size() <= kLogTailBytes) exact += line;
  // After "first\n" (6 bytes), 163 lines fit: 6 + 16,300 = 16,306. The filler is then 16,384 -
  // 16,306 - 1 = 77 letters and a line feed.
  exact += std::string(kLogTailBytes - exact.size() - 1, 'y') + "\n";
  ASSERT_EQ(exact.size(), 16'384u);
  write_file(file, exact);
  EXPECT_EQ(read_log_tail(file), exact);

  // One byte more: reading starts at the second byte, so the first line is
  // cut and dropped through its line feed.
  const std::string longer = "Z" + exact;
  ASSERT_EQ(longer.size(), 16'385u);
  write_file(file, longer);
  // The window holds exactly the text of exact, yet its first line goes, since it is taken for the
  // rest of a cut line. What remains is 16,384 - 6 = 16,378 bytes.
  EXPECT_EQ(read_log_tail(file), exact.substr(exact.find('\n') + 1));

  // A long file without any line feed in its last 16,384 bytes gives nothing.
  write_file(file, "a\n" + std::string(20'000, 'b'));
  // Dropping the cut line means dropping through the first line feed, and here none is found.
  EXPECT_EQ(read_log_tail(file), "");
  // A short file needs none.
  write_file(file, "no line feed");
  EXPECT_EQ(read_log_tail(file), "no line feed");

  // Invalid UTF-8 is replaced, not fatal.
  write_file(file, "bad \xff byte\n");
  // The three bytes are U+FFFD, the replacement character, standing in for the one bad byte.
  EXPECT_EQ(read_log_tail(file), "bad \xEF\xBF\xBD byte\n");

  EXPECT_EQ(read_log_tail(dir / "missing.log"), "");
}

TEST(LogTail, RecentErrorsAreTheLastThirtyMarkedLines) {
  std::string tail;
  // Odd numbers are warnings and even ones errors. The CR LF ends check that the carriage return
  // is not kept in the results.
  for (int i = 0; i < 45; ++i) tail += fmt::format("[{}] [t] [f.cpp:{}] line {}\r\n", i % 2 ? "WARN" : "ERROR", i, i);
  tail += "[INFO] [t] [f.cpp:1] info\n";
  const std::vector<std::string> errors = recent_error_lines(tail);
  ASSERT_EQ(errors.size(), 30u);
  // Of 45 marked lines the last 30 are kept, so the first is number 45 - 30 = 15, an odd one and
  // thus a warning. Order stays oldest first, and the info line at the end takes up no place.
  EXPECT_EQ(errors.front(), "[WARN] [t] [f.cpp:15] line 15");
  EXPECT_EQ(errors.back(), "[ERROR] [t] [f.cpp:44] line 44");

  EXPECT_TRUE(recent_error_lines("[INFO] a\n[DEBUG] b\n").empty());
  EXPECT_TRUE(recent_error_lines("").empty());
  // The markers are exact and case-sensitive; a last line without a line
  // feed counts.
  EXPECT_EQ(recent_error_lines("[error] a\n[Warn] b\nan error occurred\nERROR: c\n[WARN] last"),
            std::vector<std::string>{"[WARN] last"});
}

TEST(LogTail, TheNewestLogFileIsRead) {
  ScratchDir dir;
  write_file(dir / "morva-app-manager.log", "old\n");
  write_file(dir / "morva-app-manager.log.1", "newest\n");
  write_file(dir / "unrelated.log", "newer still\n");
  fs::create_directories(dir / "sub");
  set_age(dir / "morva-app-manager.log", 10);
  set_age(dir / "morva-app-manager.log.1", 20);
  // The newest file of all has a name that does not match, so a choice by time alone would pick it
  // wrongly.
  set_age(dir / "unrelated.log", 30);
  EXPECT_EQ(newest_log_file(dir.path()), dir / "morva-app-manager.log.1");

  // On equal times the greater path wins.
  set_age(dir / "morva-app-manager.log", 20);
  // The path ending in ".log.1" is the greater one because it continues the path ending in ".log".
  EXPECT_EQ(newest_log_file(dir.path()), dir / "morva-app-manager.log.1");

  // An existing folder without logs and a missing folder give the same empty result.
  EXPECT_EQ(newest_log_file(dir / "sub"), std::nullopt);
  EXPECT_EQ(newest_log_file(dir / "missing"), std::nullopt);
}

TEST(LogPruning, SevenFilesKeepTheFiveNewest) {
  ScratchDir dir;
  const std::vector<std::string> logs = {
      "morva-app-manager.log",   "morva-app-manager.log.1", "morva-app-manager.log.2", "morva-app-manager.log.3",
      "morva-app-manager.log.4", "morva-app-manager.log.5", "morva-app-manager.log.6",
  };
  for (size_t i = 0; i < logs.size(); ++i) {
    write_file(dir / logs[i], logs[i]);
    // Times run from 100 for index 0 down to 94 for index 6. Keeping five leaves indexes 0 to 4
    // and deletes ".5" and ".6".
    set_age(dir / logs[i], 100 - static_cast<int>(i));  // .6 is the oldest
  }
  // Never touched, however old.
  for (const char* other : {"morva-app-manager.txt", "other.log"}) {
    write_file(dir / other, other);
    set_age(dir / other, 0);
  }

  LogCapture log;
  // The expected names below hold five logs, so this test also ties kKeptLogFiles to 5.
  prune_old_logs(dir.path(), kKeptLogFiles);
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"morva-app-manager.log", "morva-app-manager.log.1", "morva-app-manager.log.2",
                                   "morva-app-manager.log.3", "morva-app-manager.log.4", "morva-app-manager.txt",
                                   "other.log"}));
  EXPECT_TRUE(log.contains("pruned old log file path=" + (dir / "morva-app-manager.log.6").string()));
  EXPECT_TRUE(log.contains("pruned old log file path=" + (dir / "morva-app-manager.log.5").string()));

  // Equal times: the greater path is the newer.
  prune_old_logs(dir.path(), 5);
  // Five logs were left, so the second pruning had nothing to delete. These two now share time
  // 500, ahead of the others at 98 to 96, and the tie decides which single file survives.
  for (const char* name : {"morva-app-manager.log", "morva-app-manager.log.1"}) set_age(dir / name, 500);
  prune_old_logs(dir.path(), 1);
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"morva-app-manager.log.1", "morva-app-manager.txt", "other.log"}));

  // A folder that cannot be listed is no error.
  prune_old_logs(dir / "missing", 5);
}

TEST(LogPruning, AFailedDeletionIsLoggedAndTheNextIsTried) {
  ScratchDir dir;
  // A non-empty folder with a log file's name cannot be deleted as a file.
  write_file(dir / "morva-app-manager.log.d" / "inner", "x");
  write_file(dir / "morva-app-manager.log.9", "x");
  write_file(dir / "morva-app-manager.log", "x");
  // Set after the inner file is written, since adding an entry to a folder renews the folder's own
  // modification time.
  set_age(dir / "morva-app-manager.log.d", 1);
  set_age(dir / "morva-app-manager.log.9", 2);
  set_age(dir / "morva-app-manager.log", 3);

  LogCapture log;
  prune_old_logs(dir.path(), 1);
  // The search stops at "error=" because the text after it comes from the system and may differ.
  EXPECT_TRUE(
      log.contains("failed to prune old log file path=" + (dir / "morva-app-manager.log.d").string() + " error="));
  // With one file to keep, both older entries are due. This one is gone even though the folder
  // could not be removed.
  EXPECT_FALSE(fs::exists(dir / "morva-app-manager.log.9"));
  EXPECT_TRUE(fs::exists(dir / "morva-app-manager.log"));
}

TEST(FileLogging, WritesTheLineLayoutAndKeepsTheShellLayersToWarnings) {
  ScratchDir dir;
  const fs::path logs = dir / "logs";
  // The folder does not exist yet, so starting the logger has to create it.
  ASSERT_TRUE(start_file_logging(logs));
  LOG_INFO("morva_app_manager_lib::app::test", "hello {}", 1);
  LOG_INFO(kWindowSystemLogTarget, "window chatter");
  // This target lies below the web view target, so the limit must reach submodules as well as the
  // exact name.
  LOG_DEBUG("morva_shell::web_view::ipc", "web view chatter");
  LOG_WARN(kWebViewLogTarget, "web view warning");
  LOG_ERROR(kWindowSystemLogTarget, "window error");
  // A target that merely begins with the same letters is not limited.
  LOG_INFO("morva_shell::windows", "other module");
  stop_file_logging();
  LOG_INFO("morva_app_manager_lib::app::test", "after stop");

  // Read only after the logger has stopped, so the file is complete and the message sent after the
  // stop can be shown to be absent.
  const std::string text = read_file(logs / "morva-app-manager.log");
  const std::string file = "tests/src/app/store/logging_test.cpp";
  // The search ends at the colon before the line number, so moving code in this test does not
  // break it.
  EXPECT_NE(text.find("[INFO] [morva_app_manager_lib::app::test] [" + file + ":"), std::string::npos) << text;
  EXPECT_NE(text.find("] hello 1\n"), std::string::npos);
  // Both suppressed messages contain this word, so one search covers the window and the web view
  // layer.
  EXPECT_EQ(text.find("chatter"), std::string::npos);
  EXPECT_NE(text.find("[WARN] [morva_shell::web_view] ["), std::string::npos);
  EXPECT_NE(text.find("[ERROR] [morva_shell::window] ["), std::string::npos);
  EXPECT_NE(text.find("other module"), std::string::npos);
  EXPECT_EQ(text.find("after stop"), std::string::npos);

  // Once the file logger is gone the shell layers log every level again.
  LogCapture capture;
  LOG_INFO(kWindowSystemLogTarget, "visible again");
  EXPECT_TRUE(capture.contains("visible again"));
}

TEST(FileLogging, AFullFileStartsOver) {
  ScratchDir dir;
  const fs::path logs = dir / "logs";
  // Nearly full already: the next lines cross the limit.
  write_file(logs / "morva-app-manager.log", std::string(kMaxLogFileBytes - 10, '#') + "\n");
  ASSERT_TRUE(start_file_logging(logs));
  // The file holds the limit less 9 bytes, so a message of 100 characters cannot fit in what is
  // left.
  LOG_WARN("morva_app_manager_lib::app::test", "{}", std::string(100, 'n'));
  stop_file_logging();

  const std::string text = read_file(logs / "morva-app-manager.log");
  EXPECT_LT(text.size(), 1000u);
  EXPECT_EQ(text.find('#'), std::string::npos);
  EXPECT_NE(text.find(std::string(100, 'n')), std::string::npos);
  // The old content is discarded, not renamed: no second file may appear beside the log.
  EXPECT_EQ(names_in(logs), std::set<std::string>{"morva-app-manager.log"});
}

TEST(FileLogging, AnUnusableFolderIsReported) {
  ScratchDir dir;
  // A plain file already has the folder's name, so the folder can be neither created nor used.
  write_file(dir / "logs", "a file, not a folder");
  auto started = start_file_logging(dir / "logs");
  EXPECT_FALSE(started);
}

}  // namespace
}  // namespace morva
