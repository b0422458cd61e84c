/*
 * Vets the text of a URL and, if no check refuses it, passes that same string to the desktop.
 * open_url_refusal holds the rules and returns the first message that applies; open_url logs only
 * the host.
 */
#include "src/commands/links.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "src/core/log_targets.hpp"
#include "src/core/url_guard.hpp"

namespace morva {
namespace {

bool is_refused_char(char32_t c) {
  return c <= 0x1f || (c >= 0x7f && c <= 0x9f) || c == U'\\' || text::is_unicode_whitespace(c);
}

}  // namespace

std::optional<std::string_view> open_url_refusal(std::string_view url) {
  // Invalid UTF-8 is refused along with the characters it cannot be told from.
  if (!text::is_valid_utf8(url)) return "链接包含非法字符";
  // decode_utf8 advances pos itself, so the loop header has no step.
  for (size_t pos = 0; pos < url.size();)
    if (is_refused_char(text::decode_utf8(url, pos))) return "链接包含非法字符";
  const size_t separator = url.find("://");
  if (separator == std::string_view::npos) return "仅支持 http(s) 链接";
  const std::string_view scheme = url.substr(0, separator);
  if (!text::iequals_ascii(scheme, "http") && !text::iequals_ascii(scheme, "https")) return "仅支持 http(s) 链接";
  std::string_view authority = url.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  while (!authority.empty() && authority.front() == '.') authority.remove_prefix(1);
  while (!authority.empty() && authority.back() == '.') authority.remove_suffix(1);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return "链接缺少有效主机名";
  return std::nullopt;
}

Expected<void, AppError> open_url(AppHandle& app, std::string url) {
  if (auto refusal = open_url_refusal(url)) return std::unexpected(AppError::internal(std::string(*refusal)));
  LOG_INFO(kCommandsLogTarget, "open external URL host={}", url_host_for_log(url));
  if (auto opened = open_with_desktop(app, url); !opened)
    return std::unexpected(AppError::internal(fmt::format("打开链接失败: {}", opened.error())));
  return {};
}

}  // namespace morva
