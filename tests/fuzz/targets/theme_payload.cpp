// The payload builder over a theme's texts (tests/fuzz/theme_payload_input.hpp):
// every placeholder is filled once, where the template has it, with the JSON
// writer's literal of its value; the asset lines leave no CSS string open;
// the stamp is a function of the inputs alone.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "engines/theme/inject/embedded_scripts.hpp"
#include "engines/theme/inject/payload.hpp"
#include "tests/fuzz/fuzz_scratch.hpp"
#include "tests/fuzz/fuzz_target.hpp"
#include "tests/fuzz/theme_payload_input.hpp"

namespace fs = std::filesystem;
namespace json = morva::json;
using namespace morva_theme_engine;

namespace {

std::string literal(std::string_view text) { return json::compact(json::Json(std::string(text))); }

// The script the builder must give, put together from the template by
// other means: each placeholder found in the template itself and replaced
// by the JSON writer's rendering.
std::string expected_script(const std::string& runtime,
                            const std::vector<std::pair<std::string_view, std::string>>& fills) {
  std::vector<std::pair<size_t, size_t>> spots;  // position, index of the fill
  for (size_t i = 0; i < fills.size(); ++i) {
    const size_t at = runtime.find(fills[i].first);
    FUZZ_CHECK(at != std::string::npos && runtime.find(fills[i].first, at + 1) == std::string::npos);
    spots.emplace_back(at, i);
  }
  std::sort(spots.begin(), spots.end());
  std::string out;
  size_t from = 0;
  for (const auto& [at, index] : spots) {
    out.append(runtime, from, at - from).append(fills[index].second);
    from = at + fills[index].first.size();
  }
  return out.append(runtime, from);
}

}  // namespace

MORVA_FUZZ_TARGET(theme_payload) {
  const morva::fuzz::ThemePayloadInput input = morva::fuzz::read_theme_payload_input(data);
  const fs::path dir = morva::fuzz::scratch_folder("payload");
  LoadedTheme theme;
  theme.dir = dir;
  theme.config.id = is_theme_key(input.id) ? input.id : "fuzz";
  theme.config.name = input.name;
  theme.config.description = input.description;
  theme.css = input.css;
  theme.chrome = input.chrome;
  for (const auto& [key, value] : input.entries) {
    if (key.empty()) continue;
    const std::string name = key.substr(1);
    switch (key[0]) {
      case 'c': theme.config.colors[name] = value; break;
      case 's': theme.config.strings[name] = value; break;
      case 'a':
      case 'm': {
        if (!is_theme_key(name) || value.empty()) break;
        const fs::path file = dir / (name + (key[0] == 'a' ? ".png" : ".webm"));
        std::ofstream(file, std::ios::binary) << value;
        if (key[0] == 'a')
          theme.assets[name] = {file, "image/png"};
        else
          theme.motion_assets["intro-video"] = {file, "video/webm"};
        break;
      }
      default: break;
    }
  }
  const LoadedTheme copy = theme;
  auto payload = build_payload(std::move(theme));
  FUZZ_CHECK(payload.has_value());
  FUZZ_CHECK(payload->bytes == payload->script.size());
  FUZZ_CHECK(payload->assets == copy.assets.size() + copy.motion_assets.size());
  FUZZ_CHECK(payload->theme.id == copy.config.id && payload->theme.strings == copy.config.strings);

  // The pieces, by the loader's encoders and the JSON writer.
  const TextMap urls = encode_asset_data_urls(copy).value();
  const TextMap motion = encode_motion_asset_data_urls(copy).value();
  const std::string css = compose_stylesheet(urls, copy.css);
  json::Json motion_object = json::Json::object();
  for (const auto& [key, url] : motion) motion_object[key] = url;
  const std::string motion_json = json::compact(motion_object);
  const std::string theme_json = serialize_theme_config(copy.config);
  std::string runtime(runtime_template());
  runtime.replace(runtime.find(kHelpersPlaceholder), kHelpersPlaceholder.size(), composer_helpers_expression());

  // The asset lines are whole declarations: the quoted data URL closes.
  const std::string_view head = ":root.morva-theme-studio {\n";
  FUZZ_CHECK(css.starts_with(head));
  const size_t block_end = css.find("\n}\n\n");
  FUZZ_CHECK(block_end != std::string::npos);
  const std::string block = css.substr(head.size(), block_end - head.size());
  static const std::regex line(
      R"(  --vyt-asset-[a-z0-9][a-z0-9-]*: url\("data:image/png;base64,[A-Za-z0-9+/]*={0,2}"\);)");
  size_t lines = 0;
  for (std::string_view rest = block; !rest.empty();) {
    const size_t cut = rest.find('\n');
    const std::string one(rest.substr(0, cut));
    FUZZ_CHECK(std::regex_match(one, line));
    ++lines;
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  FUZZ_CHECK(lines == urls.size());
  FUZZ_CHECK(css.ends_with(std::string("\n\n") + std::string(inject_scripts::composer_hardening)));

  // The stamp: of these inputs alone, and the same on a second build.
  const std::string stamp =
      payload_stamp(copy.config.id, runtime, css, copy.chrome ? *copy.chrome : "", theme_json, motion_json);
  FUZZ_CHECK(payload->stamp == stamp);
  static const std::regex stamp_shape("0\\.1\\.0:[a-z0-9][a-z0-9-]*:[0-9a-f]{12}");
  FUZZ_CHECK(std::regex_match(stamp, stamp_shape));
  const auto again = build_payload(copy);
  FUZZ_CHECK(again && again->stamp == stamp && again->script == payload->script);

  // Every placeholder filled once, where it stands.
  const std::string script =
      expected_script(runtime, {
                                   {kCssPlaceholder, literal(css)},
                                   {kThemePlaceholder, theme_json},
                                   {kChromePlaceholder, copy.chrome ? literal(*copy.chrome) : "null"},
                                   {kMotionPlaceholder, motion_json},
                                   {kVersionPlaceholder, literal("0.1.0")},
                                   {kStampPlaceholder, literal(stamp)},
                               });
  FUZZ_CHECK(payload->script == script);
}
