#pragma once
// Makes OpenSSL's random generator fail for the life of the object, as a
// broken system source would: every RAND_bytes call answers 0.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>

namespace morva::testing {

class FailingRandomSource {
 public:
  FailingRandomSource() : previous_(RAND_get_rand_method()) { RAND_set_rand_method(&kFailing); }
  ~FailingRandomSource() { RAND_set_rand_method(previous_); }
  FailingRandomSource(const FailingRandomSource&) = delete;
  FailingRandomSource& operator=(const FailingRandomSource&) = delete;

 private:
  static int fail(unsigned char*, int) { return 0; }
  static int status() { return 0; }
  static inline const RAND_METHOD kFailing{nullptr, &fail, nullptr, nullptr, &fail, &status};
  const RAND_METHOD* previous_;
};

}  // namespace morva::testing
