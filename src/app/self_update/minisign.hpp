#pragma once
// Minisign public keys and signatures, read and checked with libsodium.
//
// A public key file is two lines: "untrusted comment: …" and the base64 of
// the algorithm "Ed", an eight-byte key id and the 32-byte Ed25519 key.
// A signature file is four lines:
//
//   untrusted comment: <free text, not covered by any signature>
//   base64(algorithm "ED" or "Ed" | key id | 64-byte signature)
//   trusted comment: <text covered by the global signature>
//   base64(64-byte global signature over signature | trusted comment)
//
// With "ED" the signature covers the BLAKE2b-512 hash of the file, with the
// older "Ed" the file itself. A signature is good only when its key id is
// the key's, the signature is valid for the data, and the global signature
// is valid for the signature and the trusted comment.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace morva::minisign {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  enum class Algorithm { Prehashed, Legacy };  // "ED", "Ed"

  Algorithm algorithm = Algorithm::Prehashed;
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// The key's line: base64 of "Ed", key id and key.
Expected<PublicKey, std::string> parse_public_key(std::string_view base64_line);
// A whole public key file (comment line, key line).
Expected<PublicKey, std::string> parse_public_key_file(std::string_view text);
// A public key file stored as one base64 text, the form the compiled-in
// configuration keeps it in.
Expected<PublicKey, std::string> decode_public_key_setting(std::string_view base64_file);

// A whole signature file.
Expected<Signature, std::string> parse_signature_file(std::string_view text);
// A signature file stored as one base64 text, as an update feed carries it.
Expected<Signature, std::string> decode_signature_setting(std::string_view base64_file);

// Checks the signature of `data`. Every failure text starts with
// "signature verification failed".
Expected<void, std::string> verify(const PublicKey& key, const Signature& signature, std::string_view data);
// The same over a file's content, read in chunks for the prehashed form.
Expected<void, std::string> verify_file(const PublicKey& key, const Signature& signature,
                                        const std::filesystem::path& file);

// Base64 (the standard alphabet with padding), as minisign writes it.
std::string base64_encode(std::string_view bytes);
Expected<std::string, std::string> base64_decode(std::string_view text);

// The key id as the comments of minisign files show it: upper-case hex of
// the id read as a little-endian number.
std::string key_id_hex(const KeyId& id);

}  // namespace morva::minisign
