#pragma once
// The commit check of a native change: the file now holds exactly the
// managed units that were meant to be written, and nothing else of it
// changed. "Nothing else" is a digest of every line that is no managed
// unit (the fingerprint), and, for a text that parses, the parsed document
// but for the managed entries.
#include <string>
#include <string_view>

#include "engines/theme/error.hpp"
#include "engines/theme/native/lines.hpp"

namespace morva_theme_engine {

inline constexpr std::string_view kManagedUnitsDiffer = "提交校验失败：受管单元与目标不一致";

// The SHA-256 (64 lower-case hex digits) of every line that is no managed
// unit, in file order, each without its trailing CRs and white space and
// followed by one LF; lines left empty do not count. Blank lines, trailing
// white space and the line-break style change nothing; indentation, order
// and every other character do. Fails with the uniqueness faults.
Expected<std::string, ThemeEngineError> unmanaged_fingerprint(const NativeText& text);
Expected<std::string, ThemeEngineError> unmanaged_fingerprint(std::string_view text);

// `before` is the text the plan was applied to, `staged` the text meant to
// be written, `on_disk` the text read back from the file. The staged and
// the written managed units must be the same ("提交校验失败：受管单元与目标
// 不一致"); the fingerprints of the text before and of the written one must
// be the same, and when the text before parses, the written one must parse
// and hold the same document but for the managed entries ("提交校验失败：
// 非受管内容发生了变化").
Expected<void, ThemeEngineError> verify_native_commit(const NativeText& before, const NativeText& staged,
                                                      std::string_view on_disk);
Expected<void, ThemeEngineError> verify_native_commit(std::string_view before, std::string_view staged,
                                                      std::string_view on_disk);

}  // namespace morva_theme_engine
