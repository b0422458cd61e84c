/*
 * Checks what a native change left on disk, first by parse state, then by managed units, then by
 * the digest of the remaining lines, and last by the parsed documents. The first difference ends
 * the check with an error. The string overloads build NativeText values and forward to the ones
 * that do the work.
 */
#include "engines/theme/native/commit.hpp"

#include <optional>

#include "engines/common/sha256.hpp"
#include "engines/theme/native/plan.hpp"

namespace morva_theme_engine {

Expected<std::string, ThemeEngineError> unmanaged_fingerprint(const NativeText& text) {
  // A managed key or table that occurs twice fails here, before the lines are divided into managed
  // and unmanaged.
  TRY(check_managed_unique(text));
  const std::vector<bool> managed = text.managed_lines();
  std::string content;
  content.reserve(text.text().size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (managed[i]) continue;
    const std::string_view line = without_trailing_white_space(without_trailing_crs(text.line(i)));
    if (line.empty()) continue;
    content += line;
    // The LF keeps the lines "ab", "c" apart from "a", "bc", which would otherwise give one
    // digest.
    content.push_back('\n');
  }
  return sha256_hex(content);
}

Expected<std::string, ThemeEngineError> unmanaged_fingerprint(std::string_view text) {
  return unmanaged_fingerprint(NativeText(std::string(text)));
}

Expected<void, ThemeEngineError> verify_native_commit(const NativeText& before, const NativeText& staged,
                                                      std::string_view on_disk) {
  // The file normally holds exactly the staged bytes, and is read once.
  std::optional<NativeText> read_back;
  if (on_disk != staged.text()) read_back.emplace(std::string(on_disk));
  const NativeText& written = read_back ? *read_back : staged;
  // A file that no longer parses is read by other rules than the text
  // before: it fails as changed, whatever its lines look like.
  if (before.parses() && !written.parses())
    return std::unexpected(ThemeEngineError::native(std::string(kUnmanagedContentChanged)));

  const NativeUnits wanted = TRY(read_native_units(staged));
  // With identical bytes the units cannot differ, so the copy stands and a second read is needed
  // just for a differing file.
  NativeUnits got = wanted;
  if (read_back) got = TRY(read_native_units(written));
  if (wanted != got) return std::unexpected(ThemeEngineError::native(std::string(kManagedUnitsDiffer)));

  const std::string fingerprint_before = TRY(unmanaged_fingerprint(before));
  const std::string fingerprint_written = TRY(unmanaged_fingerprint(written));
  if (fingerprint_before != fingerprint_written)
    return std::unexpected(ThemeEngineError::native(std::string(kUnmanagedContentChanged)));
  // The digest sees lines, this step sees parsed values; it passes at once when `before` does not
  // parse.
  return check_only_managed_changed(before, written);
}

Expected<void, ThemeEngineError> verify_native_commit(std::string_view before, std::string_view staged,
                                                      std::string_view on_disk) {
  return verify_native_commit(NativeText(std::string(before)), NativeText(std::string(staged)), on_disk);
}

}  // namespace morva_theme_engine
