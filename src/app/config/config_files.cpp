/*
 * Locates, reads, checks and saves the configuration files for the rest of the editor. Reading for
 * an edit treats a missing file as empty, while a file that is there but unreadable is an error.
 * Saving config.toml runs in a fixed order: check the text, refuse a link, compare with the
 * current file, write atomically, read back. The size limit and the blank-text rule are the same
 * for a check, a parse and a save, so a text that passes one is not refused for those reasons by
 * another.
 */
#include "src/app/config/config_files.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fs.hpp"
#include "platform/whole_file.hpp"
#include "src/app/ops/operation.hpp"
#include "src/app/store/paths.hpp"

namespace morva {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// The limit is shown in whole MiB: 2097152 / 1048576 gives 2. A limit that is not a multiple of 1
// MiB would be rounded down.
AppError too_large(std::string_view file) {
  return AppError::engine_error(fmt::format("{} 超过 {} MiB，拒绝处理", file, kConfigMaxBytes / (1024 * 1024)));
}

AppError toml_error(const morva_toml::ParseError& error) {
  const std::string description = error.to_string();
  return with_outside_text(ErrorCode::EngineError, fmt::format("TOML 格式错误：{}", description), {description});
}

// The JSON reader's description quotes the token it read last ("; last
// read: '…'"), which in auth.json can be a piece of the API key: the
// description goes without it.
std::string without_read_token(std::string description) {
  // For "bad; last read: 'xy'; expected '}'" the erased part runs from the first semicolon through
  // the quote after xy, leaving "bad; expected '}'".
  constexpr std::string_view kLastRead = "; last read: '";
  const size_t start = description.find(kLastRead);
  if (start == std::string::npos) return description;
  const size_t token = start + kLastRead.size();
  // Searched from the end, because the quoted token can itself contain this marker; stopping at an
  // earlier match would leave part of the token behind.
  size_t end = description.rfind("'; expected ");
  if (end == std::string::npos || end < token) end = description.rfind("' at line ");
  // With no recognizable end of the token, everything from the marker on is dropped, so that no
  // piece of it gets through.
  if (end == std::string::npos || end < token) return description.substr(0, start);
  description.erase(start, end + 1 - start);
  return description;
}

}  // namespace

// Empty text counts as blank. decode_utf8 advances `at`.
bool is_blank_text(std::string_view text) {
  for (size_t at = 0; at < text.size();)
    if (!text::is_unicode_whitespace(text::decode_utf8(text, at))) return false;
  return true;
}

ConfigHome system_config_home() { return ConfigHome{paths::morva_home}; }

Expected<fs::path, AppError> config_toml_path(const ConfigHome& home) {
  // A ConfigHome without a function is treated like a home that was not found; calling an empty
  // std::function would throw.
  const auto folder = home.morva_home ? home.morva_home() : std::nullopt;
  if (!folder) return std::unexpected(AppError::internal("无法定位 ~/.morva/config.toml"));
  return *folder / "config.toml";
}

fs::path auth_json_path(const fs::path& config) { return fs::path(config).replace_filename("auth.json"); }

fs::path config_backup_path(const fs::path& config) { return platform::sibling_path_with_suffix(config, "bak"); }

fs::path imagegen_relay_path(const fs::path& config) {
  // A bare "config.toml" has no parent path, and gives "./imagegen-relay.json".
  const fs::path folder = config.has_parent_path() ? config.parent_path() : fs::path(".");
  return folder / "imagegen-relay.json";
}

Expected<void, AppError> check_config_toml(std::string_view text) {
  if (text.size() > kConfigMaxBytes) return std::unexpected(too_large("config.toml"));
  if (is_blank_text(text)) return {};
  if (auto checked = morva_toml::check(text); !checked) return std::unexpected(toml_error(checked.error()));
  return {};
}

// Takes the text by value so that it can be moved into the document. A blank text yields a new
// empty document, so its white space is not kept by a later save.
Expected<morva_toml::Document, AppError> parse_config_toml(std::string text) {
  if (text.size() > kConfigMaxBytes) return std::unexpected(too_large("config.toml"));
  if (is_blank_text(text)) return morva_toml::Document();
  auto document = morva_toml::Document::parse(std::move(text));
  if (!document) return std::unexpected(toml_error(document.error()));
  return std::move(*document);
}

Expected<std::string, std::string> read_utf8_file(const fs::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error().text);
  if (!text::is_valid_utf8(*bytes)) return std::unexpected(std::string(kNotUtf8));
  return std::move(*bytes);
}

Expected<morva_toml::Document, AppError> load_config_document(const fs::path& path) {
  // Only missing metadata gives an empty document. A read failure after that is reported, since
  // saving an edit made on an empty document would drop the settings in the file.
  if (!platform::file_facts(path)) return morva_toml::Document();
  auto text = read_utf8_file(path);
  if (!text) return std::unexpected(AppError::internal(fmt::format("读取 config.toml 失败：{}", text.error())));
  return parse_config_toml(std::move(*text));
}

Expected<json::Json, AppError> parse_auth_json(const fs::path& path) {
  if (!platform::file_facts(path)) return json::Json::object();
  // One byte beyond the limit is enough to tell that the file is too large without loading all of
  // it: 2097152 bytes pass, 2097153 are refused.
  auto bytes = platform::read_file_up_to(path, kConfigMaxBytes + 1);
  if (!bytes) return std::unexpected(AppError::internal(fmt::format("读取 auth.json 失败：{}", bytes.error().text)));
  if (bytes->size() > kConfigMaxBytes) return std::unexpected(too_large("auth.json"));
  auto document = json::parse(*bytes);
  if (!document) {
    // The shortened description is used both in the message and in the outside text, so neither
    // carries the token.
    const std::string description = without_read_token(document.error());
    return std::unexpected(
        with_outside_text(ErrorCode::EngineError, fmt::format("auth.json 格式错误：{}", description), {description}));
  }
  if (!document->is_object()) return std::unexpected(AppError::engine_error("auth.json 顶层必须是 JSON 对象"));
  return std::move(*document);
}

bool imagegen_relay_has_key(const fs::path& config) {
  const auto text = read_utf8_file(imagegen_relay_path(config));
  if (!text) return false;
  const auto document = json::parse(*text);
  if (!document || !document->is_object()) return false;
  const json::Json* key = json::find(*document, "api_key");
  // A key made of white space alone counts as no key.
  return key && key->is_string() && !text::trim(key->get_ref<const std::string&>()).empty();
}

ConfigValidation validate_config(std::string_view text) {
  if (auto checked = check_config_toml(text); !checked) return {false, checked.error().to_string()};
  return {true, std::nullopt};
}

// Invalid text is refused before the disk is touched. Once write_atomic has succeeded the new file
// is in place, so an error from the read-back does not mean that the old content is still there.
Expected<void, AppError> atomic_save_config_toml(const fs::path& path, std::string_view text) {
  TRY(check_config_toml(text));
  if (platform::is_link_or_reparse(path))
    return std::unexpected(AppError::engine_error("config.toml 是符号链接，为避免改写错误目标，管理器拒绝保存"));
  // A missing file skips the comparison and is created by the write. A current file that cannot be
  // read stops the save.
  if (const auto facts = platform::file_facts(path); facts && facts->regular) {
    const auto current = platform::read_whole_file(path);
    if (!current)
      return std::unexpected(AppError::internal(fmt::format("读取 config.toml 失败：{}", current.error().text)));
    // Writing equal text would turn the .bak into a copy of the current file, and a restore would
    // have no earlier text to go back to.
    if (*current == text) return {};
  }
  if (auto written = platform::write_atomic(path, text); !written) {
    LOG_WARN(kConfigLogTarget, "morva config save failed path={}", text::path_text(path));
    return std::unexpected(AppError::internal(fmt::format("原子保存 config.toml 失败：{}", written.error().text)));
  }
  const auto back = read_utf8_file(path);
  if (!back) return std::unexpected(AppError::internal(fmt::format("回读 config.toml 失败：{}", back.error())));
  if (*back != text) return std::unexpected(AppError::internal("config.toml 保存后回读内容不一致"));
  TRY(check_config_toml(*back));
  LOG_INFO(kConfigLogTarget, "morva config saved path={} bytes={}", text::path_text(path), text.size());
  return {};
}

Expected<void, AppError> config_busy_guard(const OperationLock& lock) {
  // The presence of a snapshot is enough to refuse, whatever the operation is.
  if (get_operation_snapshot(lock))
    return std::unexpected(AppError::operation_busy("有正在进行的安装或更新，请稍后再保存配置"));
  return {};
}

}  // namespace morva
