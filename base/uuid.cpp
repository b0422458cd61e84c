/*
 * Turns bytes from OpenSSL's RAND_bytes into a 64-bit number or a UUID text. Both take their bytes
 * from one helper, and a failed draw passes up through TRY as an error before any value is built.
 * The text check stands apart and draws nothing.
 */
#include "base/uuid.hpp"

#include <array>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "base/text.hpp"

namespace morva {
namespace {

template <size_t N>
Expected<std::array<unsigned char, N>, std::string> random_bytes() {
  std::array<unsigned char, N> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    return std::unexpected(std::string("the system's random source failed"));
  return bytes;
}

Expected<std::string, std::string> make_uuid(bool hyphens) {
  std::array<unsigned char, 16> bytes = TRY(random_bytes<16>());
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  // Keeps the low six bits and sets the top two to 10, so the fourth group starts with 8, 9, a or
  // b: 0xff becomes 0xbf.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  const std::string hex = text::hex_lower(bytes);
  if (!hyphens) return hex;
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

}  // namespace

Expected<uint64_t, std::string> random_u64() {
  const auto bytes = TRY(random_bytes<8>());
  uint64_t value = 0;
  for (const unsigned char byte : bytes) value = (value << 8) | byte;
  return value;
}

Expected<std::string, std::string> random_uuid() { return make_uuid(true); }

Expected<std::string, std::string> random_uuid_hex() { return make_uuid(false); }

bool is_uuid_text(std::string_view text) {
  // The length comes first, so the four hyphen places tested below exist in the text.
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? c != '-' : !(text::is_ascii_digit(c) || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace morva
