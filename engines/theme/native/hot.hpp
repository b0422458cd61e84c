#pragma once
// Native hot apply: the managed app's five appearance settings read and
// written live, through the app's own settings functions in its renderer.
// A probe evaluated in a verified renderer finds the app's settings module
// in one of its two known script layouts ("26.707": the functions in a
// loaded script; "26.715": in a "setting-storage-" chunk that a loaded
// script names) and leaves an access object on the page's window
// (`__jxoThemeSettingsV1`), which the read and write scripts use. The host
// keeps nothing between calls; the access object lives as long as the page.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "engines/theme/cdp/session.hpp"
#include "engines/theme/error.hpp"
#include "engines/theme/native/snapshot.hpp"
#include "engines/theme/package/share.hpp"

namespace morva_theme_engine {

inline constexpr std::string_view kNativeHotLogTarget = "morva_theme_engine::native_hot";

// The three renderer scripts, each one expression, and their placeholders.
extern const std::string_view SETTINGS_PROBE_SCRIPT;
extern const std::string_view SETTINGS_READ_SCRIPT;
extern const std::string_view SETTINGS_WRITE_SCRIPT;
inline constexpr std::string_view kPreferredAdapterPlaceholder = "__JXO_PREFERRED_ADAPTER__";
inline constexpr std::string_view kSettingKeysPlaceholder = "__JXO_SETTING_KEYS__";
inline constexpr std::string_view kSettingEntriesPlaceholder = "__JXO_SETTING_ENTRIES__";

// The five settings, in the order of the snapshot's members.
inline constexpr std::array<std::string_view, 5> APPEARANCE_SETTING_KEYS = {
    "appearanceTheme", "appearanceDarkChromeTheme", "appearanceLightChromeTheme", "appearanceDarkCodeThemeId",
    "appearanceLightCodeThemeId"};

inline constexpr std::string_view kAdapter707 = "26.707";
inline constexpr std::string_view kAdapter715 = "26.715";

// The labels that name the three steps in failure texts.
inline constexpr std::string_view kProbeLabel = "定位设置接口";
inline constexpr std::string_view kReadLabel = "读取外观设置";
inline constexpr std::string_view kWriteLabel = "写入外观设置";

// An ordered list of (setting key, value): written one after the other.
using SettingList = std::vector<std::pair<std::string, morva::json::Json>>;

// A JSON object as it is; any other value is refused.
morva::Expected<morva::json::Json, std::string> read_json_object(const morva::json::Json& value);

// What every script of this module resolves to. Members it does not name
// are ignored; an absent or null optional member is none.
struct JsOutcome {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<morva::json::Json> values;  // always an object
  std::optional<std::string> adapter;
  std::optional<std::string> url;

  bool operator==(const JsOutcome&) const = default;

  static constexpr std::string_view record_name = "JsOutcome";
  static constexpr auto fields =
      std::tuple{morva::json::field("ok", &JsOutcome::ok, morva::json::read_bool),
                 morva::json::nullable_field("error", &JsOutcome::error, morva::json::read_string),
                 morva::json::nullable_field("values", &JsOutcome::values, read_json_object),
                 morva::json::nullable_field("adapter", &JsOutcome::adapter, morva::json::read_string),
                 morva::json::nullable_field("url", &JsOutcome::url, morva::json::read_string)};
};

// An answer as it comes back from the renderer: one JSON text, read by the
// checked reader (a repeated key is refused), then as the record. The
// reader's message on failure.
morva::Expected<JsOutcome, std::string> read_js_outcome(std::string_view text);

// The adapter tried first for an installed version: "26.707" when the
// second dot-separated piece of the trimmed hint is an unsigned 32-bit
// decimal (one leading "+" allowed) from 707 to 714, else "26.715"; also
// "26.715" without a hint.
std::string_view preferred_settings_adapter(const std::optional<std::string>& version_hint);

// The probe script with the preferred adapter in place.
std::string settings_probe_script(const std::optional<std::string>& version_hint);
// The read script for the five keys; the write script for the entries.
std::string settings_read_script();
std::string settings_write_script(const SettingList& entries);

// Evaluates `script`, its answer brought back as JSON text; the outcome
// when it is ok. Fails with the evaluation's own failure, "{label}:
// 结果解析失败: {}" for an answer that is no JsOutcome, and
// "hot-import-unsupported: {label}: {error or unknown}" when it is not ok.
boost::asio::awaitable<Expected<JsOutcome, ThemeEngineError>> eval_js_outcome(const CdpSession& client,
                                                                              std::string script, std::string label);

// Makes sure the page holds the access object, and logs the adapter found
// ("native settings adapter selected adapter={} version_hint={} source={}").
boost::asio::awaitable<Expected<void, ThemeEngineError>> select_settings_adapter(
    const CdpSession& client, std::optional<std::string> version_hint);

// The five settings through the access object (select it first). A setting
// read back as null, or not at all, is absent.
boost::asio::awaitable<Expected<NativeSettingsSnapshot, ThemeEngineError>> read_appearance_settings(
    const CdpSession& client);

// Writes the entries in order after selecting the adapter; nothing is
// evaluated for an empty list. A write that throws in the renderer stops
// there: the entries before it stay written ("{key}: {error}").
boost::asio::awaitable<Expected<void, ThemeEngineError>> write_appearance_settings(
    const CdpSession& client, const SettingList& entries, std::optional<std::string> version_hint);

// A theme's settings: dark chrome, light chrome, the two code theme ids when
// the section has them, and last the appearance.
SettingList native_hot_settings_plan(const MorvaThemeSection& section);

// A snapshot written back: all five settings in the plan's order, an absent
// member as null, which the app's own read turns into the setting's
// default. Leaving it out instead would keep a theme's value for a setting
// that was unset before it, so that undoing a theme on a fresh install
// would keep the theme.
SettingList snapshot_to_setting_values(const NativeSettingsSnapshot& snapshot);

}  // namespace morva_theme_engine
