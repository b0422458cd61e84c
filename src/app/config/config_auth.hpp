#pragma once
// The managed app's API key in auth.json: set and deleted without the key
// ever leaving the file. Every other entry of auth.json is the managed
// app's and keeps its value; the file is written pretty, ordered by key,
// atomically and read back, and a link in its place is refused.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "src/app/config/config_files.hpp"
#include "src/app/config/config_view.hpp"
#include "src/core/errors.hpp"

namespace morva {

inline constexpr std::string_view kAuthKeyName = "TAVREN_API_KEY";
// An API key holds at most this many bytes once trimmed.
inline constexpr size_t kApiKeyMaxBytes = 16384;

// Whether a text holds a control character: U+0000 to U+001F or U+007F to
// U+009F.
bool has_control_character(std::string_view text);

// auth.json's text: the object (and every object in it) ordered by key in
// byte order, two-space pretty, UTF-8 as it is, one line feed at the end;
// an empty object is "{}".
std::string render_auth_json(const json::Json& object);

// Writes the object to auth.json at `path` (a link refused; a new file for
// the user alone) and proves it: the bytes read back are those written and
// parse to the same object. The old file stays as auth.json.bak.
Expected<void, AppError> write_auth_json(const std::filesystem::path& path, const json::Json& object);

// morva_config_set_api_key: the key trimmed, 1 to 16,384 bytes without
// control characters, stored as TAVREN_API_KEY unless it is stored already.
Expected<MorvaConfigView, AppError> set_auth_api_key(const ConfigHome& home, std::string_view key, bool morva_running);
// morva_config_delete_api_key: TAVREN_API_KEY removed when it is there, and
// auth.json.bak, which can hold it, removed in any case.
Expected<MorvaConfigView, AppError> delete_auth_api_key(const ConfigHome& home, bool morva_running);

}  // namespace morva
