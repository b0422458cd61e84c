/*
 * Edits one entry of auth.json by reading the whole object, changing it in memory and writing it
 * back. Setting and deleting share the same path: find config.toml through the home, derive
 * auth.json from it, refuse a link, parse, change, then write_auth_json. That function sorts the
 * object, replaces the file and compares what it reads back. Both end with a view loaded afresh,
 * so the answer reflects the files and not the arguments.
 */
#include "src/app/config/config_auth.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fs.hpp"
#include "platform/whole_file.hpp"

namespace morva {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAuthLink = "auth.json 是符号链接，为避免改写错误目标，管理器拒绝保存";

// The value with the entries of every object in it ordered by key.
json::Json sorted_by_key(const json::Json& value) {
  // Array elements keep their order, which carries meaning in JSON; only the objects inside them
  // are reordered.
  if (value.is_array()) {
    json::Json out = json::Json::array();
    for (const json::Json& element : value) out.push_back(sorted_by_key(element));
    return out;
  }
  if (!value.is_object()) return value;
  // The pointers refer into `value`, which stays unchanged until the copies are made.
  std::vector<std::pair<std::string, const json::Json*>> entries;
  for (auto it = value.begin(); it != value.end(); ++it) entries.emplace_back(it.key(), &it.value());
  // Byte order puts upper case first: "TAVREN_API_KEY" comes before "tokens".
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::Json out = json::Json::object();
  for (const auto& [key, entry] : entries) out[key] = sorted_by_key(*entry);
  return out;
}

Expected<void, AppError> refuse_link(const fs::path& path) {
  if (platform::is_link_or_reparse(path)) return std::unexpected(AppError::engine_error(std::string(kAuthLink)));
  return {};
}

}  // namespace

// decode_utf8 moves `at` forward, so the loop has no step of its own. Testing code points and not
// bytes matters: U+4E00 is E4 B8 80 in UTF-8, and its last byte alone would look like a control
// character.
bool has_control_character(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const char32_t cp = text::decode_utf8(text, at);
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return true;
  }
  return false;
}

std::string render_auth_json(const json::Json& object) { return json::pretty(sorted_by_key(object)) + "\n"; }

Expected<void, AppError> write_auth_json(const fs::path& path, const json::Json& object) {
  TRY(refuse_link(path));
  const json::Json sorted = sorted_by_key(object);
  std::string text;
  // A serialization failure becomes an error here, before the file on disk is touched.
  try {
    text = json::pretty(sorted) + "\n";
  } catch (const std::exception& e) {
    return std::unexpected(AppError::internal(fmt::format("序列化 auth.json 失败：{}", e.what())));
  }
  platform::AtomicWriteOptions options;
  options.new_file_mode = 0600;
  if (auto written = platform::write_atomic(path, text, options); !written)
    return std::unexpected(AppError::internal(fmt::format("原子保存 auth.json 失败：{}", written.error().text)));
  const auto back = platform::read_whole_file(path);
  if (!back) return std::unexpected(AppError::internal(fmt::format("回读 auth.json 失败：{}", back.error().text)));
  if (*back != text) return std::unexpected(AppError::internal("auth.json 保存后回读内容不一致"));
  const auto parsed = json::parse(*back);
  if (!parsed) return std::unexpected(AppError::internal(fmt::format("回读 auth.json 校验失败：{}", parsed.error())));
  // The comparison is with the sorted copy, since that is what was serialized.
  if (*parsed != sorted) return std::unexpected(AppError::internal("auth.json 保存后 JSON 校验不一致"));
  LOG_INFO(kConfigLogTarget, "morva auth.json saved path={} entries={}", text::path_text(path), sorted.size());
  return {};
}

Expected<MorvaConfigView, AppError> set_auth_api_key(const ConfigHome& home, std::string_view key, bool morva_running) {
  const fs::path config = TRY(config_toml_path(home));
  const fs::path path = auth_json_path(config);
  const std::string_view trimmed = text::trim(key);
  if (trimmed.empty()) return std::unexpected(AppError::engine_error("API Key 不能为空"));
  if (trimmed.size() > kApiKeyMaxBytes || has_control_character(trimmed))
    return std::unexpected(AppError::engine_error("API Key 格式无效或长度超限"));
  // Checked before reading as well, so a link is refused even when the key is unchanged and
  // nothing would be written.
  TRY(refuse_link(path));
  json::Json auth = TRY(parse_auth_json(path));
  const json::Json* stored = json::find(auth, kAuthKeyName);
  // is_string has to be tested before get_ref, which throws on another type. A stored value that
  // is not a string is replaced; an equal key skips the write and leaves auth.json.bak alone.
  if (!stored || !stored->is_string() || stored->get_ref<const std::string&>() != trimmed) {
    auth[std::string(kAuthKeyName)] = std::string(trimmed);
    TRY(write_auth_json(path, auth));
  }
  return load_config_view(config, morva_running);
}

Expected<MorvaConfigView, AppError> delete_auth_api_key(const ConfigHome& home, bool morva_running) {
  const fs::path config = TRY(config_toml_path(home));
  const fs::path path = auth_json_path(config);
  TRY(refuse_link(path));
  json::Json auth = TRY(parse_auth_json(path));
  // erase returns the number of entries removed, so a file without the key is not rewritten.
  if (auth.erase(std::string(kAuthKeyName)) > 0) TRY(write_auth_json(path, auth));
  // The copy write_atomic left can hold the key: it goes whether or not
  // this call wrote.
  const fs::path backup = platform::sibling_path_with_suffix(path, "bak");
  std::error_code error;
  // A backup that does not exist is no error: remove then returns false and leaves `error` clear.
  if (fs::remove(backup, error); error)
    return std::unexpected(AppError::internal(fmt::format("删除 auth.json 备份失败：{}", error.message())));
  return load_config_view(config, morva_running);
}

}  // namespace morva
