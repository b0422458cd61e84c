#pragma once
// The rules the configuration forms hold their fields to. Every text is
// trimmed of Unicode white space first; limits count UTF-8 bytes, although
// the messages word them as characters ("个字符").
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "src/core/errors.hpp"

namespace morva {

inline constexpr size_t kConfigKeyMaxLength = 96;
inline constexpr size_t kConfigTextMaxBytes = 8192;

// An identifier the editor writes (provider ids, MCP server names): 1 to 96
// characters of A-Z, a-z, 0-9, "-" and "_", case kept; empty text too when
// `empty_allowed`. Else "{label} 只能包含字母、数字、短横线和下划线，且不超过 96 个字符".
Expected<std::string, AppError> validate_config_key(std::string_view value, std::string_view label, bool empty_allowed);

// A text field: at most 8192 bytes once trimmed, else "{label} 不能超过 8192 个字符".
Expected<std::string, AppError> validate_text_field(std::string_view text, std::string_view label);

// An address the managed app is to reach: it must parse as an absolute URL
// ("{label} 无效：{the parser's reason}") of the scheme http or https
// ("{label} 仅支持 http 或 https"). The text itself is what gets stored.
Expected<void, AppError> check_http_url(std::string_view text, std::string_view label);

}  // namespace morva
