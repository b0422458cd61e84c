#pragma once
// The input of the theme_payload target: a theme's texts as fields split at
// the byte 0x1E, so that the seeds (tests/fuzz/seeds/) and the target read
// the same layout.
//
//   id, stylesheet, chrome (absent when the field is missing or the one
//   byte 0x18), name, description, then pairs of key and value; the key's first letter says
//   what the pair is: "c" a colour, "s" a text, "a" an asset whose file
//   holds the value, "m" the intro video.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morva::fuzz {

inline constexpr char kFieldSeparator = '\x1e';
inline constexpr std::string_view kNoChrome = "\x18";

struct ThemePayloadInput {
  std::string id;
  std::string css;
  std::optional<std::string> chrome;
  std::string name;
  std::string description;
  std::vector<std::pair<std::string, std::string>> entries;
};

inline ThemePayloadInput read_theme_payload_input(std::string_view data) {
  std::vector<std::string> fields;
  for (size_t from = 0;;) {
    const size_t at = data.find(kFieldSeparator, from);
    fields.emplace_back(data.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  ThemePayloadInput input;
  input.id = fields[0];
  if (fields.size() > 1) input.css = fields[1];
  if (fields.size() > 2 && fields[2] != kNoChrome) input.chrome = fields[2];
  if (fields.size() > 3) input.name = fields[3];
  if (fields.size() > 4) input.description = fields[4];
  for (size_t i = 5; i + 1 < fields.size(); i += 2) input.entries.emplace_back(fields[i], fields[i + 1]);
  return input;
}

inline std::string write_theme_payload_input(const ThemePayloadInput& input) {
  std::string out = input.id;
  for (std::string_view field :
       {std::string_view(input.css), input.chrome ? std::string_view(*input.chrome) : kNoChrome,
        std::string_view(input.name), std::string_view(input.description)})
    out.append(1, kFieldSeparator).append(field);
  for (const auto& [key, value] : input.entries)
    out.append(1, kFieldSeparator).append(key).append(1, kFieldSeparator).append(value);
  return out;
}

}  // namespace morva::fuzz
