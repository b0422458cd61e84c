#pragma once
// Test support: a minisign key pair made on the spot, and a signer that
// writes public key and signature files the way minisign does.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace morva::testing {

struct MinisignKeyPair {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> public_key{};
  std::array<uint8_t, 64> secret_key{};

  // A fresh Ed25519 key pair with a random key id.
  static MinisignKeyPair generate();

  // "untrusted comment: minisign public key: <ID>\n<base64 key line>\n".
  std::string public_key_file() const;
  // That file as one base64 text (152 characters), as the configuration
  // keeps it.
  std::string public_key_setting() const;

  enum class Form { Prehashed, Legacy };
  // A signature file for `data`.
  std::string sign(std::string_view data, std::string_view trusted_comment = "timestamp:1700000000\tfile:package",
                   Form form = Form::Prehashed) const;
  // That file as one base64 text, as an update feed carries it.
  std::string sign_base64(std::string_view data, Form form = Form::Prehashed) const;
};

}  // namespace morva::testing
