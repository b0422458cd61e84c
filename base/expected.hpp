#pragma once
// Failures are values: every fallible function returns an Expected, a
// std::expected whose result cannot be dropped without a word. TRY unwraps a
// value or returns its error from the enclosing function; TRY_MAP does the
// same through a function on the error; CO_TRY is TRY for coroutines; MUST
// unwraps what cannot fail short of a bug.
#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace morva {

using std::expected;
using std::unexpected;

// A success without a value.
using Unit = std::monostate;

// A std::expected that the compiler reports when a caller ignores it. It
// converts to and from std::expected of the same types, and takes values and
// std::unexpected as std::expected does.
template <class T, class E>
class [[nodiscard]] Expected : public std::expected<T, E> {
 public:
  using Base = std::expected<T, E>;
  using Base::Base;
  using Base::operator=;

  Expected() = default;
  Expected(const Base& other) : Base(other) {}
  Expected(Base&& other) : Base(std::move(other)) {}

  // Comparisons with another result; std::expected's own would take the
  // other result for a value.
  template <class T2, class E2>
  friend constexpr bool operator==(const Expected& x, const std::expected<T2, E2>& y) {
    return static_cast<const Base&>(x) == y;
  }
  template <class T2, class E2>
  friend constexpr bool operator==(const Expected& x, const Expected<T2, E2>& y) {
    return static_cast<const Base&>(x) == static_cast<const std::expected<T2, E2>&>(y);
  }
  // Comparison with a value, as std::expected's. Its own, a friend of the
  // base, takes this result by a conversion and so ties with the reversed
  // form of the one above (clang reports the tie; g++ picks one).
  template <class U>
  friend constexpr bool operator==(const Expected& x, const U& v) {
    return static_cast<const Base&>(x) == v;
  }
};

namespace detail {

template <class V, class E>
void as_std_expected(const std::expected<V, E>&);

}  // namespace detail

// A std::expected or a type derived from one, such as Expected.
template <class T>
concept ExpectedLike = requires(const std::remove_cvref_t<T>& value) {
  detail::as_std_expected(value);
};

namespace detail {

// The text of an error for a failure report: its to_string(), its text
// member, or the error itself when it is text.
template <class E>
std::string error_text(const E& error) {
  if constexpr (requires {
                  { error.to_string() } -> std::convertible_to<std::string>;
                })
    return error.to_string();
  else if constexpr (requires {
                       { error.text } -> std::convertible_to<std::string>;
                     })
    return error.text;
  else if constexpr (std::is_convertible_v<const E&, std::string_view>)
    return std::string(std::string_view(error));
  else
    return "an error without a text";
}

[[noreturn]] inline void must_failed(const char* expression, const char* file, int line, const std::string& text) {
  std::fprintf(stderr, "%s:%d: MUST(%s) failed: %s\n", file, line, expression, text.c_str());
  std::fflush(stderr);
  std::abort();
}

// The result and the error function of one TRY_MAP, taken as two function
// arguments so that the compiler, not the preprocessor, splits them.
template <class R, class F>
struct MapPair {
  R result;
  F fn;
};

template <class R, class F>
MapPair<std::decay_t<R>, std::decay_t<F>> map_pair(R&& result, F&& fn) {
  return {std::forward<R>(result), std::forward<F>(fn)};
}

}  // namespace detail

}  // namespace morva

#define MORVA_TRY_CONCAT_(a, b) a##b
#define MORVA_TRY_CONCAT(a, b) MORVA_TRY_CONCAT_(a, b)

// TRY(expr): evaluates expr (an Expected); on failure returns the error,
// otherwise yields the value. Works in functions whose error type can be
// constructed from expr's error type.
#define TRY(...)                                                                            \
  ({                                                                                        \
    auto&& MORVA_TRY_CONCAT(try_result_, __LINE__) = (__VA_ARGS__);                         \
    if (!MORVA_TRY_CONCAT(try_result_, __LINE__).has_value())                               \
      return ::std::unexpected(std::move(MORVA_TRY_CONCAT(try_result_, __LINE__)).error()); \
    std::move(MORVA_TRY_CONCAT(try_result_, __LINE__)).value();                             \
  })

// TRY_MAP(expr, fn): like TRY, but the error is passed through fn first. The
// last argument is fn; expr may hold commas of its own.
#define TRY_MAP(...)                                                                                                  \
  ({                                                                                                                  \
    auto MORVA_TRY_CONCAT(try_pair_, __LINE__) = ::morva::detail::map_pair(__VA_ARGS__);                              \
    if (!MORVA_TRY_CONCAT(try_pair_, __LINE__).result.has_value())                                                    \
      return ::std::unexpected(                                                                                       \
          MORVA_TRY_CONCAT(try_pair_, __LINE__).fn(std::move(MORVA_TRY_CONCAT(try_pair_, __LINE__).result).error())); \
    std::move(MORVA_TRY_CONCAT(try_pair_, __LINE__).result).value();                                                  \
  })

// CO_TRY(result): TRY for coroutines. Takes a result already awaited, never a
// co_await expression (g++ 12 mishandles temporaries of an await inside a
// statement expression): `auto r = co_await part(); auto v = CO_TRY(r);`. On
// failure co_returns the error; otherwise yields the value, moved out of
// result.
#define CO_TRY(...)                                                                               \
  ({                                                                                              \
    auto&& MORVA_TRY_CONCAT(co_try_result_, __LINE__) = (__VA_ARGS__);                            \
    if (!MORVA_TRY_CONCAT(co_try_result_, __LINE__).has_value())                                  \
      co_return ::std::unexpected(std::move(MORVA_TRY_CONCAT(co_try_result_, __LINE__)).error()); \
    std::move(MORVA_TRY_CONCAT(co_try_result_, __LINE__)).value();                                \
  })

// MUST(expr): the value of expr (an Expected) for what cannot fail short of a
// bug; a failure aborts the program with the error's text.
#define MUST(...)                                                                                                  \
  ({                                                                                                               \
    auto&& MORVA_TRY_CONCAT(must_result_, __LINE__) = (__VA_ARGS__);                                               \
    if (!MORVA_TRY_CONCAT(must_result_, __LINE__).has_value())                                                     \
      ::morva::detail::must_failed(#__VA_ARGS__, __FILE__, __LINE__,                                               \
                                   ::morva::detail::error_text(MORVA_TRY_CONCAT(must_result_, __LINE__).error())); \
    std::move(MORVA_TRY_CONCAT(must_result_, __LINE__)).value();                                                   \
  })
