/*
 * Exercises native theme transactions, which change config.toml under a lock with a journal,
 * against real files and processes. A begin takes the lock, copies the config as the preimage and
 * writes a journal in phase prepared. The caller then stages the new text, replaces the config,
 * and ends with commit_theme_tx or rollback_native_theme_tx, which take the transaction by move
 * and release the lock. A folder that stays behind unfinished is found by
 * scan_unfinished_transactions and makes the next begin refuse. The tests share no files, as each
 * Fixture has its own home, and they judge results mostly by what is on disk.
 */
#include "src/app/theme/native_tx.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engines/common/sha256.hpp"
#include "engines/theme/native/commit.hpp"
#include "engines/theme/native/plan.hpp"
#include "src/app/theme/theme_service.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/native_configs.hpp"
#include "tests/support/oplock_holder/holder_process.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using morva_engine::sha256_hex;
using morva_theme_engine::NativeText;
using testing::HolderProcess;
using testing::IsolatedHome;
using testing::LogCapture;
using testing::read_file;
using testing::write_file;

// to_string() puts "native theme: " before the error's text, so this is compared with to_string().
// Checks on error().text leave the prefix out.
const std::string kHeld = "native theme: " + std::string(kTxLockHeld);

// The order of the members matters: home comes before the paths that are resolved under it, and
// store before the service built on it.
struct Fixture {
  IsolatedHome home;
  ThemeStoreService store;
  ThemeService service{store};
  fs::path root = *native_theme_tx_dir();
  NativeThemePaths paths = *native_theme_paths();

  // The config is written as raw bytes, so a test may pass text that is not UTF-8.
  explicit Fixture(std::string_view config = testing::kUserConfig) {
    write_file(paths.config_path, std::string(config));
  }

  // These values reappear in the journal: the first test finds theme_id as "dusk" and the unset
  // previous theme as null.
  BeginTxArgs args(std::string operation = "apply") const {
    return {.tx_root = root,
            .config_path = paths.config_path,
            .operation = std::move(operation),
            .theme_id = "dusk",
            .previous_active_theme = std::nullopt,
            .was_morva_running = false};
  }
  Expected<NativeThemeTx, ThemeEngineError> begin() { return service.begin_theme_transaction(args()); }

  // The transaction folders in the root.
  std::vector<fs::path> folders() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code overload turns a root that does not exist yet into an empty list instead of
    // an exception. The lock file lies in the same root and is skipped because it is no directory.
    // The order of the entries is unspecified, so callers sort before comparing several.
    for (const auto& entry : fs::directory_iterator(root, ec))
      if (entry.is_directory()) out.push_back(entry.path());
    return out;
  }
  // A transaction folder made by hand.
  fs::path folder(const std::string& name, std::optional<std::string> journal) const {
    const fs::path dir = root / name;
    fs::create_directories(dir);
    // The bytes must stay equal to those journal_text() hashes, or the journal would not match its
    // preimage.
    write_file(dir / "config.preimage.toml", "model = 1\n");
    if (journal) write_file(dir / "journal.json", *journal);
    return dir;
  }
};

// A journal that does not parse is recorded as a failure, and a default one is returned so that
// the calling test can go on.
Journal journal_on_disk(const fs::path& dir) {
  auto journal = parse_theme_journal(read_file(dir / "journal.json"));
  EXPECT_TRUE(journal) << journal.error();
  return journal.value_or(Journal{});
}

std::string journal_text(std::string_view phase, std::string_view id = "1-2-3") {
  Journal journal;
  journal.tx_id = id;
  journal.operation = "apply";
  // The parse result is dereferenced unchecked, so phase must be a text the table knows, such as
  // "rolled_back".
  journal.phase = *morva_theme_engine::kTxPhaseTexts.parse(phase);
  journal.started_at = "unix:1";
  journal.preimage_sha256 = sha256_hex("model = 1\n");
  return serialize_theme_journal(journal);
}

// The config's identity, to tell a file left alone from one written anew.
ino_t inode_of(const fs::path& path) {
  struct stat st {};
  // A failed stat gives 0, so a file missing both before and after would count as unchanged.
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(NativeThemeTx, BeginCopiesThePreimageBytesAndWritesAFreshJournal) {
  // The two stray bytes prove that the preimage is a byte copy: any decoding and encoding on the
  // way would alter them or fail.
  const std::string bytes = std::string(testing::kUserConfig) + "# \xff\xfe not UTF-8\n";
  Fixture f(bytes);
  auto tx = f.begin();
  ASSERT_TRUE(tx) << tx.error().to_string();
  EXPECT_EQ(tx->dir().parent_path(), f.root);
  // The folder's name and the journal's id are tied together, and the id starts with the process
  // id followed by a dash.
  EXPECT_EQ(tx->dir().filename().string(), "tx-" + tx->journal().tx_id);
  EXPECT_TRUE(tx->journal().tx_id.starts_with(std::to_string(::getpid()) + "-"));
  EXPECT_EQ(read_file(tx->preimage_path()), bytes);
  // The lock holds the bare process id without a newline. A later begin reads it to find out
  // whether the holder still runs.
  EXPECT_EQ(read_file(f.root / "lock"), std::to_string(::getpid()));

  const std::string written = read_file(tx->journal_path());
  const Journal journal = journal_on_disk(tx->dir());
  EXPECT_EQ(journal, tx->journal());
  EXPECT_EQ(journal.format_version, 1u);
  EXPECT_EQ(journal.phase, TxPhase::Prepared);
  EXPECT_TRUE(journal.started_at.starts_with("unix:"));
  EXPECT_EQ(journal.preimage_sha256, sha256_hex(bytes));
  // This pins the journal's exact form: the order of the fields, the two-space indent, unset
  // values written as null, and no newline at the end.
  EXPECT_EQ(written, "{\n  \"formatVersion\": 1,\n  \"txId\": \"" + journal.tx_id +
                         "\",\n  \"operation\": \"apply\",\n  \"themeId\": \"dusk\",\n  \"phase\": \"prepared\",\n"
                         "  \"startedAt\": \"" +
                         journal.started_at +
                         "\",\n  \"wasMorvaRunning\": false,\n  \"previousActiveTheme\": null,\n"
                         "  \"preimageSha256\": \"" +
                         journal.preimage_sha256 + "\",\n  \"stagedSha256\": null,\n  \"lastError\": null\n}");

  // A commit is accepted straight from phase prepared and takes the folder away together with the
  // lock.
  ASSERT_TRUE(commit_theme_tx(std::move(*tx)));
  EXPECT_TRUE(f.folders().empty());
  EXPECT_FALSE(fs::exists(f.root / "lock"));
}

// One native change as every caller makes it: read, plan, apply, stage,
// replace, read back, check, advance, commit.
Expected<std::string, ThemeEngineError> change_natively(Fixture& f, const morva_theme_engine::NativePlan& plan) {
  // TRY returns the error to the caller at the first step that fails, so no later step runs on a
  // half-made change.
  NativeThemeTx tx = TRY(f.begin());
  // The config is read after begin, so the text the plan is applied to is read while the lock is
  // held.
  const NativeText before(read_file(f.paths.config_path));
  const NativeText staged = TRY(morva_theme_engine::apply_native_plan(before, plan));
  // Staging has to come before the replace. A rollback recognises its own write by comparing the
  // config with the staged copy; without one, the new text would look like someone else's edit and
  // would be kept.
  TRY(stage_config(tx, staged.text()));
  TRY(replace_config_file(f.paths.config_path, staged.text()));
  // The check takes a fresh read of the disk rather than the text in memory, so it proves what was
  // really written.
  TRY(morva_theme_engine::verify_native_commit(before, staged, read_file(f.paths.config_path)));
  TRY(set_tx_phase(tx, TxPhase::ConfigCommitted));
  TRY(commit_theme_tx(std::move(tx)));
  return read_file(f.paths.config_path);
}

TEST(NativeThemeTx, AThemeAndASnapshotAreWrittenAndProvenInsideATransaction) {
  // The inputs vary what an edit of the text could break: line endings, tabs, non-ASCII text, and
  // a light theme that exists only through its semanticColors subtable.
  const std::string fixtures[] = {
      std::string(testing::kUserConfig),
      testing::crlf(testing::kUserConfig),
      "\t# tabs and 中文 only\n\tmodel = \"模型\"\n[desktop.appearanceLightChromeTheme.semanticColors]\nskill = "
      "\"#000000\"\n",
      "",
  };
  const auto theme = morva_theme_engine::native_plan_from_theme(testing::sample_section());
  // The snapshot sets appearanceTheme and nothing else. Applying it must therefore also remove the
  // sections the theme has just added.
  const auto snapshot = morva_theme_engine::native_plan_from_snapshot(
      *json::from_json<morva_theme_engine::NativeSettingsSnapshot>(json::Json{{"appearanceTheme", "dark"}}));
  for (const std::string& fixture : fixtures) {
    SCOPED_TRACE(fixture);
    Fixture f(fixture);
    const auto themed = change_natively(f, theme);
    ASSERT_TRUE(themed) << themed.error().to_string();
    const auto themed_doc = testing::parsed_toml(*themed);
    ASSERT_TRUE(themed_doc) << *themed;
    EXPECT_EQ((*themed_doc)["desktop"]["appearanceDarkChromeTheme"]["fonts"]["code"].value<std::string>(), "Fira Code");
    // This second transaction runs on the same Fixture, so it can begin only if the first one gave
    // back its lock and left no unfinished folder.
    const auto restored = change_natively(f, snapshot);
    ASSERT_TRUE(restored) << restored.error().to_string();
    const auto doc = testing::parsed_toml(*restored);
    ASSERT_TRUE(doc) << *restored;
    EXPECT_EQ((*doc)["appearanceTheme"].value<std::string>(), "dark");
    EXPECT_FALSE((*doc)["desktop"]["appearanceDarkChromeTheme"]);
    EXPECT_TRUE(f.folders().empty());
    EXPECT_FALSE(fs::exists(f.root / "lock"));
  }
}

TEST(NativeThemeTx, TwoProcessesRacingBeginLetOneIn) {
  Fixture f;
  // Both helpers are up and waiting for a line before either gets its "go", which brings their
  // begins close together.
  HolderProcess a({"begin", f.root.string(), f.paths.config_path.string()}, testing::built::theme_tx_holder);
  HolderProcess b({"begin", f.root.string(), f.paths.config_path.string()}, testing::built::theme_tx_holder);
  ASSERT_TRUE(a.started() && b.started());
  a.write_line("go");
  b.write_line("go");
  const std::string first = a.read_line();
  const std::string second = b.read_line();
  // Either process may win, so the checks below pick winner and loser by this flag instead of
  // fixing an order.
  const bool a_won = first.starts_with("held ");
  EXPECT_NE(a_won, second.starts_with("held ")) << first << " / " << second;
  EXPECT_EQ(a_won ? second : first, "refused " + kHeld);
  // This process is refused by the live holder too.
  const auto mine = f.begin();
  ASSERT_FALSE(mine);
  EXPECT_EQ(mine.error().to_string(), kHeld);
  // The winner keeps its transaction until its input closes, which is why this process had to try
  // its own begin before this point.
  a.close_stdin();
  b.close_stdin();
  const int a_status = a.wait();
  const int b_status = b.wait();
  // The helper exits with 3 when its begin was refused and with 0 when it held the transaction.
  EXPECT_EQ(a_won ? b_status : a_status, 3);
  EXPECT_EQ(a_won ? a_status : b_status, 0);
  // The winner's transaction is left open in phase prepared: begin now
  // names it.
  const auto after = f.begin();
  ASSERT_FALSE(after);
  // The refusal is no longer kHeld: with the holder gone, begin gets as far as the unfinished
  // folder. The message names the phase as Prepared, while the journal file spells it "prepared".
  EXPECT_NE(after.error().text.find("phase=Prepared"), std::string::npos) << after.error().text;
}

TEST(NativeThemeTx, AStaleLockIsReplacedAndALiveOneRefuses) {
  // A process that has exited, its id free.
  const pid_t gone = ::fork();
  // The child leaves through _exit so that it runs none of the test program's exit handlers. The
  // waitpid below then reaps it; until that happens its id would still belong to an existing
  // process.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const auto minutes_ago = [](int minutes) { return fs::file_time_type::clock::now() - std::chrono::minutes(minutes); };
  struct Case {
    std::string name;
    std::string content;
    // The time to set on the lock file; without a value it keeps the time of the write.
    std::optional<fs::file_time_type> written;
    bool replaced;
  };
  // A process id in the lock is judged by whether that process runs. Content that is no number is
  // judged by the file's age: after 10 minutes it still holds, after 120 it is replaced.
  // 4294967296 is 2^32, one more than 32 bits can hold, and at 10 minutes it refuses as well. This
  // process's own id does not hold the lock by itself, because no transaction is open here.
  const Case cases[] = {
      {"a process that no longer runs", std::to_string(gone), std::nullopt, true},
      {"this process, whose slot is free", " +" + std::to_string(::getpid()) + "\n", std::nullopt, true},
      {"a running process", std::to_string(::getppid()), std::nullopt, false},
      {"no number, written ten minutes ago", "abc", minutes_ago(10), false},
      {"no number, written two hours ago", "abc", minutes_ago(120), true},
      {"empty, written now", "", std::nullopt, false},
      {"empty, written two hours ago", "", minutes_ago(120), true},
      {"beyond 32 bits", "4294967296", minutes_ago(10), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    fs::create_directories(f.root);
    write_file(f.root / "lock", c.content);
    // The time is set after the write, which would otherwise reset it to now.
    if (c.written) fs::last_write_time(f.root / "lock", *c.written);
    // A transaction that begins here is neither committed nor rolled back. It is declared after f,
    // so it is destroyed before the home it lies in.
    auto tx = f.begin();
    if (c.replaced) {
      ASSERT_TRUE(tx) << tx.error().to_string();
      EXPECT_EQ(read_file(f.root / "lock"), std::to_string(::getpid()));
    } else {
      ASSERT_FALSE(tx);
      EXPECT_EQ(tx.error().to_string(), kHeld);
      // A refused begin must leave the holder's lock as it was and create no folder of its own.
      EXPECT_EQ(read_file(f.root / "lock"), c.content);
      EXPECT_TRUE(f.folders().empty());
    }
  }
}

TEST(NativeThemeTx, ASecondBeginOfThisProcessIsRefusedWithoutTouchingTheFirst) {
  Fixture f;
  auto first = f.begin();
  ASSERT_TRUE(first) << first.error().to_string();
  // The lock carries this process's id, which the test above shows to be replaceable while the
  // slot is free. Here the slot is taken, and that is what makes begin refuse.
  const auto second = f.begin();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), kHeld);
  EXPECT_TRUE(fs::exists(f.root / "lock"));
  EXPECT_TRUE(fs::exists(first->preimage_path()));
  // A scan for the status meanwhile keeps what the transaction holds.
  fs::remove(first->journal_path());
  ASSERT_TRUE(scan_unfinished_transactions(f.root));
  EXPECT_TRUE(fs::exists(first->preimage_path()));
  // The update succeeds although the journal file is gone, so it does not depend on reading the
  // old one.
  ASSERT_TRUE(update_journal_phase(*first));
  ASSERT_TRUE(commit_theme_tx(std::move(*first)));
  // A begin needs both the slot in this process and the lock file, so one success proves that both
  // were released.
  EXPECT_TRUE(f.begin()) << "the slot and the lock were not released";
}

TEST(NativeThemeTx, ABeginThatCannotReadTheConfigLeavesAnEmptyFolderForTheNextBegin) {
  Fixture f;
  // Begin creates its folder before it reads the config, so a missing config makes it fail between
  // the two steps.
  fs::remove(f.paths.config_path);
  const auto failed = f.begin();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text.starts_with("read preimage: ")) << failed.error().text;
  ASSERT_EQ(f.folders().size(), 1u);
  EXPECT_TRUE(fs::is_empty(f.folders().front()));
  // The failed begin gives the lock back itself; otherwise the next one would be refused.
  EXPECT_FALSE(fs::exists(f.root / "lock"));
  write_file(f.paths.config_path, "model = 1\n");
  auto next = f.begin();
  ASSERT_TRUE(next) << next.error().to_string();
  // Just the new folder is left: begin cleared the empty one because it holds no journal.
  EXPECT_EQ(f.folders(), std::vector<fs::path>{next->dir()});
}

TEST(NativeThemeTx, TheScanSortsFinishedJournalLessAndUnfinishedFolders) {
  // The start of begin's message when a single unfinished transaction stands in the way.
  const std::string unfinished = "存在未完结的主题事务（";
  // The expected errors are compared as prefixes. The name lists must be sorted, and
  // left_after_begin leaves out the folder that a successful begin adds.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::optional<std::string>>> folders;  // name, journal
    std::optional<std::string> status_scan;                                   // the status scan's error, or none
    std::vector<std::string> left_after_status;
    std::optional<std::string> begin;  // begin's error, or none
    std::vector<std::string> left_after_begin;
  };
  // One unfinished transaction is no error for the status scan, yet it stops a begin; two are an
  // error for both. "other" and "tx" lack the "tx-" prefix, so they survive although they have no
  // journal. A journal that cannot be parsed blocks as well, and its folder is kept because the
  // preimage in it may still be needed.
  const Case cases[] = {
      {"finished folders go at every scan",
       {{"tx-a", journal_text("committed")}, {"tx-b", journal_text("rolled_back")}},
       std::nullopt,
       {},
       std::nullopt,
       {}},
      {"a folder without a journal goes only at begin",
       {{"tx-c", std::nullopt}},
       std::nullopt,
       {"tx-c"},
       std::nullopt,
       {}},
      {"other names are never touched",
       {{"other", std::nullopt}, {"tx", std::nullopt}},
       std::nullopt,
       {"other", "tx"},
       std::nullopt,
       {"other", "tx"}},
      {"a journal by hand in a phase nothing writes blocks begin",
       {{"tx-d", journal_text("selection_persisted", "9")}},
       std::nullopt,
       {"tx-d"},
       unfinished,
       {"tx-d"}},
      {"two unfinished transactions are for a person",
       {{"tx-e", journal_text("prepared")}, {"tx-f", journal_text("recovery_required")}},
       "发现 2 个未完结主题事务，需要人工处理",
       {"tx-e", "tx-f"},
       "发现 2 个未完结主题事务，需要人工处理",
       {"tx-e", "tx-f"}},
      {"a journal that is no JSON stays with its preimage",
       {{"tx-g", "{"}},
       "journal parse ",
       {"tx-g"},
       "journal parse ",
       {"tx-g"}},
      {"a journal that is not UTF-8 stays with its preimage",
       {{"tx-h", "{\"txId\": \"\xff\"}"}},
       "journal parse ",
       {"tx-h"},
       "journal parse ",
       {"tx-h"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (const auto& [name, journal] : c.folders) f.folder(name, journal);
    const auto left = [&] {
      std::vector<std::string> names;
      for (const fs::path& dir : f.folders()) names.push_back(dir.filename().string());
      // Sorting is needed because a directory lists its entries in no fixed order.
      std::sort(names.begin(), names.end());
      return names;
    };
    const auto status = scan_unfinished_transactions(f.root);
    if (c.status_scan) {
      ASSERT_FALSE(status);
      EXPECT_TRUE(status.error().text.starts_with(*c.status_scan)) << status.error().text;
    } else {
      ASSERT_TRUE(status) << status.error().to_string();
    }
    EXPECT_EQ(left(), c.left_after_status);
    // Begin runs on what the status scan has left, so left_after_begin shows the effect of both in
    // turn.
    auto tx = f.begin();
    if (c.begin) {
      ASSERT_FALSE(tx);
      EXPECT_TRUE(tx.error().text.starts_with(*c.begin)) << tx.error().text;
      // The refusal must give the lock back, or the transaction in the way would be hidden behind
      // a held lock.
      EXPECT_FALSE(fs::exists(f.root / "lock"));
    } else {
      ASSERT_TRUE(tx) << tx.error().to_string();
      std::vector<std::string> expected = c.left_after_begin;
      // The new transaction's folder has a name that is known only now, so it is added to the
      // expected list here.
      expected.push_back(tx->dir().filename().string());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(left(), expected);
    }
  }
}

TEST(NativeThemeTx, TheScanReportsWhatItFound) {
  Fixture f;
  const fs::path dir = f.folder("tx-9", journal_text("config_committed", "9"));
  auto found = scan_unfinished_transactions(f.root);
  // The outer check is for the scan's success, the inner one for a transaction being found, as an
  // empty result is a success too.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->dir, dir);
  EXPECT_EQ((*found)->journal.tx_id, "9");
  EXPECT_EQ((*found)->preimage_path, dir / "config.preimage.toml");
  EXPECT_EQ((*found)->staged_path, std::nullopt);
  // A directory under the staged copy's name does not count: staged_path is set for the regular
  // file written below, not for this.
  fs::create_directories(dir / "config.staged.toml");
  EXPECT_EQ((*scan_unfinished_transactions(f.root))->staged_path, std::nullopt);
  fs::remove(dir / "config.staged.toml");
  write_file(dir / "config.staged.toml", "x");
  EXPECT_EQ((*scan_unfinished_transactions(f.root))->staged_path, dir / "config.staged.toml");

  const auto refused = f.begin();
  ASSERT_FALSE(refused);
  // The message gives a person the folder, the phase and the id, so the whole text is pinned.
  EXPECT_EQ(refused.error().text,
            "存在未完结的主题事务（" + dir.string() + "，phase=ConfigCommitted）——需要先恢复，txId=9");

  // The entry comes from the first scan, before the staged copy existed, and can still be marked.
  // The phase and the message must both reach the journal on disk.
  ASSERT_TRUE(mark_entry_recovery_required(**found, "磁盘配置与 preimage/staged 均不匹配"));
  const Journal marked = journal_on_disk(dir);
  EXPECT_EQ(marked.phase, TxPhase::RecoveryRequired);
  EXPECT_EQ(marked.last_error, "磁盘配置与 preimage/staged 均不匹配");
}

TEST(NativeThemeTx, RollbackDecidesByWhatTheConfigHoldsNow) {
  // The cause of the rollback. When the rollback fails too, its own error is appended after "; ",
  // so last_error tells both.
  const std::string reason = "update engine error: native theme: 提交校验失败：非受管内容发生了变化";
  enum class Disk { Preimage, Staged, EditedSince, PreimageDeleted, PreimageEdited, WriteFails };
  struct Case {
    std::string name;
    Disk disk;
    std::optional<std::string> last_error;  // none: rolled back, folder gone
    bool config_written;
  };
  // The config on disk decides. If it equals the preimage there is nothing to do, and if it equals
  // the staged copy the preimage goes back. If it equals neither, someone else has saved it and
  // their text is kept. A preimage that is missing or fails its check is never written to the
  // config. Each failure leaves the folder in place, in phase recovery_required.
  const Case cases[] = {
      {"the config still holds the preimage: nothing is written", Disk::Preimage, std::nullopt, false},
      {"the config holds the staged copy: the preimage's bytes go back", Disk::Staged, std::nullopt, true},
      {"the config was saved by someone else since: it is kept", Disk::EditedSince,
       reason + "; 磁盘配置与 preimage/staged 均不匹配", false},
      {"the preimage is gone", Disk::PreimageDeleted,
       reason + "; 读取 preimage 失败: native theme: read preimage: No such file or directory (os error 2)", false},
      {"the preimage was changed", Disk::PreimageEdited, reason + "; preimage 校验失败", false},
      {"the config cannot be written", Disk::WriteFails,
       reason + "; 回滚写入失败: native theme: create temp config: ", false},
  };
  // Not UTF-8: the bytes go back as they were.
  const std::string preimage = std::string(testing::kUserConfig) + "# caf\xe9\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(preimage);
    auto tx = f.begin();
    ASSERT_TRUE(tx) << tx.error().to_string();
    const std::string staged = "model = \"staged\"\n";
    ASSERT_TRUE(stage_config(*tx, staged));
    // All cases but the first start from a config that holds the staged copy; the lines below then
    // spoil one thing each.
    if (c.disk != Disk::Preimage) {
      ASSERT_TRUE(replace_config_file(f.paths.config_path, staged));
    }
    if (c.disk == Disk::EditedSince) write_file(f.paths.config_path, "model = \"mine\"\n");
    if (c.disk == Disk::PreimageDeleted) fs::remove(tx->preimage_path());
    if (c.disk == Disk::PreimageEdited) write_file(tx->preimage_path(), "edited");
    // The links are made after the replace above, which would otherwise fail on them too. They
    // point to a file that does not exist, so a writer that followed one would create it, and the
    // last check in the loop looks for exactly that.
    if (c.disk == Disk::WriteFails) {
      // Links under every temporary name this process's next writes can take.
      for (int i = 1; i <= 256; ++i)
        fs::create_symlink(f.home.root() / "victim",
                           f.paths.config_path.parent_path() /
                               ("config.toml.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(i)));
    }
    const std::string disk_before = read_file(f.paths.config_path);
    const ino_t inode_before = inode_of(f.paths.config_path);
    // Copied now because the transaction is moved into the rollback, and the failed cases still
    // need its folder.
    const fs::path dir = tx->dir();

    // No result is checked here: the outcome shows in the config, the lock and the journal.
    rollback_native_theme_tx(std::move(*tx), f.paths, reason);

    EXPECT_FALSE(fs::exists(f.root / "lock"));
    // A config written anew arrives by rename and has another inode. That tells "left alone" from
    // "written with the same bytes", which comparing the contents could not.
    EXPECT_EQ(inode_of(f.paths.config_path) != inode_before, c.config_written);
    if (!c.last_error) {
      EXPECT_EQ(read_file(f.paths.config_path), preimage);
      EXPECT_TRUE(f.folders().empty());
    } else {
      EXPECT_EQ(read_file(f.paths.config_path), disk_before);
      const Journal journal = journal_on_disk(dir);
      EXPECT_EQ(journal.phase, TxPhase::RecoveryRequired);
      ASSERT_TRUE(journal.last_error);
      // Compared as a prefix because the write failure ends in detail that the table leaves open.
      EXPECT_TRUE(journal.last_error->starts_with(*c.last_error)) << *journal.last_error;
    }
    EXPECT_FALSE(fs::exists(f.home.root() / "victim"));
  }
}

TEST(NativeThemeTx, TransactionFilesAndTheConfigNameTheStepThatFailed) {
  IsolatedHome home;
  // A bare file name has an empty parent path, so there is no folder in which to put the temporary
  // file.
  const auto no_parent = write_tx_file_atomic("journal.json", "{}");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().text, "transaction path has no parent");
  write_file(home.root() / "file", "x");
  // "file" is a regular file, so it cannot be made into the transaction's folder, and the error
  // names that first step.
  const auto dir = write_tx_file_atomic(home.root() / "file" / "journal.json", "{}");
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().text.starts_with("tx dir: ")) << dir.error().text;
  // The target is a directory with something in it, so a file cannot be renamed over it. The
  // failure thus falls on the last step, for the journal here and for the config below.
  fs::create_directories(home.root() / "folder" / "journal.json" / "x");
  const auto commit = write_tx_file_atomic(home.root() / "folder" / "journal.json", "{}");
  ASSERT_FALSE(commit);
  EXPECT_TRUE(commit.error().text.starts_with("tx commit: ")) << commit.error().text;

  const auto config_no_parent = replace_config_file("config.toml", "x");
  ASSERT_FALSE(config_no_parent);
  EXPECT_EQ(config_no_parent.error().text, "config path has no parent directory");
  const auto replace = replace_config_file(home.root() / "folder" / "journal.json", "x");
  ASSERT_FALSE(replace);
  EXPECT_TRUE(replace.error().text.starts_with("replace config: ")) << replace.error().text;
  // A replaced config keeps its mode.
  const fs::path config = home.root() / "config.toml";
  write_file(config, "old");
  // Read and write for the owner alone differs from what a new file gets under the usual umask, so
  // a replacement that did not carry the mode over would show.
  fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(replace_config_file(config, "new"));
  EXPECT_EQ(read_file(config), "new");
  EXPECT_EQ(fs::status(config).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace morva
