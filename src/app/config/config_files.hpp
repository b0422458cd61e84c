#pragma once
// The managed app's configuration files: where they lie, how config.toml and
// auth.json are read, how config.toml is saved (atomically, with its .bak
// copy, read back and checked), the check of a raw text, and the guard that
// keeps configuration changes out of an install or update.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "engines/toml/document.hpp"
#include "src/app/ops/oplock.hpp"
#include "src/core/errors.hpp"

namespace morva {

inline constexpr std::string_view kConfigLogTarget = "morva_app_manager_lib::app::morva_config";

// config.toml and auth.json may hold at most this many bytes.
inline constexpr size_t kConfigMaxBytes = 2 * 1024 * 1024;

// Where the managed app's home lies (paths::morva_home unless a test gives
// its own).
struct ConfigHome {
  std::function<std::optional<std::filesystem::path>()> morva_home;
};
ConfigHome system_config_home();

// The home's config.toml; "无法定位 ~/.morva/config.toml" (internal) without
// a home.
Expected<std::filesystem::path, AppError> config_toml_path(const ConfigHome& home);
// Beside config.toml: auth.json (its file name replaced), config.toml.bak
// and imagegen-relay.json (in its folder, "." when it has none).
std::filesystem::path auth_json_path(const std::filesystem::path& config);
std::filesystem::path config_backup_path(const std::filesystem::path& config);
std::filesystem::path imagegen_relay_path(const std::filesystem::path& config);

// Empty or only white space (Unicode's); stops at the first other character.
bool is_blank_text(std::string_view text);

// Whether a text can be the managed app's config.toml: at most 2 MiB
// ("config.toml 超过 2 MiB，拒绝处理"), blank, or TOML ("TOML 格式错误：{}"
// with toml++'s description).
Expected<void, AppError> check_config_toml(std::string_view text);
// The same checks, and the document of the text (empty for a blank one).
Expected<morva_toml::Document, AppError> parse_config_toml(std::string text);
// The document of the file to edit: empty when its metadata cannot be read
// (no file), else its text as parse_config_toml reads it ("读取 config.toml
// 失败：{}" when it cannot be read as UTF-8 text).
Expected<morva_toml::Document, AppError> load_config_document(const std::filesystem::path& path);

// The file's whole text, which must be UTF-8; the error is the reason alone.
Expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path);

// auth.json's object: empty when there is no file; "读取 auth.json 失败：{}",
// "auth.json 超过 2 MiB，拒绝处理", "auth.json 格式错误：{}" and "auth.json
// 顶层必须是 JSON 对象" otherwise.
Expected<json::Json, AppError> parse_auth_json(const std::filesystem::path& path);

// Whether imagegen-relay.json beside config.toml holds an API key (a string
// that is not blank); false for any failure to read it.
bool imagegen_relay_has_key(const std::filesystem::path& config);

// The answer of morva_config_validate.
struct ConfigValidation {
  bool valid = false;
  std::optional<std::string> error;

  static constexpr auto fields = std::tuple{json::field("valid", &ConfigValidation::valid),
                                            json::nullable_field("error", &ConfigValidation::error)};
};
ConfigValidation validate_config(std::string_view text);

// The one way config.toml is written: the text is checked, a link in the
// file's place is refused, a text equal to the file writes nothing (its
// .bak keeps what it held), then write_atomic (the old file becomes the
// .bak), and the file is read back, compared and checked again.
Expected<void, AppError> atomic_save_config_toml(const std::filesystem::path& path, std::string_view text);

// Refuses a configuration change while an operation of the operation
// protocol is current: "有正在进行的安装或更新，请稍后再保存配置" (busy).
Expected<void, AppError> config_busy_guard(const OperationLock& lock);

}  // namespace morva
