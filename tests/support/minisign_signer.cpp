/*
 * Makes Ed25519 key pairs with libsodium and writes minisign key and signature texts with them.
 * generate() fills the pair, and the other methods only read it. public_key_setting() and
 * sign_base64() encode a whole file, comment lines included, in base64 once more.
 */
#include "tests/support/minisign_signer.hpp"

#include <cstring>
#include <stdexcept>

#include <sodium.h>

#include "src/app/self_update/minisign.hpp"

namespace morva::testing {
namespace {

// Takes the size explicitly, so zero bytes in keys and signatures are kept.
std::string bytes_of(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::array<uint8_t, 64> detached(const std::array<uint8_t, 64>& secret, std::string_view message) {
  std::array<uint8_t, 64> out{};
  crypto_sign_detached(out.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret.data());
  return out;
}

}  // namespace

MinisignKeyPair MinisignKeyPair::generate() {
  // Must come before the key and random calls; a repeated sodium_init() returns 1, so only a
  // negative value is a failure.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  MinisignKeyPair pair;
  crypto_sign_keypair(pair.public_key.data(), pair.secret_key.data());
  randombytes_buf(pair.key_id.data(), pair.key_id.size());
  return pair;
}

std::string MinisignKeyPair::public_key_file() const {
  // 2 + 8 + 32 = 42 bytes, which base64 turns into 56 characters.
  const std::string line =
      "Ed" + bytes_of(key_id.data(), key_id.size()) + bytes_of(public_key.data(), public_key.size());
  return "untrusted comment: minisign public key: " + minisign::key_id_hex(key_id) + "\n" +
         minisign::base64_encode(line) + "\n";
}

std::string MinisignKeyPair::public_key_setting() const { return minisign::base64_encode(public_key_file()); }

std::string MinisignKeyPair::sign(std::string_view data, std::string_view trusted_comment, Form form) const {
  std::array<uint8_t, 64> signature{};
  if (form == Form::Prehashed) {
    // An unkeyed 64-byte BLAKE2b hash is signed here in place of the data.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    signature = detached(secret_key, bytes_of(hash.data(), hash.size()));
  } else {
    signature = detached(secret_key, data);
  }
  const std::string algorithm = form == Form::Prehashed ? "ED" : "Ed";
  const std::string signature_bytes = bytes_of(signature.data(), signature.size());
  // 2 + 8 + 64 = 74 bytes, or 100 characters of base64.
  const std::string head = algorithm + bytes_of(key_id.data(), key_id.size()) + signature_bytes;
  // Covers the signature together with the comment's text, without its label, so neither can be
  // swapped alone.
  const std::array<uint8_t, 64> global = detached(secret_key, signature_bytes + std::string(trusted_comment));
  return "untrusted comment: signature from minisign secret key\n" + minisign::base64_encode(head) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
         minisign::base64_encode(bytes_of(global.data(), global.size())) + "\n";
}

std::string MinisignKeyPair::sign_base64(std::string_view data, Form form) const {
  return minisign::base64_encode(sign(data, "timestamp:1700000000\tfile:package", form));
}

}  // namespace morva::testing
