/*
 * Vets custom source and proxy addresses, and normalises architecture names and asset digests.
 * Both address checks trim the input, refuse suspicious characters in the raw text, parse what is
 * left and then test the parsed parts; the first failing test decides the error. A source must
 * also pass a host classification that a proxy skips, so a proxy may sit on a local address. On
 * success the caller gets the parser's serialised form, not the typed text. The error values
 * become user-facing text and engine errors through the message functions.
 */
#include "src/core/url_guard.hpp"

#include <cstddef>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include "base/log.hpp"
#include "base/text.hpp"
#include "src/core/log_targets.hpp"

namespace morva {
namespace {

// ---------------------------------------------------------------------------
// Local addresses and names

bool is_local_ipv4(uint32_t address) {
  // Each base must have its host bits clear, because the masked address is compared with it for
  // equality.
  struct Range {
    uint32_t base;
    int prefix;
  };
  static constexpr Range kLocal[] = {
      {0x00000000, 32},  // 0.0.0.0 only
      {0x0A000000, 8},   // 10.0.0.0/8
      {0x64400000, 10},  // 100.64.0.0/10
      {0x7F000000, 8},   // 127.0.0.0/8
      {0xA9FE0000, 16},  // 169.254.0.0/16
      {0xAC100000, 12},  // 172.16.0.0/12
      {0xC0A80000, 16},  // 192.168.0.0/16
      {0xC6120000, 15},  // 198.18.0.0/15
  };
  for (const auto& range : kLocal) {
    const uint32_t mask = range.prefix == 0 ? 0 : ~uint32_t{0} << (32 - range.prefix);
    if ((address & mask) == range.base) return true;
  }
  return false;
}

bool is_local_ipv6(const std::array<uint16_t, 8>& a) {
  const bool first_six_zero = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0 && a[4] == 0 && a[5] == 0;
  if (first_six_zero && a[6] == 0 && (a[7] == 0 || a[7] == 1)) return true;  // :: and ::1
  // Seven fixed bits cover both fc and fd: 0xFD12 masked with 0xFE00 gives 0xFC00.
  if ((a[0] & 0xFE00) == 0xFC00) return true;                                // fc00::/7
  if ((a[0] & 0xFFC0) == 0xFE80) return true;                                // fe80::/10
  if (a[0] == 0x2001 && a[1] == 0x0DB8) return true;                         // 2001:db8::/32
  // ::ffff:a.b.c.d reaches the IPv4 address a.b.c.d.
  const bool mapped = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0 && a[4] == 0 && a[5] == 0xFFFF;
  return mapped && is_local_ipv4((uint32_t{a[6]} << 16) | a[7]);
}

bool is_local_host_name(std::string_view name) {
  // Expects a lower-case name without trailing dots, as the caller prepares it. The leading dot in
  // each suffix keeps the match on whole labels, so "printer.local" is local but "mylocal" is not.
  return name == "localhost" || text::ends_with(name, ".localhost") || text::ends_with(name, ".local") ||
         text::ends_with(name, ".internal") || text::ends_with(name, ".home.arpa");
}

// Characters refused in a user-given address before it is parsed: the parser
// would drop tabs and line breaks silently, and a backslash reads as a slash,
// so an address that shows one thing could reach another.
bool has_rejected_character(std::string_view s) {
  // Validity is settled first so that the decoding loop below only meets well-formed sequences.
  if (!text::is_valid_utf8(s)) return true;
  size_t pos = 0;
  while (pos < s.size()) {
    const char32_t cp = text::decode_utf8(s, pos);
    // Covers the C0 controls, DEL and the C1 controls. White space at the ends was trimmed by the
    // callers, so a hit here means white space inside the address.
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || cp == U'\\' || text::is_unicode_whitespace(cp)) return true;
  }
  return false;
}

// One part is enough: a user name without a password counts as credentials too.
bool has_credentials(const WebUrl& url) { return !url.username.empty() || !url.password.empty(); }

// Returns the reason for refusal, or nullopt when the host is acceptable. An IP address is refused
// in either case; the range test only chooses the more precise message.
std::optional<UrlGuardError> classify_source_host(const UrlHost& host) {
  switch (host.kind) {
    case UrlHost::Kind::Ipv4:
      return is_local_ipv4(host.ipv4) ? UrlGuardError::LocalOrIntranet : UrlGuardError::IpLiteral;
    case UrlHost::Kind::Ipv6:
      return is_local_ipv6(host.ipv6) ? UrlGuardError::LocalOrIntranet : UrlGuardError::IpLiteral;
    case UrlHost::Kind::Domain:
    case UrlHost::Kind::Opaque: break;
  }
  // A trailing dot marks a fully qualified name, so "localhost." must be treated like "localhost".
  // A name made only of dots ends up empty and counts as a missing host.
  std::string_view name = host.name;
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  const std::string lowered = text::ascii_lower(name);
  if (lowered.empty()) return UrlGuardError::MissingHost;
  if (is_local_host_name(lowered)) return UrlGuardError::LocalOrIntranet;
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------

std::string_view message(UrlGuardError error) {
  // The switch has no default, so a compiler can warn when a new error lacks a text; the return
  // after it covers values outside the enumeration. The views point at string literals and stay
  // valid for the whole run.
  switch (error) {
    case UrlGuardError::NotHttps: return "自定义源必须是 https:// 链接";
    case UrlGuardError::LocalOrIntranet: return "自定义源不能使用本机 / 内网地址";
    case UrlGuardError::IpLiteral: return "自定义源不能直接使用 IP 地址，请用域名";
    case UrlGuardError::Credentials: return "自定义源不能包含用户名/密码";
    case UrlGuardError::MissingHost: return "自定义源缺少有效主机名";
    case UrlGuardError::Unparsable: return "无法解析该 URL";
    case UrlGuardError::Empty: return "自定义源不能为空";
  }
  return "无法解析该 URL";
}

std::string_view message(ProxyUrlError error) {
  switch (error) {
    case ProxyUrlError::Empty: return "代理不能为空";
    case ProxyUrlError::Unparsable: return "代理地址无法解析";
    case ProxyUrlError::Scheme: return "代理协议必须是 http、https、socks5 或 socks5h";
    case ProxyUrlError::MissingHost: return "代理地址缺少有效主机名";
    case ProxyUrlError::Credentials: return "代理地址不能包含用户名/密码";
  }
  return "代理地址无法解析";
}

AppError rejected_source(UrlGuardError error) { return AppError::engine_error(std::string(message(error))); }

AppError rejected_proxy(ProxyUrlError error) { return AppError::engine_error(std::string(message(error))); }

Expected<std::string, UrlGuardError> validate_custom_source_url(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return std::unexpected(UrlGuardError::Empty);
  if (has_rejected_character(trimmed)) return std::unexpected(UrlGuardError::Unparsable);
  // The parser skips any number of slashes after "https:", so "https:///x"
  // would take "x" for the host; say plainly that the host is missing.
  const std::string lowered = text::ascii_lower(trimmed);
  if (text::starts_with(lowered, "https://") && (lowered.size() == 8 || lowered[8] == '/'))
    return std::unexpected(UrlGuardError::MissingHost);

  const auto url = parse_web_url(trimmed);
  if (!url) return std::unexpected(UrlGuardError::Unparsable);
  if (url->scheme != "https") return std::unexpected(UrlGuardError::NotHttps);
  if (has_credentials(*url)) return std::unexpected(UrlGuardError::Credentials);
  if (!url->host || url->host->empty()) return std::unexpected(UrlGuardError::MissingHost);
  if (const auto refused = classify_source_host(*url->host)) return std::unexpected(*refused);
  // Callers should keep this form, since it is the spelling of exactly what was checked.
  return url->serialize();
}

Expected<std::string, ProxyUrlError> validate_proxy_url(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return std::unexpected(ProxyUrlError::Empty);
  if (has_rejected_character(trimmed)) return std::unexpected(ProxyUrlError::Unparsable);
  const auto url = parse_web_url(trimmed);
  if (!url) return std::unexpected(ProxyUrlError::Unparsable);
  const std::string& scheme = url->scheme;
  if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h")
    return std::unexpected(ProxyUrlError::Scheme);
  if (has_credentials(*url)) return std::unexpected(ProxyUrlError::Credentials);
  // "socks5:///x" parses with an empty host, which names no proxy either.
  if (!url->host || url->host->empty()) return std::unexpected(ProxyUrlError::MissingHost);
  return url->serialize();
}

Expected<std::string, AppError> check_settings_proxy_url(std::string_view text, std::string_view label) {
  // Not const, so that the accepted string can be moved out.
  auto accepted = validate_proxy_url(text);
  if (accepted) return std::move(*accepted);
  const std::string_view reason = message(accepted.error());
  // The address itself stays out of the log: it may carry a password.
  LOG_WARN(kCommandsLogTarget, "url_guard rejected {} proxy reason={}", label, reason);
  return std::unexpected(rejected_proxy(accepted.error()));
}

// Any value other than Arm64 reads as "x64".
std::string_view to_string(ReleaseArch arch) { return arch == ReleaseArch::Arm64 ? "arm64" : "x64"; }

std::optional<ReleaseArch> parse_arch(std::string_view text) {
  const std::string name = text::ascii_lower(text::trim(text));
  if (name == "x64" || name == "amd64" || name == "x86_64") return ReleaseArch::X64;
  if (name == "arm64" || name == "aarch64") return ReleaseArch::Arm64;
  return std::nullopt;
}

Expected<std::string, AppError> parse_sha256_digest(const GithubAsset& asset) {
  constexpr std::string_view kPrefix = "sha256:";
  const std::string_view digest = asset.digest ? std::string_view(*asset.digest) : std::string_view{};
  // The prefix match is case-sensitive: "SHA256:" is treated like a missing digest.
  if (!asset.digest || !text::starts_with(digest, kPrefix))
    return std::unexpected(with_outside_text(
        ErrorCode::EngineError, fmt::format("GitHub 资产 {} 缺少 SHA-256 digest", asset.name), {asset.name}));
  const std::string_view hex = digest.substr(kPrefix.size());
  // SHA-256 has 32 bytes, hence 64 digits. The length result is carried through the loop, so one
  // bad character or a wrong length leaves it false.
  bool valid = hex.size() == 64;
  for (const char c : hex) valid = valid && text::is_ascii_hex(static_cast<unsigned char>(c));
  if (!valid)
    return std::unexpected(with_outside_text(
        ErrorCode::EngineError, fmt::format("GitHub 资产 {} 的 SHA-256 digest 无效", asset.name), {asset.name}));
  // Lower case gives each digest a single spelling, so it can be compared as text.
  return text::ascii_lower(hex);
}

}  // namespace morva
