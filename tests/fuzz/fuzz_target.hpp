#pragma once
// One fuzz target: a function of the input bytes that must return for every
// input, and stops the process when a property that must hold does not.
//
//   MORVA_FUZZ_TARGET(json) { ... data ... }
//
// In the fuzz build (MORVA_FUZZ_MAIN) the body becomes libFuzzer's entry
// point; in the ordinary test suite it joins a table that the regression
// test runs over the seed corpus and every input a finding left behind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#ifndef MORVA_FUZZ_MAIN
#include "tests/fuzz/fuzz_registry.hpp"
#endif

// Prints what broke and aborts, which both libFuzzer and the test suite
// report as a failure.
#define FUZZ_CHECK(condition)                                                                    \
  do {                                                                                           \
    if (!(condition)) {                                                                          \
      std::fprintf(stderr, "%s:%d: fuzz property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                              \
    }                                                                                            \
  } while (false)

#ifdef MORVA_FUZZ_MAIN
#define MORVA_FUZZ_TARGET(name)                                                      \
  static void morva_fuzz_##name(std::string_view data);                              \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {         \
    morva_fuzz_##name(std::string_view(reinterpret_cast<const char*>(bytes), size)); \
    return 0;                                                                        \
  }                                                                                  \
  static void morva_fuzz_##name(std::string_view data)
#else
#define MORVA_FUZZ_TARGET(name)                                                                            \
  static void morva_fuzz_##name(std::string_view data);                                                    \
  static const bool morva_fuzz_registered_##name = morva::fuzz::register_target(#name, morva_fuzz_##name); \
  static void morva_fuzz_##name(std::string_view data)
#endif
