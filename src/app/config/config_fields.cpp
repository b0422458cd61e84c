/*
 * Checks single form fields and returns the trimmed text to store, or an error whose message
 * starts with the caller's label.
 */
#include "src/app/config/config_fields.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/url.hpp"

namespace morva {

Expected<std::string, AppError> validate_config_key(std::string_view value, std::string_view label,
                                                    bool empty_allowed) {
  const std::string_view trimmed = text::trim(value);
  // Blank input comes back as empty text, which lets a caller treat it as "not set".
  if (trimmed.empty() && empty_allowed) return std::string();
  // The length test counts bytes, which equals characters here because only ASCII passes: 96
  // letters are accepted, 97 refused.
  const bool valid = !trimmed.empty() && trimmed.size() <= kConfigKeyMaxLength &&
                     std::all_of(trimmed.begin(), trimmed.end(),
                                 [](char c) { return text::is_ascii_alnum(c) || c == '-' || c == '_'; });
  if (!valid)
    return std::unexpected(AppError::engine_error(
        fmt::format("{} 只能包含字母、数字、短横线和下划线，且不超过 {} 个字符", label, kConfigKeyMaxLength)));
  return std::string(trimmed);
}

// Empty text passes, so a caller that needs a value has to test for it.
Expected<std::string, AppError> validate_text_field(std::string_view text, std::string_view label) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.size() > kConfigTextMaxBytes)
    return std::unexpected(AppError::engine_error(fmt::format("{} 不能超过 {} 个字符", label, kConfigTextMaxBytes)));
  return std::string(trimmed);
}

// Nothing is returned but the verdict, and the text is not trimmed here: callers pass what
// validate_text_field gave them. The parser's reason is handed on separately as outside text.
Expected<void, AppError> check_http_url(std::string_view text, std::string_view label) {
  const auto url = parse_web_url(text);
  if (!url)
    return std::unexpected(
        with_outside_text(ErrorCode::EngineError, fmt::format("{} 无效：{}", label, url.error()), {url.error()}));
  if (url->scheme != "http" && url->scheme != "https")
    return std::unexpected(AppError::engine_error(fmt::format("{} 仅支持 http 或 https", label)));
  return {};
}

}  // namespace morva
