#pragma once
// Watches the native theme transactions under one folder: every rewrite of
// a transaction's journal, as "<phase>[ staged][ lastError]", seen each time
// a file was renamed into place. It rides on the crash hook, so it sees
// nothing in builds without crash points; the golden files of the phases a
// flow goes through are read by golden_lines.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/crash_point.hpp"
#include "src/app/theme/native_tx.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/scratch.hpp"

namespace morva::testing {

namespace journal_observer_detail {

struct State {
  std::mutex mutex;
  std::filesystem::path root;
  std::string last;
  std::vector<std::string> lines;
};
inline State& state() {
  static State s;
  return s;
}

inline void on_crash_point(std::string_view point) {
  if (point != "write-atomic.after-publish-rename") return;
  State& s = state();
  const std::lock_guard lock(s.mutex);
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(s.root, ec)) {
    const std::filesystem::path file = e.path() / "journal.json";
    if (!std::filesystem::exists(file)) continue;
    const std::string text = read_file(file);
    if (text == s.last) continue;
    s.last = text;
    const auto journal = parse_theme_journal(text);
    if (!journal) continue;
    std::string line(morva_theme_engine::to_string(journal->phase));
    if (journal->staged_sha256) line += " staged";
    if (journal->last_error) line += " lastError";
    s.lines.push_back(line);
  }
}

}  // namespace journal_observer_detail

#ifdef MORVA_CRASH_POINTS
// Forgets what was seen and watches the transactions under `tx_root` from now.
inline void observe_journals(const std::filesystem::path& tx_root) {
  auto& s = journal_observer_detail::state();
  {
    const std::lock_guard lock(s.mutex);
    s.root = tx_root;
    s.last.clear();
    s.lines.clear();
  }
  set_crash_hook(&journal_observer_detail::on_crash_point);
}
#else
inline void observe_journals(const std::filesystem::path&) {}
#endif

// The journal lines seen since observe_journals, and forgets them.
inline std::vector<std::string> take_observed_journals() {
  auto& s = journal_observer_detail::state();
  const std::lock_guard lock(s.mutex);
  return std::exchange(s.lines, {});
}

// A golden file's lines, blank ones left out.
inline std::vector<std::string> golden_lines(const std::string& name) {
  std::ifstream in(std::string(built::golden_dir) + "/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace morva::testing
