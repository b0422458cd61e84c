// What the macOS system programs print, as the engine's rules read it. The
// first byte picks the rule; the rest is the program's output.
#include <string>

#include "base/text.hpp"
#include "engines/mac/codesign.hpp"
#include "engines/mac/package/macos_version.hpp"
#include "engines/mac/package/zip_check.hpp"
#include "engines/mac/sys.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

using namespace morva_mac_engine;

// Both text fields get the same bytes, so a rule meets the input whichever of the two it reads.
ProgramRun run_of(std::string_view text, uint32_t status) {
  return ProcessOutput{status, std::string(text), std::string(text), false};
}

}  // namespace

MORVA_FUZZ_TARGET(mac_tool_output) {
  if (data.empty()) return;
  const unsigned char rule = static_cast<unsigned char>(data.front());
  const std::string_view text = data.substr(1);
  // The top bit sets the exit status and the low three bits pick the rule, so each rule is reached
  // with success and with failure: 0x83 runs case 3 with status 1.
  const uint32_t status = rule & 0x80 ? 1 : 0;
  switch (rule % 8) {
    case 0:
      if (const auto value = plist_value(run_of(text, status))) {
        FUZZ_CHECK(status == 0 && !value->empty() && morva::text::is_valid_utf8(*value));
        FUZZ_CHECK(morva::text::trim(*value) == *value);
      }
      break;
    case 1:
      if (const auto build = parse_bundle_build(text)) {
        // Reduces the text to plain decimal form: "+007" becomes "7", and "000" keeps one digit as
        // "0". Comparing that with the printed number catches a build that wrapped on overflow or
        // was read from text with stray characters.
        std::string_view digits = morva::text::trim(text);
        if (digits.starts_with('+')) digits.remove_prefix(1);
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        FUZZ_CHECK(digits == std::to_string(*build));
      }
      break;
    case 2:
      if (const auto arch = lipo_arch(run_of(text, status))) {
        FUZZ_CHECK(!arch->empty());
        // Searched in the decoded text, because invalid UTF-8 in the raw bytes may have been
        // replaced before the name was taken.
        FUZZ_CHECK(morva::text::contains(morva::text::lossy_utf8(text), *arch));
      }
      break;
    case 3:
      if (const auto team = codesign_team_identifier(run_of(text, status))) {
        FUZZ_CHECK(team->find('\n') == std::string::npos);
        FUZZ_CHECK(morva::text::trim(*team) == *team);
      }
      break;
    case 4: {
      const auto verdict = gatekeeper_verdict(run_of(text, status), "/tmp/Morva.app");
      // The exit status alone decides whether there is a value; the printed text must not change
      // that.
      FUZZ_CHECK(verdict.has_value() == (status == 0));
      break;
    }
    case 5:
      if (const auto version = parse_macos_version(text)) {
        // A version used as its own minimum has to pass, so the bound is inclusive.
        FUZZ_CHECK(check_min_system_version(std::string(text), *version).has_value());
      }
      break;
    case 6: {
      // An escaped literal is the literal again once the escapes are undone.
      const std::string escaped = escape_pgrep_pattern(text);
      std::string undone;
      for (size_t i = 0; i < escaped.size(); ++i) {
        // Steps over the backslash to the character it protects, so "a\.b" gives "a.b". A lone
        // backslash at the end moves i to the size, which the next check stops before the read.
        if (escaped[i] == '\\') ++i;
        FUZZ_CHECK(i < escaped.size());
        undone.push_back(escaped[i]);
      }
      FUZZ_CHECK(undone == text);
      break;
    }
    case 7: {
      // An entry name, then a link target after the first NUL.
      const size_t split = text.find('\0');
      const auto parts = simplify_entry_name(text.substr(0, split));
      if (!parts) break;
      for (const auto& part : *parts)
        FUZZ_CHECK(!part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos);
      // Without a NUL, split is npos and split + 1 would wrap to 0, taking the entry name itself
      // as the link target.
      if (split != std::string_view::npos && link_stays_in_bundle(*parts, text.substr(split + 1)))
        FUZZ_CHECK(!text.substr(split + 1).starts_with('/'));
      break;
    }
  }
}
