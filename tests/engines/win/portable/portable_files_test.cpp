/*
 * Tests the file and PowerShell helpers behind a portable install: retried renames and removals,
 * tree copying, finding the entry executable, measuring folders, and quoting and running scripts.
 * The retry tests feed scripted error codes or real files to the helpers and then compare the
 * result, the waits recorded by a FakeClock and the captured log lines. The file tests build small
 * trees in a scratch folder and look at the outcome on disk. The PowerShell tests register answers
 * under a script name, and the script's "# morva-script:" line selects one.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "engines/win/file_checks.hpp"
#include "engines/win/portable/portable.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/powershell_standin/standin.hpp"
#include "tests/support/scratch.hpp"

namespace morva_win_engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using morva::FakeClock;
using morva::json::Json;
using morva::testing::IsolatedHome;
using morva::testing::LogCapture;
using morva::testing::PowerShellStandin;
using morva::testing::ScratchDir;
using morva::testing::write_file;

// Keeps whole lines in logged order, so callers can count the matches or check the first and
// second retry separately.
std::vector<std::string> lines_with(const LogCapture& logs, const std::string& fragment) {
  std::vector<std::string> out;
  for (const auto& line : logs.lines())
    if (line.find(fragment) != std::string::npos) out.push_back(line);
  return out;
}

// An error of no system at all, such as a library of its own reports.
const std::error_category& custom_category() {
  struct Category : std::error_category {
    const char* name() const noexcept override { return "custom"; }
    std::string message(int) const override { return "custom failure"; }
  };
  // An error_code keeps only a pointer to its category, and categories compare by address. One
  // static object therefore keeps the codes valid and equal to each other.
  static Category category;
  return category;
}

// ---- the retry schedule -----------------------------------------------------------------

TEST(RetryFilesystemOperation, WaitsOutTransientLocksOnTheSchedule) {
  // Both codes carry plain errno values, 16 and 2 on Linux, which is where the Some(16) and
  // Some(2) in the log lines come from.
  const auto busy = std::make_error_code(std::errc::device_or_resource_busy);
  const auto missing = std::make_error_code(std::errc::no_such_file_or_directory);
  struct Case {
    std::string name;
    std::vector<std::error_code> failures;  // one per attempt before success; all of them when `gives_up`
    bool gives_up;
    std::vector<std::chrono::milliseconds> sleeps;
    size_t retry_lines;
    std::string final_line;
  };
  // Eight waits allow nine attempts, 10.65 seconds in all for a lock that never clears. Two
  // failures followed by success make three attempts and use only the first two waits. Errors
  // other than a lock end the operation at the first attempt, and a code from a foreign category
  // is logged as None although its value is 7.
  const Case cases[] = {
      {"two locks then success",
       {busy, busy},
       false,
       {50ms, 100ms},
       2,
       "portable filesystem operation succeeded after retry operation=test attempts=3 source="},
      {"locked for good",
       std::vector<std::error_code>(9, busy),
       true,
       {50ms, 100ms, 200ms, 400ms, 800ms, 1600ms, 2500ms, 5000ms},
       8,
       "operation=test attempts=9 retryable=true raw_os_error=Some(16)"},
      {"missing source", {missing}, true, {}, 0, "operation=test attempts=1 retryable=false raw_os_error=Some(2)"},
      {"no system code",
       {std::error_code(7, custom_category())},
       true,
       {},
       0,
       "attempts=1 retryable=false raw_os_error=None"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    LogCapture logs;
    FakeClock clock;
    size_t attempt = 0;
    // Once the scripted failures run out, the operation returns an empty error_code, which means
    // success. A case that gives up has to stop before asking for one attempt more than it lists.
    const auto result = retry_filesystem_operation(
        "test", dir / "from", dir / "to",
        [&] { return attempt < c.failures.size() ? c.failures[attempt++] : std::error_code(); }, clock);
    EXPECT_EQ(result.has_value(), !c.gives_up) << c.name;
    // The caller gets the error of the last attempt unchanged; the guard is needed because a
    // successful result has no error to read.
    if (c.gives_up) {
      EXPECT_EQ(result.error(), c.failures.back()) << c.name;
    }
    // Compares the exact list, so a wait after the final failure or a changed order would show up.
    // Each wait also has its own "temporarily blocked" line, hence the equal counts.
    EXPECT_EQ(clock.sleeps(), c.sleeps) << c.name;
    EXPECT_EQ(lines_with(logs, "temporarily blocked").size(), c.retry_lines) << c.name;
    EXPECT_EQ(lines_with(logs, c.final_line).size(), 1u) << c.name;
  }
}

TEST(RetryFilesystemOperation, RetryLinesTellTheAttemptTheDelayAndBothSides) {
  ScratchDir dir;
  write_file(dir / "from", "x");
  LogCapture logs;
  FakeClock clock;
  int attempt = 0;
  // The operation only returns codes and moves nothing. That is why the line must report the
  // source as existing and the destination as absent.
  ASSERT_TRUE(retry_filesystem_operation(
      "probe install parent directory rename", dir / "from", dir / "to",
      [&] { return attempt++ < 2 ? std::make_error_code(std::errc::device_or_resource_busy) : std::error_code(); },
      clock));
  const auto blocked = lines_with(logs, "temporarily blocked");
  ASSERT_EQ(blocked.size(), 2u);
  EXPECT_NE(blocked[0].find("[WARN] [morva_win_engine::portable]"), std::string::npos);
  // Attempts count from 1, and the delay is the wait that follows this attempt: 50 ms after the
  // first, 100 ms after the second.
  EXPECT_NE(blocked[0].find(fmt::format(
                "operation=probe install parent directory rename attempt=1 raw_os_error=Some(16) source_exists=true "
                "destination_exists=false source={} destination={} error=Device or resource busy (os error 16); "
                "retrying_in_ms=50",
                (dir / "from").string(), (dir / "to").string())),
            std::string::npos)
      << blocked[0];
  EXPECT_NE(blocked[1].find("attempt=2 "), std::string::npos);
  EXPECT_NE(blocked[1].find("retrying_in_ms=100"), std::string::npos);
  EXPECT_EQ(lines_with(logs, "[INFO] [morva_win_engine::portable]").size(), 1u);
}

TEST(RenameWithRetry, RealMovesAndRemovals) {
  ScratchDir dir;
  LogCapture logs;
  FakeClock clock;
  write_file(dir / "a" / "file", "x");

  ASSERT_TRUE(rename_with_retry("move", dir / "a", dir / "b", clock));
  EXPECT_TRUE(fs::exists(dir / "b" / "file"));
  // A success at the first attempt stays silent; the success line is only for operations that had
  // to be retried.
  EXPECT_TRUE(logs.lines().empty());

  const auto missing = rename_with_retry("move", dir / "nothing", dir / "c", clock);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().value(), ENOENT);
  // A missing source is final, so the call fails at once instead of going through the schedule.
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_EQ(lines_with(logs, "operation=move attempts=1 retryable=false raw_os_error=Some(2)").size(), 1u);

  ASSERT_TRUE(remove_dir_all_with_retry("clean", dir / "b", clock));
  EXPECT_FALSE(fs::exists(dir / "b"));
  // Unlike std::filesystem::remove_all, which reports no error for a path that is not there, this
  // helper fails with error 2. Callers that can meet an absent folder have to allow for that.
  ASSERT_FALSE(remove_dir_all_with_retry("clean", dir / "b", clock));
  EXPECT_EQ(lines_with(logs,
                       "operation=clean attempts=1 retryable=false raw_os_error=Some(2) source_exists=false "
                       "destination_exists=false source=" +
                           (dir / "b").string() + " destination=none")
                .size(),
            1u);
}

TEST(PortableIoError, PutsTheContextBeforeTheSystemText) {
  // The context goes between the prefix for the error kind and the system's text, so the message
  // says which step failed.
  const auto error = portable_io_error("copy file", std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(error.kind, EngineError::Kind::Io);
  EXPECT_EQ(error.to_string(), "io error: copy file: No such file or directory (os error 2)");
}

// ---- copying, the entry executable, sizes --------------------------------------------------

TEST(CopyDirRecursive, CopiesTheTreeWithoutLinks) {
  ScratchDir dir;
  const fs::path from = dir / "from";
  write_file(from / "top.txt", "top");
  write_file(from / "sub" / "deep" / "inner.txt", "inner");
  write_file(dir / "elsewhere" / "secret.txt", "secret");
  // Both links point outside the source tree. Following them would bring elsewhere/secret.txt into
  // the copy.
  fs::create_directory_symlink(dir / "elsewhere", from / "linked-dir");
  fs::create_symlink(dir / "elsewhere" / "secret.txt", from / "linked-file");
  // The destination already exists and holds an older file, which the copy must replace rather
  // than fail on.
  write_file(dir / "to" / "top.txt", "old");

  ASSERT_TRUE(copy_dir_recursive(from, dir / "to"));
  EXPECT_EQ(morva::testing::read_file(dir / "to" / "top.txt"), "top");
  EXPECT_EQ(morva::testing::read_file(dir / "to" / "sub" / "deep" / "inner.txt"), "inner");
  // symlink_status looks at the link itself, so the check would also notice a link that was copied
  // as a link, even a dangling one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "to" / "linked-dir")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "to" / "linked-file")));

  const auto missing = copy_dir_recursive(dir / "nothing", dir / "to2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "io error: read dir: No such file or directory (os error 2)");
}

TEST(ReadExtractedAppxManifest, FindsTheEntryExecutableDirectlyInTheFolder) {
  const std::string identity = testing::morva_identity();
  struct Case {
    std::string name;
    std::optional<std::string> manifest;
    std::vector<std::string> files;
    std::optional<std::string> expected;
  };
  // Only the last component of the declared path counts, with either slash: app\Morva.exe is
  // looked for as Morva.exe directly in the folder. A declared name that is missing or unusable,
  // such as "..", ends the search. The fixed names are tried only when the manifest is absent,
  // unreadable as UTF-8 or names no executable, and a folder by such a name does not qualify.
  const Case cases[] = {
      {"declared with a backslash",
       testing::manifest_with_executable(identity, "app\\Morva.exe"),
       {"Morva.exe"},
       "Morva.exe"},
      {"declared with a slash",
       testing::manifest_with_executable(identity, "app/Morva.exe"),
       {"Morva.exe"},
       "Morva.exe"},
      {"declared but missing: no fallback",
       testing::manifest_with_executable(identity, "app\\Morva.exe"),
       {"Dorvane.exe"},
       std::nullopt},
      {"declared as a parent", testing::manifest_with_executable(identity, "x\\.."), {"Morva.exe"}, std::nullopt},
      {"no manifest: Dorvane first", std::nullopt, {"Morva.exe", "Dorvane.exe"}, "Dorvane.exe"},
      {"no manifest: Morva", std::nullopt, {"Morva.exe"}, "Morva.exe"},
      {"manifest without executable", testing::appx_manifest(identity), {"Morva.exe"}, "Morva.exe"},
      {"manifest not UTF-8", std::string("<Package>\xff\xfe</Package>"), {"Morva.exe"}, "Morva.exe"},
      {"only in a subfolder", std::nullopt, {"sub/Morva.exe"}, std::nullopt},
      {"a folder by that name", std::nullopt, {"Morva.exe/inner"}, std::nullopt},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    if (c.manifest) write_file(dir / "AppxManifest.xml", *c.manifest);
    for (const auto& f : c.files) write_file(dir / f, "exe");
    const auto found = read_extracted_appx_manifest(dir.path());
    if (c.expected)
      EXPECT_EQ(found, dir / *c.expected) << c.name;
    else
      EXPECT_EQ(found, std::nullopt) << c.name;
  }
}

TEST(DirectorySizeKib, CountsFilesAndLinksWithoutFollowingThem) {
  ScratchDir dir;
  // 1023 bytes round down to 0 KiB.
  write_file(dir / "a" / "one", std::string(1023, 'x'));
  EXPECT_EQ(directory_size_kib(dir / "a"), 0u);
  // Bytes are summed before dividing: 2046 / 1024 gives 1, whereas rounding each file by itself
  // would give 0. The folders in between add nothing.
  write_file(dir / "a" / "deep" / "er" / "two", std::string(1023, 'x'));
  EXPECT_EQ(directory_size_kib(dir / "a"), 1u);
  // A link to a large file adds only the link's own size.
  write_file(dir / "big", std::string(64 * 1024, 'x'));
  fs::create_symlink(dir / "big", dir / "a" / "link");
  // Points back at the parent of the measured folder, so a walk that followed it would come round
  // to the same files again and count the large one too.
  fs::create_directory_symlink(dir.path(), dir / "a" / "loop");
  // A symbolic link's own size is the length of the path it stores, here the two target paths.
  const uint64_t link_bytes = (dir / "big").string().size() + dir.path().string().size();
  EXPECT_EQ(directory_size_kib(dir / "a"), (2 * 1023 + link_bytes) / 1024);
  // A folder that does not exist counts as 0; the caller cannot tell it from one holding less than
  // 1 KiB.
  EXPECT_EQ(directory_size_kib(dir / "missing"), 0u);
}

// ---- PowerShell --------------------------------------------------------------------------

TEST(EscapePsSingleQuoted, DoublesEachSingleQuoteCharacterOnly) {
  struct Case {
    std::string in, out;
  };
  // PowerShell takes the curly quotes U+2018 to U+201B for single quotes too, so each could end
  // the string. Every one is doubled with itself, not with a plain quote. Dollar signs, double
  // quotes and backticks stay as they are, since they mean nothing special between single quotes.
  const Case cases[] = {
      {"", ""},
      {"C:\\Apps\\It's\\Morva", "C:\\Apps\\It''s\\Morva"},
      {"C:\\Apps\\It\u2019s", "C:\\Apps\\It\u2019\u2019s"},
      {"\u2018\u201A\u201B", "\u2018\u2018\u201A\u201A\u201B\u201B"},
      {"$env:APPDATA \"x\" `n", "$env:APPDATA \"x\" `n"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_ps_single_quoted(c.in), c.out) << c.in;
}

class PortablePowerShell : public ::testing::Test {
 protected:
  IsolatedHome home;
  // Must stay declared after home, because its initializer uses home.root() and members are built
  // in order of declaration.
  PowerShellStandin standin{home.root() / "powershell"};
};

TEST_F(PortablePowerShell, ReturnsTheTrimmedOutputOrTheFailure) {
  standin.answer("word", Json{{"stdout", "\n\nremoved\n\n"}});
  // A non-zero exit code turns the call into an error that carries the trimmed stderr text.
  standin.answer("fails", Json{{"stderr", "\n  Remove-Item : access denied \n"}, {"exitCode", 1}});
  const auto word = run_portable_powershell("\n# morva-script: word\n'removed'");
  ASSERT_TRUE(word) << word.error().to_string();
  EXPECT_EQ(*word, "removed");
  const auto fails = run_portable_powershell("\n# morva-script: fails\nthrow");
  ASSERT_FALSE(fails);
  EXPECT_EQ(fails.error().to_string(), "install error: powershell failed: Remove-Item : access denied");
  // The script arrives whole, as the one -Command argument.
  const auto received = standin.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command",
                                                        "\n# morva-script: word\n'removed'"}));

  // Without this variable the fake PowerShell is no longer found, which shows how a failed start
  // is worded.
  home.env().unset("MORVA_POWERSHELL");
  const auto missing = run_portable_powershell("\n# morva-script: word\n");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "install error: powershell: spawn failed: No such file or directory (os error 2)");
}

TEST_F(PortablePowerShell, GivesUpAfter180Seconds) {
  // Ten minutes, well past the limit of 180 seconds, so the deadline has to end the run.
  standin.answer("slow", Json{{"sleepMs", 600000}});
  FakeClock clock({.pass_step = 10s});
  const auto slow = run_portable_powershell("\n# morva-script: slow\n", clock);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().to_string(), "install error: powershell: process exceeded total deadline");
  // At 10 seconds a pass, 18 passes make up the 180 seconds. A lower count would mean the run was
  // given up too early.
  EXPECT_GE(clock.passes(), 18);
}

}  // namespace
}  // namespace morva_win_engine
