#pragma once
// Failures are values: every fallible function returns std::expected. TRY
// unwraps a value or returns its error from the enclosing function.
#include <expected>
#include <utility>
#include <variant>

namespace morva {

using std::expected;
using std::unexpected;

// A success without a value.
using Unit = std::monostate;

}  // namespace morva

// TRY(expr): evaluates expr (a std::expected); on failure returns the error,
// otherwise yields the value. Works in functions whose error type can be
// constructed from expr's error type.
#define MORVA_TRY_CONCAT_(a, b) a##b
#define MORVA_TRY_CONCAT(a, b) MORVA_TRY_CONCAT_(a, b)
#define TRY(...)                                                                        \
  ({                                                                                    \
    auto&& MORVA_TRY_CONCAT(try_result_, __LINE__) = (__VA_ARGS__);                     \
    if (!MORVA_TRY_CONCAT(try_result_, __LINE__).has_value())                           \
      return ::std::unexpected(std::move(MORVA_TRY_CONCAT(try_result_, __LINE__)).error()); \
    std::move(MORVA_TRY_CONCAT(try_result_, __LINE__)).value();                         \
  })

// TRY_MAP(expr, fn): like TRY, but the error is passed through fn first.
#define TRY_MAP(expr, fn)                                                               \
  ({                                                                                    \
    auto&& MORVA_TRY_CONCAT(try_result_, __LINE__) = (expr);                            \
    if (!MORVA_TRY_CONCAT(try_result_, __LINE__).has_value())                           \
      return ::std::unexpected((fn)(std::move(MORVA_TRY_CONCAT(try_result_, __LINE__)).error())); \
    std::move(MORVA_TRY_CONCAT(try_result_, __LINE__)).value();                         \
  })
