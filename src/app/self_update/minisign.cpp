/*
 * Reads minisign public keys and signature files and checks Ed25519 signatures over data in memory
 * or on disk. Text is split into lines, each base64 line is decoded to an exact length, and the
 * bytes are cut into key or signature fields at fixed offsets. Both checks then run in two stages:
 * first the key id and the signed trusted comment, then the data itself, either raw or as a
 * BLAKE2b hash. Failures come back as text; the only shared state is libsodium's one-time
 * initialisation.
 */
#include "src/app/self_update/minisign.hpp"

#include <cstring>
#include <fstream>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "base/text.hpp"

namespace morva::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kFailed = "signature verification failed";

// sodium_init gives 0 on the first call, 1 when already initialised and -1 on failure, hence the
// test for >= 0. The result is kept for the life of the process, so a failure is not retried.
bool sodium_ready() {
  // sodium_init is safe to call from several threads and more than once.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines of a small text file, without line ends; trailing empty lines
// dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so the caller's buffer has to outlive them.
  std::vector<std::string_view> lines;
  for (std::string_view line : text::split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Exactly `N` bytes of base64, or why not.
template <size_t N>
Expected<std::array<uint8_t, N>, std::string> decode_exact(std::string_view base64, std::string_view what) {
  auto bytes = base64_decode(text::trim_ascii(base64));
  if (!bytes) return std::unexpected(fmt::format("{}: {}", what, bytes.error()));
  // The length has to match before the copy below, which reads exactly N bytes from the decoded
  // text.
  if (bytes->size() != N)
    return std::unexpected(fmt::format("{}: expected {} bytes, found {}", what, N, bytes->size()));
  std::array<uint8_t, N> out{};
  std::memcpy(out.data(), bytes->data(), N);
  return out;
}

std::string failed(std::string_view why) { return fmt::format("{}: {}", kFailed, why); }

// Everything but the check of the data: key id and global signature.
Expected<void, std::string> check_envelope(const PublicKey& key, const Signature& signature) {
  // Callers run this before they look at the data, so a wrong key or an altered comment ends the
  // check early.
  if (!sodium_ready()) return std::unexpected(failed("libsodium could not be initialised"));
  if (signature.key_id != key.key_id)
    return std::unexpected(failed(
        fmt::format("signed with key {}, expected key {}", key_id_hex(signature.key_id), key_id_hex(key.key_id))));
  // The global signature covers the 64 signature bytes followed directly by the comment text. That
  // ties the comment to this one signature: it cannot be moved to another.
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size(),
                                  key.key.data()) != 0)
    return std::unexpected(failed("the trusted comment is not signed by this key"));
  return {};
}

Expected<void, std::string> check_signature_over(const PublicKey& key, const Signature& signature,
                                                 const unsigned char* message, size_t length) {
  if (crypto_sign_verify_detached(signature.signature.data(), message, length, key.key.data()) != 0)
    return std::unexpected(failed("the signature does not match the data"));
  return {};
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return text::base64_encode(bytes); }

Expected<std::string, std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) return std::unexpected(std::string("libsodium could not be initialised"));
  // Four characters give three bytes; the extra three leave room for an incomplete group. The 56
  // characters of a key line reserve 45 bytes, of which 42 are used.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  // No characters are ignored and no end pointer is passed, so inner spaces, line breaks or
  // trailing text make the decoding fail. Callers therefore trim first. Empty input succeeds with
  // an empty result.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::unexpected(std::string("invalid base64"));
  out.resize(length);
  return out;
}

std::string key_id_hex(const KeyId& id) {
  uint64_t value = 0;
  // The id is stored with its lowest byte first, so the loop runs from the last byte down: 01 02
  // 03 04 05 06 07 08 prints as 0807060504030201.
  for (size_t i = id.size(); i-- > 0;) value = (value << 8) | id[i];
  return fmt::format("{:016X}", value);
}

Expected<PublicKey, std::string> parse_public_key(std::string_view base64_line) {
  // 42 bytes: two for the algorithm, eight for the key id from offset 2, and 32 for the key from
  // offset 10.
  auto bytes = decode_exact<42>(base64_line, "invalid public key");
  if (!bytes) return std::unexpected(bytes.error());
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return std::unexpected(std::string("invalid public key: unsupported algorithm"));
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
  return key;
}

Expected<PublicKey, std::string> parse_public_key_file(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  if (lines.size() != 2 || !text::starts_with(lines[0], kUntrustedPrefix))
    return std::unexpected(std::string("invalid public key: expected a comment line and a key line"));
  return parse_public_key(lines[1]);
}

// Two layers of base64: the outer one wraps the whole two-line file, the inner one is the key line
// within it.
Expected<PublicKey, std::string> decode_public_key_setting(std::string_view base64_file) {
  auto file = base64_decode(text::trim_ascii(base64_file));
  if (!file) return std::unexpected("invalid public key: " + file.error());
  return parse_public_key_file(*file);
}

Expected<Signature, std::string> parse_signature_file(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  if (lines.size() != 4 || !text::starts_with(lines[0], kUntrustedPrefix) ||
      !text::starts_with(lines[2], kTrustedPrefix))
    return std::unexpected(std::string("invalid signature: expected four lines with their comments"));

  // 74 bytes: two for the algorithm, eight for the key id, and 64 for the signature from offset
  // 10.
  auto head = decode_exact<74>(lines[1], "invalid signature");
  if (!head) return std::unexpected(head.error());
  Signature signature;
  // Only the case of the second letter tells the forms apart: "ED" signs a hash of the data, "Ed"
  // the data itself.
  const uint8_t a = (*head)[0], b = (*head)[1];
  if (a == 'E' && b == 'D') {
    signature.algorithm = Signature::Algorithm::Prehashed;
  } else if (a == 'E' && b == 'd') {
    signature.algorithm = Signature::Algorithm::Legacy;
  } else {
    return std::unexpected(std::string("invalid signature: unsupported algorithm"));
  }
  std::memcpy(signature.key_id.data(), head->data() + 2, signature.key_id.size());
  std::memcpy(signature.signature.data(), head->data() + 10, signature.signature.size());
  // The prefix is not part of the signed text, so it is cut off here. The rest stays untrimmed,
  // since one changed byte would break the global signature.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));

  auto global = decode_exact<64>(lines[3], "invalid signature: global signature");
  if (!global) return std::unexpected(global.error());
  signature.global_signature = *global;
  return signature;
}

Expected<Signature, std::string> decode_signature_setting(std::string_view base64_file) {
  auto file = base64_decode(text::trim_ascii(base64_file));
  if (!file) return std::unexpected("invalid signature: " + file.error());
  return parse_signature_file(*file);
}

Expected<void, std::string> verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  if (auto envelope = check_envelope(key, signature); !envelope) return envelope;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (signature.algorithm == Signature::Algorithm::Legacy)
    return check_signature_over(key, signature, bytes, data.size());
  // The digest length is an input to BLAKE2b, so a shorter hash would not be a prefix of this one.
  // It has to stay at the 64 bytes minisign signs.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
  return check_signature_over(key, signature, hash.data(), hash.size());
}

Expected<void, std::string> verify_file(const PublicKey& key, const Signature& signature,
                                        const std::filesystem::path& file) {
  if (auto envelope = check_envelope(key, signature); !envelope) return envelope;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(failed(fmt::format("cannot read {}", file.string())));

  if (signature.algorithm == Signature::Algorithm::Legacy) {
    // The older form signs the data itself, so it has to be read whole.
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(failed(fmt::format("cannot read {}", file.string())));
    return check_signature_over(key, signature, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  }

  // Hashing in pieces gives the same digest as the single call in `verify`, without holding the
  // file in memory. The length has to be the same here, in the final call and in `verify`.
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(1 << 16);
  // The last read usually comes up short and ends the loop, but its bytes still count: 150000
  // bytes arrive as 65536, 65536 and 18928. An empty file adds nothing and is hashed as empty
  // data.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0)
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                static_cast<unsigned long long>(in.gcount()));
  }
  // The loop stops on a read error as well as at the end of the file; only the error sets the bad
  // bit.
  if (in.bad()) return std::unexpected(failed(fmt::format("cannot read {}", file.string())));
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return check_signature_over(key, signature, hash.data(), hash.size());
}

}  // namespace morva::minisign
