/*
 * Turns address text into a normalised WebUrl by browser rules and writes it back as canonical
 * text; a separate entry point splits RFC 3986 addresses through Boost.URL and normalises nothing.
 * A web address is checked as UTF-8, stripped of controls and fed byte by byte to a state machine
 * that fills one WebUrl. When the host text is complete, the host functions decide between IPv6,
 * opaque, IPv4 and domain. Components are percent-encoded as they are collected, so serializing
 * just joins them. Refusals travel back as the fixed reason texts below. The ICU converter is
 * shared between calls, while each parser object owns its text and serves one run.
 */
#include "base/url.hpp"

#include <cstddef>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <unicode/uidna.h>
#include <boost/url/parse.hpp>

#include "base/text.hpp"

namespace morva {
namespace {

using text::hex_value;
using text::is_ascii_alpha;
using text::is_ascii_digit;
using text::is_ascii_hex;

bool contains_any(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

// ---------------------------------------------------------------------------
// Percent-encoding

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// No set lists "%", so escapes already in the text pass through: "a%20b" stays as it is and does
// not become "a%2520b".
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;  // every set holds the C0 controls and non-ASCII
  const auto is_one_of = [c](std::string_view chars) {
    return chars.find(static_cast<char>(c)) != std::string_view::npos;
  };
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return is_one_of(" \"<>`");
    case EncodeSet::Query: return is_one_of(" \"#<>");
    // Differs from the plain query set by the apostrophe alone: "?a='" becomes "?a=%27" under
    // https and is left alone under a non-special scheme.
    case EncodeSet::SpecialQuery: return is_one_of(" \"#<>'");
    case EncodeSet::Path: return is_one_of(" \"#<>?^`{}");
    // The delimiters are in this set because a credential can contain them: "u:a:b@h" has the
    // password "a:b", stored as "a%3Ab".
    case EncodeSet::Userinfo: return is_one_of(" \"#<>?^`{}/:;=@[\\]|");
  }
  return true;
}

// Appends one byte of UTF-8 text; encoding byte by byte is the same as
// encoding the code point, since every set holds all non-ASCII bytes.
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (!needs_encoding(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  out += fmt::format("%{:02X}", c);
}

// Decodes once and leaves a "%" without two hex digits as it stands: "%41" gives "A", "%2541"
// gives "%41", and "%4" or "%zz" are unchanged. The result is raw bytes that may not be UTF-8, so
// parse_host checks it and parse_form_data repairs it.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex(s[i + 1]) && is_ascii_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Why an address is refused, in the words of the URL rules' failures.

constexpr std::string_view kNoBase = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomain = "invalid international domain name";
constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
constexpr std::string_view kInvalidUtf8 = "invalid UTF-8";

// ---------------------------------------------------------------------------
// Hosts

constexpr std::string_view kForbiddenHostChars{"\0\t\n\r #/:<>?@[\\]^|", 17};

// Adds "%", DEL and the remaining controls to the list used for opaque hosts. Domains are decoded
// before this test, so a "%" found here is a leftover, as in "a%zz.com", and the host is refused.
bool is_forbidden_domain_char(unsigned char c) {
  return c <= 0x1F || c == '%' || c == 0x7F || kForbiddenHostChars.find(static_cast<char>(c)) != std::string_view::npos;
}

// An IPv4 part: decimal, "0x" hexadecimal or leading-zero octal. Values too
// large for any address saturate, so the caller's range checks refuse them.
std::optional<uint64_t> parse_ipv4_number(std::string_view part) {
  // An empty part is not zero but no number, which makes parse_ipv4 refuse "1..2".
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    // The rest is read as octal, so "010" is 8 and "08" is no number at all.
    part.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (const char c : part) {
    const bool digit_ok = radix == 16 ? is_ascii_hex(c) : (c >= '0' && c < '0' + radix);
    if (!digit_ok) return std::nullopt;
    // Beyond 2^40 the value stops growing, so a long run of digits cannot wrap round to a small
    // number. Later digits are still checked, and a bad one still fails the part.
    value = value > (uint64_t{1} << 40) ? value : value * radix + hex_value(c);
  }
  return value;  // "0x" and "0" alone are zero
}

// Whether a host is to be read as an IPv4 address: its last label (a single
// trailing dot ignored) is a number.
bool ends_in_a_number(std::string_view host) {
  auto parts = text::split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // All-digit labels count even if they are not valid numbers: "a.09" goes on to parse_ipv4 and is
  // refused there instead of passing as a domain. The parse below adds hexadecimal labels such as
  // "a.0x1f".
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

// 1 to 4 parts: "127.0.0.1", "127.1", "0x7f.1", "2130706433". The last part
// fills all remaining bytes.
std::optional<uint32_t> parse_ipv4(std::string_view host) {
  auto parts = text::split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const uint64_t last = numbers.back();
  // With n parts the last has 5 - n bytes to fill: in "127.1" it may go up to 2^24 - 1, and a lone
  // number up to 2^32 - 1. The saturated values fail here too, and the sum below cannot spill into
  // the earlier parts.
  if (last >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t address = last;
  // Part i lands in byte 3 - i, counted from the low end: "127.1" gives (127 << 24) + 1 =
  // 2130706433, which is 127.0.0.1.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

// The text between the brackets: eight 16-bit groups, "::" for a run of zero
// groups, and optionally a dotted IPv4 address as the last 32 bits.
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> address{};
  size_t group = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  // Past the end this gives -1, which equals no byte, so the lookahead below needs no length
  // checks.
  const auto at = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" takes one slot for itself, which stays zero, and compress records the slot after
    // it. The groups that follow are stored from there and moved to the end once their number is
    // known. Since the slot counts, "1:2:3:4:5:6:7::" fits, while eight written groups plus "::"
    // do not.
    compress = ++group;
  }
  while (at(p) != -1) {
    if (group == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave it open how many zero groups each one stands for.
      if (compress) return std::nullopt;
      ++p;
      compress = ++group;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    // Four digits at most keep value within 16 bits. A fifth digit is neither ":" nor the end, so
    // the checks after the loop refuse it.
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p, ++length;
    }
    if (at(p) == '.') {
      // Embedded IPv4: re-read this group as the first decimal number.
      if (length == 0) return std::nullopt;
      // The digits were taken as hexadecimal, "192" as 0x192, so the position goes back to read
      // them as decimal and value is dropped.
      p -= length;
      // The dotted address fills two groups, so group 6 is the last place it can start.
      if (group > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        std::optional<unsigned> number;
        while (is_ascii_digit(at(p))) {
          const unsigned digit = at(p) - '0';
          if (!number)
            number = digit;
          else if (*number == 0)
            return std::nullopt;  // no leading zeros
          else
            number = *number * 10 + digit;
          // Tested after each digit, so number stays small however many digits follow.
          if (*number > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one group: 192 and then 168 give 192 * 0x100 + 168 = 0xC0A8.
        // The group index moves on after the second and the fourth number.
        address[group] = static_cast<uint16_t>(address[group] * 0x100 + *number);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++group;
      }
      if (numbers_seen != 4) return std::nullopt;
      // The loop above ran to the end of the text, so nothing can follow the dotted address.
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ":" needs something after it. "1:" is refused here, while in "1::" the second ":"
      // is handled at the top of the next round.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[group++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // Moves the groups stored after "::" to the end, last one first, and the zeros they swap with
    // fill the gap. For "1::2:3" the slots hold 1, 0, 2, 3 with compress 2 and group 4, so two
    // swaps put 3 in slot 7 and 2 in slot 6.
    size_t swaps = group - *compress;
    for (group = 7; group != 0 && swaps > 0; --group, --swaps)
      std::swap(address[group], address[*compress + swaps - 1]);
  } else if (group != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero groups becomes "::".
  std::optional<size_t> compress;
  // Starting at one keeps a lone zero group as "0", and the strict comparison below keeps the
  // earlier of two equal runs: 1:0:0:2:0:0:3:4 is written "1::2:0:0:3:4".
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    size_t run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > best) best = run, compress = i;
    i += run ? run : 1;
  }
  std::string out;
  bool skipping_zeros = false;
  for (size_t i = 0; i < 8; ++i) {
    if (skipping_zeros && address[i] == 0) continue;
    skipping_zeros = false;
    if (compress == i) {
      // The group before has already written its own ":", so one more completes the "::". At the
      // start there is none, so both are written.
      out += i == 0 ? "::" : ":";
      skipping_zeros = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  return out;
}

bool is_ascii(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  return true;
}

// Such a label needs ICU even when the whole name is ASCII, because its punycode has to be
// validated.
bool has_punycode_label(std::string_view domain) {
  for (const auto label : text::split(domain, '.'))
    if (label.size() >= 4 && text::iequals_ascii(label.substr(0, 4), "xn--")) return true;
  return false;
}

// The one UTS #46 converter, as browsers configure it: non-transitional
// (so "ß" stays "ß" and becomes xn--), with the bidi and joiner checks. The
// STD3 rules stay off on purpose: with them disallowed characters would be
// refused or dropped by the mapping, whereas without them they map to their
// ASCII forms ("evil.com／" becomes "evil.com/") and the forbidden-character
// check below refuses the host. ICU's converter is immutable once made and
// may be used by any thread.
const UIDNA* uts46() {
  // Initialised once, even when several threads arrive together. A failed open is kept as null as
  // well, and uts46_to_ascii then refuses the names that need ICU.
  static const UIDNA* const converter = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
        &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return converter;
}

// What ICU reports although the URL rules do not refuse it: the hyphen rules
// (CheckHyphens off) and the DNS length rules (VerifyDnsLength off).
constexpr uint32_t kToleratedIdnaErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                          UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                          UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

std::optional<std::string> uts46_to_ascii(const std::string& domain) {
  const UIDNA* converter = uts46();
  // ICU counts in int32_t. The limit also leaves room for the output buffer of twice the size plus
  // 16.
  if (converter == nullptr || domain.size() > INT32_MAX / 4) return std::nullopt;
  const auto length = static_cast<int32_t>(domain.size());
  // Mapping and punycode rarely grow a name much; one retry with the size
  // ICU asks for covers the rest.
  std::string out(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = uidna_nameToASCII_UTF8(converter, domain.data(), length, out.data(),
                                                   static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<size_t>(written), '\0');
      continue;
    }
    // ICU reports faults in the name through info.errors while status still says success, so both
    // are tested.
    if (U_FAILURE(status) || (info.errors & ~kToleratedIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<size_t>(written));
    return out;
  }
  return std::nullopt;
}

// The URL rules' domain-to-ASCII: UTS #46 ToASCII, then an empty result is
// refused, then no forbidden domain code point may remain.
Expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
  std::optional<std::string> result;
  // For ASCII without xn-- labels the mapping is only lower-casing.
  if (is_ascii(domain) && !has_punycode_label(domain)) {
    result = text::ascii_lower(domain);
  } else {
    result = uts46_to_ascii(domain);
  }
  if (!result) return std::unexpected(std::string(kInvalidDomain));
  // A name with text in it can still map to nothing: a lone soft hyphen ("%C2%AD") is ignored by
  // UTS #46, and the empty-label error is among the tolerated ones, so the refusal has to happen
  // here.
  if (result->empty()) return std::unexpected(std::string(kEmptyHost));
  for (const char c : *result)
    if (static_cast<unsigned char>(c) > 0x7F || is_forbidden_domain_char(static_cast<unsigned char>(c)))
      return std::unexpected(std::string(kInvalidDomainCharacter));
  return std::move(*result);
}

// The order of the tests decides the kind. Brackets mean IPv6 under any scheme. Other hosts of
// non-special schemes stay text and are not read as IPv4. For special schemes the name is decoded
// and mapped before the number test, so "%3127.1" and full-width digits are recognised as IPv4
// too.
Expected<UrlHost, std::string> parse_host(std::string_view input, bool is_special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::unexpected(std::string(kInvalidIpv6));
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(std::string(kInvalidIpv6));
    UrlHost host;
    host.kind = UrlHost::Kind::Ipv6;
    host.ipv6 = *address;
    return host;
  }
  if (!is_special) {
    if (contains_any(input, kForbiddenHostChars)) return std::unexpected(std::string(kInvalidDomainCharacter));
    UrlHost host;
    host.kind = UrlHost::Kind::Opaque;
    for (const char c : input) append_encoded(host.name, static_cast<unsigned char>(c), EncodeSet::C0Control);
    return host;
  }
  const std::string domain = percent_decode(input);
  if (!text::is_valid_utf8(domain)) return std::unexpected(std::string(kInvalidDomain));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::unexpected(std::move(ascii.error()));
  if (ends_in_a_number(*ascii)) {
    const auto address = parse_ipv4(*ascii);
    if (!address) return std::unexpected(std::string(kInvalidIpv4));
    UrlHost host;
    host.kind = UrlHost::Kind::Ipv4;
    host.ipv4 = *address;
    return host;
  }
  UrlHost host;
  host.name = std::move(*ascii);
  return host;
}

// ---------------------------------------------------------------------------
// Schemes and paths

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_single_dot_segment(std::string_view s) { return s == "." || text::iequals_ascii(s, "%2e"); }

// The path is not decoded, so the escaped dots have to be matched as text: "/a/%2E%2e/b" shortens
// just like "/a/../b".
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || text::iequals_ascii(s, ".%2e") || text::iequals_ascii(s, "%2e.") ||
         text::iequals_ascii(s, "%2e%2e");
}

// ---------------------------------------------------------------------------
// The parser: the state machine of the URL Standard, for absolute addresses
// only. A "reconsume" steps the position back so the next round reads the
// same character again in the new state.

class Parser {
 public:
  explicit Parser(std::string input) : in_(std::move(input)) {}

  Expected<WebUrl, std::string> run() {
    // The end of the text is passed to the states as kEof so that each can finish its component. A
    // state that reconsumes at the end leaves p_ below the size, and the loop comes round with
    // kEof again for the next state. The result is returned once a step leaves p_ at or past the
    // end, and it is moved out, so run is good for one call.
    for (;; ++p_) {
      if (!step(at(p_))) return std::unexpected(std::string(error_));
      if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) return std::move(url_);
    }
  }

 private:
  enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };
  // Bytes are returned as 0 to 255, so this value cannot be mistaken for one, not even for NUL or
  // 0xFF.
  static constexpr int kEof = -1;

  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(in_.size()) ? static_cast<unsigned char>(in_[i]) : kEof;
  }
  bool special() const { return is_special_scheme(url_.scheme); }
  void reconsume() { --p_; }
  // The characters that end an authority, a host or a port.
  bool ends_authority(int c) const { return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\'); }
  bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }

  bool step(int c) {
    switch (state_) {
      case State::SchemeStart: return scheme_start(c);
      case State::Scheme: return scheme(c);
      case State::SpecialAuthoritySlashes:
        if (c == '/' && at(p_ + 1) == '/')
          ++p_;
        else
          reconsume();
        state_ = State::SpecialAuthorityIgnoreSlashes;
        return true;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          reconsume();
        }
        return true;
      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          reconsume();
        }
        return true;
      case State::Authority: return authority(c);
      case State::Host: return host(c);
      case State::Port: return port(c);
      case State::File: return file(c);
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
        } else {
          state_ = State::Path;
          reconsume();
        }
        return true;
      case State::FileHost: return file_host(c);
      case State::PathStart: return path_start(c);
      case State::Path: return path(c);
      case State::OpaquePath: return opaque_path(c);
      case State::Query: return query(c);
      case State::Fragment:
        if (c != kEof) append_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
        return true;
    }
    return false;
  }

  bool scheme_start(int c) {
    if (!is_ascii_alpha(c)) return fail(kNoBase);  // no scheme, and there is no base to resolve against
    buffer_ += text::to_ascii_lower(static_cast<char>(c));
    state_ = State::Scheme;
    return true;
  }

  bool scheme(int c) {
    if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += text::to_ascii_lower(static_cast<char>(c));
      return true;
    }
    // The end of the text fails here too: "example.com" consists of scheme characters throughout
    // and never meets a ":".
    if (c != ':') return fail(kNoBase);
    url_.scheme = std::exchange(buffer_, {});
    if (url_.scheme == "file") {
      state_ = State::File;
    } else if (special()) {
      state_ = State::SpecialAuthoritySlashes;
    } else if (at(p_ + 1) == '/') {
      state_ = State::PathOrAuthority;
      ++p_;
    } else {
      // A host and port without a scheme ends up here: "localhost:8080" reads as the scheme
      // "localhost" with the opaque path "8080".
      url_.has_opaque_path = true;
      state_ = State::OpaquePath;
    }
    return true;
  }

  // Collects up to the end of the authority; a "@" moves what came before it
  // into the user name and password, and the rest is read again as the host.
  bool authority(int c) {
    if (c == '@') {
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (const char b : buffer_) {
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_encoded(password_token_seen_ ? url_.password : url_.username, static_cast<unsigned char>(b),
                       EncodeSet::Userinfo);
      }
      buffer_.clear();
      return true;
    }
    if (ends_authority(c)) {
      if (at_sign_seen_ && buffer_.empty()) return fail(kEmptyHost);  // credentials but no host
      // Goes back to one before the first buffered byte, and the loop's own increment lands on it.
      // With "host" buffered and p_ on the "/" after it, p_ drops by 5 and the next step reads
      // "h". The buffer must be cleared, or the host would be collected twice.
      p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
      return true;
    }
    buffer_ += static_cast<char>(c);
    return true;
  }

  bool host(int c) {
    // Within brackets ":" belongs to the IPv6 text, so in "[::1]:80" it is the one after "]" that
    // starts the port.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return fail(kEmptyHost);
      if (!take_host()) return false;
      state_ = State::Port;
      return true;
    }
    if (ends_authority(c)) {
      reconsume();
      if (special() && buffer_.empty()) return fail(kEmptyHost);
      if (!take_host()) return false;
      state_ = State::PathStart;
      return true;
    }
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_ += static_cast<char>(c);
    return true;
  }

  bool take_host() {
    auto parsed = parse_host(buffer_, special());
    if (!parsed) return fail(parsed.error());
    url_.host = std::move(*parsed);
    buffer_.clear();
    return true;
  }

  bool port(int c) {
    if (is_ascii_digit(c)) {
      buffer_ += static_cast<char>(c);
      return true;
    }
    if (!ends_authority(c)) return fail(kInvalidPort);
    if (!buffer_.empty()) {
      uint32_t value = 0;
      for (const char d : buffer_) {
        value = value * 10 + (d - '0');
        // Checked per digit, so value cannot overflow on long input. Leading zeros do no harm:
        // "0080" is 80.
        if (value > 65535) return fail(kInvalidPort);
      }
      const auto port = static_cast<uint16_t>(value);
      url_.port = default_port(url_.scheme) == port ? std::nullopt : std::optional<uint16_t>(port);
      buffer_.clear();
    }
    state_ = State::PathStart;
    reconsume();
    return true;
  }

  bool file(int c) {
    url_.scheme = "file";
    url_.host = UrlHost{};
    if (c == '/' || c == '\\') {
      state_ = State::FileSlash;
    } else {
      state_ = State::Path;
      reconsume();
    }
    return true;
  }

  bool file_host(int c) {
    if (!(c == kEof || c == '/' || c == '\\' || c == '?' || c == '#')) {
      buffer_ += static_cast<char>(c);
      return true;
    }
    reconsume();
    // buffer_ is not cleared on this way out: Path carries on with it and stores the drive letter
    // as a segment.
    if (is_windows_drive_letter(buffer_)) {
      // "file://C:/x": the drive letter is the first path segment, not a host.
      state_ = State::Path;
      return true;
    }
    if (!buffer_.empty()) {
      if (!take_host()) return false;
      if (url_.host->kind == UrlHost::Kind::Domain && url_.host->name == "localhost") url_.host = UrlHost{};
    }
    state_ = State::PathStart;
    return true;
  }

  bool path_start(int c) {
    if (special()) {
      state_ = State::Path;
      if (c != '/' && c != '\\') reconsume();
    } else if (c == '?') {
      // The query exists from the "?" on, even if nothing follows, so an address ending in "?"
      // keeps it when serialized. A fragment works the same way with "#".
      url_.query.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else if (c != kEof) {
      state_ = State::Path;
      if (c != '/') reconsume();
    }
    return true;
  }

  bool path(int c) {
    if (!(c == kEof || is_slash(c) || c == '?' || c == '#')) {
      append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::Path);
      return true;
    }
    if (is_double_dot_segment(buffer_)) {
      shorten_path();
      // When a dot segment ends the path, an empty segment stands for the trailing slash:
      // "/a/b/.." gives "/a/". If a slash follows, the text after it supplies the next segment.
      if (!is_slash(c)) url_.path.emplace_back();
    } else if (is_single_dot_segment(buffer_)) {
      if (!is_slash(c)) url_.path.emplace_back();
    } else {
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      url_.path.push_back(buffer_);
    }
    buffer_.clear();
    if (c == '?') {
      url_.query.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    }
    return true;
  }

  void shorten_path() {
    const bool drive_only = url_.scheme == "file" && url_.path.size() == 1 && url_.path[0].size() == 2 &&
                            is_ascii_alpha(url_.path[0][0]) && url_.path[0][1] == ':';
    if (!drive_only && !url_.path.empty()) url_.path.pop_back();
  }

  bool opaque_path(int c) {
    if (c == '?') {
      url_.query.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else if (c != kEof) {
      append_encoded(url_.opaque_path, static_cast<unsigned char>(c), EncodeSet::C0Control);
    }
    return true;
  }

  bool query(int c) {
    if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else if (c != kEof) {
      append_encoded(*url_.query, static_cast<unsigned char>(c),
                     special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
    }
    return true;
  }

  // Records why the address is refused; the step then answers false.
  bool fail(std::string_view reason) {
    error_ = reason;
    return false;
  }

  std::string in_;
  std::string error_;
  // Counts bytes, not code points. It is signed because states step it back before the loop moves
  // it on.
  std::ptrdiff_t p_ = 0;
  State state_ = State::SchemeStart;
  WebUrl url_;
  // Shared by the states that collect text. Each leaves it empty for the next, except that
  // FileHost hands a drive letter on to Path.
  std::string buffer_;
  bool at_sign_seen_ = false;
  // Set by the first ":" in the credentials and not reset, so what later "@" signs bring in goes
  // to the password.
  bool password_token_seen_ = false;
  bool inside_brackets_ = false;
};

// What the parser reads: the text without leading and trailing controls and
// spaces, and without any tab or line break inside.
std::string preprocess(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // Dropping these joins the text around them, so a scheme broken by a line feed still reads as
  // one. Inner spaces stay and are left to the states: escaped in a path, refused in a host.
  std::string out;
  out.reserve(input.size());
  for (const char c : input)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

}  // namespace

std::string UrlHost::serialize() const {
  switch (kind) {
    case Kind::Ipv4:
      return fmt::format("{}.{}.{}.{}", ipv4 >> 24, (ipv4 >> 16) & 0xFF, (ipv4 >> 8) & 0xFF, ipv4 & 0xFF);
    case Kind::Ipv6: return "[" + serialize_ipv6(ipv6) + "]";
    case Kind::Domain:
    case Kind::Opaque: break;
  }
  return name;
}

bool WebUrl::is_special() const { return is_special_scheme(scheme); }

std::string WebUrl::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host->serialize();
    if (port) out += fmt::format(":{}", *port);
  }
  if (has_opaque_path) {
    out += opaque_path;
  } else {
    // Without a host, "//" at the start of the path would read as one.
    if (!host && path.size() > 1 && path[0].empty()) out += "/.";
    // Each segment brings its own "/", so one empty segment gives "/" and an empty path gives
    // nothing.
    for (const auto& segment : path) out += "/" + segment;
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Expected<WebUrl, std::string> parse_web_url(std::string_view input) {
  // Must come first: the parser handles single bytes and would percent-encode a broken sequence
  // without noticing.
  if (!text::is_valid_utf8(input)) return std::unexpected(std::string(kInvalidUtf8));
  return Parser(preprocess(input)).run();
}

std::vector<std::pair<std::string, std::string>> parse_form_data(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto decode = [](std::string_view part) {
    // Plus signs are replaced before decoding, so an escaped one survives: "a+b%2Bc" gives "a
    // b+c".
    std::string spaced(part);
    for (char& c : spaced)
      if (c == '+') c = ' ';
    return text::lossy_utf8(percent_decode(spaced));
  };
  for (const std::string_view pair : text::split(query, '&')) {
    if (pair.empty()) continue;
    const size_t equals = pair.find('=');
    const std::string_view name = pair.substr(0, equals);
    // Without "=" the whole pair is the name, since substr with npos takes everything: "a" gives
    // ("a", ""), "=b" gives ("", "b") and "a=b=c" gives ("a", "b=c").
    const std::string_view value = equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
    pairs.emplace_back(decode(name), decode(value));
  }
  return pairs;
}

std::string url_host_for_log(std::string_view text) {
  const auto url = parse_web_url(text::trim(text));
  if (!url || !url->host || url->host->empty()) return "<invalid-url>";
  std::string out = url->scheme + "://" + url->host->serialize();
  if (url->port) out += fmt::format(":{}", *url->port);
  return out;
}

Expected<UriParts, std::string> parse_uri(std::string_view input, UriGrammar grammar) {
  const auto parsed = [&] {
    switch (grammar) {
      case UriGrammar::AbsoluteUri: return boost::urls::parse_absolute_uri(input);
      case UriGrammar::Uri: return boost::urls::parse_uri(input);
      case UriGrammar::UriReference: break;
    }
    return boost::urls::parse_uri_reference(input);
  }();
  if (!parsed) return std::unexpected(parsed.error().message());
  // Boost's result refers to the characters of input, so the parts are copied into strings that
  // outlive it.
  UriParts parts;
  if (parsed->has_scheme()) parts.scheme = std::string(parsed->scheme());
  parts.has_authority = parsed->has_authority();
  parts.has_userinfo = parsed->has_userinfo();
  // The encoded accessors return the escapes as written, where host() and path() would decode
  // them.
  parts.host = std::string(parsed->encoded_host());
  if (parsed->has_port()) parts.port = std::string(parsed->port());
  parts.path = std::string(parsed->encoded_path());
  return parts;
}

}  // namespace morva
