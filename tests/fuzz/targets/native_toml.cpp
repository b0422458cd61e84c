// config.toml texts through the native theme's rewrite, under plans from a
// theme, from a snapshot and of every kind mixed. An accepted rewrite keeps
// the text's unmanaged lines (its fingerprint) and, for a text that parses,
// a text that parses and passes the commit check; it holds exactly what the
// plan asked for, and applying it again changes nothing.
//
// The first byte picks the plan: 0 a theme, 1 a theme without code theme
// ids and with hostile font names, 2 a snapshot read from the JSON after
// the first NUL of the text, 3 a mix of keep, remove and set given by the
// second byte's bits.
#include <string>

#include "base/json.hpp"
#include "engines/theme/native/commit.hpp"
#include "engines/theme/native/plan.hpp"
#include "tests/fuzz/fuzz_target.hpp"
#include "tests/support/native_configs.hpp"

using namespace morva_theme_engine;

namespace {

MorvaThemeSection section(bool hostile) {
  MorvaThemeSection s = morva::testing::sample_section(!hostile);
  if (hostile) {
    s.appearance = AppearanceTheme::Dark;
    s.dark.fonts = {"a\"b'c\\\n[desktop.x]\nk = 1", "x\" ]"};
    s.light.fonts = {std::nullopt, "C:\\Fonts\\y"};
  }
  return s;
}

std::string_view trim_line_breaks(std::string_view s) {
  while (!s.empty() && (s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

}  // namespace

MORVA_FUZZ_TARGET(native_toml) {
  const unsigned mode = data.empty() ? 0 : static_cast<unsigned char>(data[0]) % 4;
  std::string_view rest = data.empty() ? data : data.substr(1);
  NativePlan plan = native_plan_from_theme(section(mode == 1));
  if (mode == 2) {
    const size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) return;
    const auto json = morva::json::parse(rest.substr(nul + 1));
    if (!json) return;
    const auto snapshot = morva::json::from_json<NativeSettingsSnapshot>(*json);
    if (!snapshot) return;
    plan = native_plan_from_snapshot(*snapshot);
    rest = rest.substr(0, nul);
  } else if (mode == 3) {
    if (rest.empty()) return;
    const auto bits = static_cast<unsigned char>(rest[0]);
    rest.remove_prefix(1);
    for (size_t i = 0; i < plan.size(); ++i) {
      const unsigned choice = (bits >> (i % 4 * 2)) & 3;
      if (choice == 0) plan[i] = KeepUnit{};
      if (choice == 1) plan[i] = RemoveUnit{};
    }
  }

  const NativeText text{std::string(rest)};
  const auto applied = apply_native_plan(text, plan);
  if (!applied) return;
  const std::string& out = applied->text();
  FUZZ_CHECK(out.ends_with('\n') && !out.ends_with("\n\n") && !out.ends_with("\n\r\n"));
  const bool same_rules = text.parses() == applied->parses();
  if (text.parses()) FUZZ_CHECK(applied->parses());
  if (!same_rules) return;

  // Nothing but the managed units changed, and they are what was asked.
  FUZZ_CHECK(unmanaged_fingerprint(text) == unmanaged_fingerprint(*applied));
  FUZZ_CHECK(verify_native_commit(text, *applied, out).has_value());
  const auto before = read_native_units(text);
  const auto after = read_native_units(*applied);
  FUZZ_CHECK(before && after);
  for (size_t i = 0; i < plan.size(); ++i) {
    if (std::holds_alternative<RemoveUnit>(plan[i])) FUZZ_CHECK(!(*after)[i]);
    if (const auto* set = std::get_if<SetUnit>(&plan[i])) FUZZ_CHECK((*after)[i] == trim_line_breaks(set->text));
  }

  const auto again = apply_native_plan(*applied, plan);
  FUZZ_CHECK(again && again->text() == out);
}
