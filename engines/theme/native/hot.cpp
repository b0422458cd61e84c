/*
 * Builds JavaScript from stored templates, has it evaluated in the renderer through a CDP session
 * and turns the answer into a checked JsOutcome. Probe, read and write all run through
 * eval_js_outcome, so transport failures, unreadable answers and refusals are told apart in one
 * place. Writing runs the probe itself first, while reading relies on the caller having done so.
 * The two functions at the end turn a theme section or a saved snapshot into the ordered list that
 * the write takes.
 */
#include "engines/theme/native/hot.hpp"

#include <charconv>
#include <cstdint>
#include <exception>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "engines/theme/native/embedded_scripts.hpp"

namespace morva_theme_engine {

namespace asio = boost::asio;
using morva::json::Json;

const std::string_view SETTINGS_PROBE_SCRIPT = native_scripts::settings_probe;
const std::string_view SETTINGS_READ_SCRIPT = native_scripts::settings_read;
const std::string_view SETTINGS_WRITE_SCRIPT = native_scripts::settings_write;

namespace {

// Every occurrence of `placeholder` in `script` replaced by `value`, in one
// pass: what is put in is never looked at again.
std::string fill_placeholder(std::string_view script, std::string_view placeholder, std::string_view value) {
  std::string out;
  out.reserve(script.size() + value.size());
  size_t from = 0;
  for (size_t at = script.find(placeholder); at != std::string_view::npos; at = script.find(placeholder, from)) {
    out.append(script.substr(from, at - from));
    out.append(value);
    from = at + placeholder.size();
  }
  out.append(script.substr(from));
  return out;
}

// The minor number of a version: digits with at most one leading "+",
// within 32 bits.
std::optional<uint32_t> minor_number(std::string_view piece) {
  // One sign is dropped, so "+710" gives 710, while "++710" fails the digit test and a lone "+"
  // fails as empty.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (const char c : piece)
    if (c < '0' || c > '9') return std::nullopt;
  uint32_t value = 0;
  const auto [end, fault] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // The digits are already checked, so what fails here is a number too large for 32 bits, such as
  // 4294967296.
  if (fault != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

// Serves as the reader of the `values` member, so an array or a text in that place fails the whole
// record instead of reaching the code that looks up keys.
morva::Expected<Json, std::string> read_json_object(const Json& value) {
  if (!value.is_object()) return std::unexpected(morva::json::invalid_type(value, "a map"));
  return value;
}

// Fails in two stages with the same error type: text that is no valid JSON stops at the parse,
// valid JSON of the wrong shape stops at the record reader.
morva::Expected<JsOutcome, std::string> read_js_outcome(std::string_view text) {
  const auto value = morva::json::parse(text);
  if (!value) return std::unexpected(value.error());
  return morva::json::from_json<JsOutcome>(*value);
}

std::string_view preferred_settings_adapter(const std::optional<std::string>& version_hint) {
  if (!version_hint) return kAdapter715;
  const std::string_view hint = morva::text::trim(*version_hint);
  const size_t first = hint.find('.');
  if (first == std::string_view::npos) return kAdapter715;
  std::string_view piece = hint.substr(first + 1);
  // The piece ends at a second dot if there is one: "26.709.31" gives "709" and so the 707
  // adapter, "26.715.2" gives "715" and the 715 adapter. "26.709" is used up to its end.
  if (const size_t second = piece.find('.'); second != std::string_view::npos) piece = piece.substr(0, second);
  const auto minor = minor_number(piece);
  return minor && *minor >= 707 && *minor <= 714 ? kAdapter707 : kAdapter715;
}

std::string settings_probe_script(const std::optional<std::string>& version_hint) {
  return fill_placeholder(SETTINGS_PROBE_SCRIPT, kPreferredAdapterPlaceholder,
                          preferred_settings_adapter(version_hint));
}

std::string settings_read_script() {
  Json keys = Json::array();
  for (const std::string_view key : APPEARANCE_SETTING_KEYS) keys.push_back(key);
  return fill_placeholder(SETTINGS_READ_SCRIPT, kSettingKeysPlaceholder, morva::json::compact(keys));
}

std::string settings_write_script(const SettingList& entries) {
  Json list = Json::array();
  // Pairs in an array, not members of an object, carry the order of the entries into the script,
  // and the order matters to the plans built below.
  for (const auto& [key, value] : entries) list.push_back(Json::array({key, value}));
  return fill_placeholder(SETTINGS_WRITE_SCRIPT, kSettingEntriesPlaceholder, morva::json::compact(list));
}

// Script and label are taken by value so that they live in the coroutine frame across the
// suspension; the session is a reference and must outlive the awaited call.
asio::awaitable<Expected<JsOutcome, ThemeEngineError>> eval_js_outcome(const CdpSession& client, std::string script,
                                                                       std::string label) {
  // The answer comes back as the JSON text of the outcome, so that the
  // checked reader sees it as the renderer wrote it.
  std::string expression;
  expression.reserve(script.size() + 64);
  // The script stands on lines of its own, so a line comment at its end cannot swallow the closing
  // brackets. The inner await lets the script be a promise or a plain value.
  expression.append("(async () => JSON.stringify(await (\n");
  expression.append(script);
  expression.append("\n)))()");
  const auto value = co_await cdp_evaluate(client, expression);
  if (!value) co_return std::unexpected(value.error());
  // An answer that is no string skips the text parse and goes straight to the record reader; a
  // failure on either way gets the label in front.
  auto outcome = value->is_string() ? read_js_outcome(value->get_ref<const std::string&>())
                                    : morva::json::from_json<JsOutcome>(*value);
  if (!outcome)
    co_return std::unexpected(ThemeEngineError::cdp(fmt::format("{}: 结果解析失败: {}", label, outcome.error())));
  // The script ran and answered, but reports that it could not do its work. This stays distinct
  // from an unreadable answer through the "hot-import-unsupported" prefix.
  if (!outcome->ok)
    co_return std::unexpected(ThemeEngineError::cdp(
        fmt::format("hot-import-unsupported: {}: {}", label, outcome->error.value_or("unknown"))));
  co_return std::move(*outcome);
}

asio::awaitable<Expected<void, ThemeEngineError>> select_settings_adapter(const CdpSession& client,
                                                                          std::optional<std::string> version_hint) {
  std::string script = settings_probe_script(version_hint);
  auto outcome = co_await eval_js_outcome(client, std::move(script), std::string(kProbeLabel));
  if (!outcome) co_return std::unexpected(std::move(outcome).error());
  // Adapter and URL are optional in the outcome, so a probe that names neither still succeeds and
  // is logged with the fallback words.
  LOG_INFO(kNativeHotLogTarget, "native settings adapter selected adapter={} version_hint={} source={}",
           outcome->adapter.value_or("cached-unknown"), version_hint.value_or("unknown"),
           outcome->url.value_or("cached"));
  co_return Expected<void, ThemeEngineError>{};
}

asio::awaitable<Expected<NativeSettingsSnapshot, ThemeEngineError>> read_appearance_settings(const CdpSession& client) {
  auto outcome = co_await eval_js_outcome(client, settings_read_script(), std::string(kReadLabel));
  if (!outcome) co_return std::unexpected(std::move(outcome).error());
  // An outcome without values counts as an empty object: the read then succeeds with all five
  // members absent.
  const Json values = outcome->values.value_or(Json::object());
  const auto take = [&values](std::string_view key) -> std::optional<Json> {
    const Json* found = morva::json::find(values, key);
    if (!found || found->is_null()) return std::nullopt;
    return *found;
  };
  NativeSettingsSnapshot snapshot;
  // The indices tie the members to the order of APPEARANCE_SETTING_KEYS. Reordering that array
  // without changing these lines, the plan and the snapshot list would put values under the wrong
  // settings.
  snapshot.appearance_theme = take(APPEARANCE_SETTING_KEYS[0]);
  snapshot.dark_chrome = take(APPEARANCE_SETTING_KEYS[1]);
  snapshot.light_chrome = take(APPEARANCE_SETTING_KEYS[2]);
  snapshot.dark_code_id = take(APPEARANCE_SETTING_KEYS[3]);
  snapshot.light_code_id = take(APPEARANCE_SETTING_KEYS[4]);
  co_return snapshot;
}

asio::awaitable<Expected<void, ThemeEngineError>> write_appearance_settings(const CdpSession& client,
                                                                            const SettingList& entries,
                                                                            std::optional<std::string> version_hint) {
  if (entries.empty()) co_return Expected<void, ThemeEngineError>{};
  // The write script uses the access object that the probe leaves on the page, so the probe must
  // succeed first. `entries` is read again after this suspension and has to stay alive until the
  // whole write is done.
  auto selected = co_await select_settings_adapter(client, std::move(version_hint));
  if (!selected) co_return std::unexpected(std::move(selected).error());
  std::string script;
  // Serialising the values can throw; caught here, it reaches the caller as an ordinary error
  // before any write is evaluated.
  try {
    script = settings_write_script(entries);
  } catch (const std::exception& fault) {
    co_return std::unexpected(ThemeEngineError::cdp(fmt::format("写入负载序列化失败: {}", fault.what())));
  }
  auto outcome = co_await eval_js_outcome(client, std::move(script), std::string(kWriteLabel));
  if (!outcome) co_return std::unexpected(std::move(outcome).error());
  co_return Expected<void, ThemeEngineError>{};
}

// Without code theme ids the plan has three entries and leaves those two settings untouched; with
// them it has five. The appearance is added after the branch so that it comes last in both cases.
SettingList native_hot_settings_plan(const MorvaThemeSection& section) {
  SettingList plan;
  plan.emplace_back(std::string(APPEARANCE_SETTING_KEYS[1]), share_theme_to_json(section.dark));
  plan.emplace_back(std::string(APPEARANCE_SETTING_KEYS[2]), share_theme_to_json(section.light));
  if (section.code_theme_ids) {
    plan.emplace_back(std::string(APPEARANCE_SETTING_KEYS[3]), Json(section.code_theme_ids->dark));
    plan.emplace_back(std::string(APPEARANCE_SETTING_KEYS[4]), Json(section.code_theme_ids->light));
  }
  plan.emplace_back(std::string(APPEARANCE_SETTING_KEYS[0]), Json(std::string(to_string(section.appearance))));
  return plan;
}

SettingList snapshot_to_setting_values(const NativeSettingsSnapshot& snapshot) {
  // An absent member becomes an explicit null, so the list has five entries for any snapshot, even
  // an empty one.
  const auto value = [](const std::optional<Json>& member) { return member ? *member : Json(nullptr); };
  return {{std::string(APPEARANCE_SETTING_KEYS[1]), value(snapshot.dark_chrome)},
          {std::string(APPEARANCE_SETTING_KEYS[2]), value(snapshot.light_chrome)},
          {std::string(APPEARANCE_SETTING_KEYS[3]), value(snapshot.dark_code_id)},
          {std::string(APPEARANCE_SETTING_KEYS[4]), value(snapshot.light_code_id)},
          {std::string(APPEARANCE_SETTING_KEYS[0]), value(snapshot.appearance_theme)}};
}

}  // namespace morva_theme_engine
