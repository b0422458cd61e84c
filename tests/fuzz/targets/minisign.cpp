// Minisign public keys and signatures, in their file forms and as the
// base64 texts that the configuration and the update feed carry.
#include "src/app/self_update/minisign.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace ms = morva::minisign;

MORVA_FUZZ_TARGET(minisign) {
  (void)ms::parse_public_key(data);
  (void)ms::parse_public_key_file(data);
  (void)ms::decode_public_key_setting(data);
  (void)ms::decode_signature_setting(data);

  const auto signature = ms::parse_signature_file(data);
  if (signature) {
    // No key made up here verifies anything.
    ms::PublicKey key;
    key.key_id = signature->key_id;
    const auto verdict = ms::verify(key, *signature, data);
    FUZZ_CHECK(!verdict && verdict.error().starts_with("signature verification failed"));
  }

  // Base64 both ways.
  const auto again = ms::base64_decode(ms::base64_encode(data));
  FUZZ_CHECK(again && *again == data);
  const auto decoded = ms::base64_decode(data);
  if (decoded) {
    const auto twice = ms::base64_decode(ms::base64_encode(*decoded));
    FUZZ_CHECK(twice && *twice == *decoded);
  }
}
