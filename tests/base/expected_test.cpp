/*
 * Checks the Expected type and the macros that unwrap it: TRY_MAP and CO_TRY hand an error on to
 * the caller, MUST aborts with its text. Small helpers such as number, entries and both produce a
 * success or a failure on request, and the tests compare the outcome. The coroutine part runs on a
 * fresh io_context for each case, so that early returns are tried across real suspensions.
 */
#include "base/expected.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/io_error.hpp"

namespace morva {
namespace {

namespace asio = boost::asio;

// The prefix in to_string lets the death test tell that MUST printed this method's text and not
// the bare what.
struct Fault {
  std::string what;
  std::string to_string() const { return "fault: " + what; }
};

Expected<int, std::string> number(bool ok) {
  if (!ok) return std::unexpected("no number");
  return 7;
}

template <class K, class V>
Expected<std::map<K, V>, std::string> one_entry(K key, V value) {
  return std::map<K, V>{{std::move(key), std::move(value)}};
}

TEST(Expected, ConvertsLikeStdExpected) {
  const Expected<int, std::string> plain = number(true);
  const Expected<int, std::string> back = plain;
  EXPECT_EQ(*back, 7);
  Expected<int, std::string> assigned = 1;
  assigned = std::unexpected("gone");
  EXPECT_EQ(assigned.error(), "gone");
  const Expected<void, Fault> done;
  EXPECT_TRUE(done.has_value());
  EXPECT_EQ(number(true), (Expected<int, std::string>(7)));
  EXPECT_EQ(number(false), number(false));
  EXPECT_NE(number(true), number(false));
  EXPECT_EQ((Expected<void, std::string>{}), (Expected<void, std::string>{}));
  static_assert(ExpectedLike<Expected<int, Fault>>);
  static_assert(ExpectedLike<const Expected<void, int>&>);
  static_assert(!ExpectedLike<std::optional<int>>);
}

// Through TRY_MAP, whose first argument may carry commas of a template list.
Expected<size_t, Fault> entries(bool ok) {
  // The preprocessor splits macro arguments at the comma between the two template arguments, since
  // angle brackets do not shield it; the macro has to put the pieces together again.
  const auto map = TRY_MAP(ok ? one_entry<std::string, int>("a", 1) : std::unexpected(std::string("none")),
                           [](std::string text) { return Fault{std::move(text)}; });
  return map.size();
}

TEST(Expected, TryMapTakesAnyExpressionAndMapsTheError) {
  EXPECT_EQ(entries(true), 1u);
  const auto failed = entries(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().what, "none");
}

TEST(Expected, MustYieldsTheValue) {
  EXPECT_EQ(MUST(number(true)), 7);
  MUST(Expected<void, Fault>{});
}

TEST(ExpectedDeathTest, MustAbortsWithTheErrorText) {
  // Patterns are regular expressions, hence the escaped parentheses. The first also expects the
  // source text of the failing expression; the others match only the reason after it.
  const struct {
    const char* name;
    void (*run)();
    const char* pattern;
  } cases[] = {
      {"text", [] { (void)MUST(number(false)); }, "MUST\\(number\\(false\\)\\) failed: no number"},
      {"to_string", [] { MUST(Expected<void, Fault>(std::unexpected(Fault{"x"}))); }, "failed: fault: x"},
      {"io error",
       [] {
         (void)MUST(Expected<int, IoError>(std::unexpected(IoError{{}, "disk gone"})));
       },
       "failed: disk gone"},
  };
  for (const auto& c : cases) EXPECT_DEATH(c.run(), c.pattern) << c.name;
}

// CO_TRY in real coroutines; the values own memory so that the sanitizer
// sees a value destroyed twice or used after it is gone.
asio::awaitable<Expected<std::string, Fault>> fetch(bool ok) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  // Forty characters exceed the inline buffer of the common standard libraries' strings, so both
  // results own heap memory.
  if (!ok) co_return std::unexpected(Fault{std::string(40, 'f')});
  co_return std::string(40, 'v');
}

asio::awaitable<Expected<void, Fault>> check(bool ok) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  if (!ok) co_return std::unexpected(Fault{"unchecked"});
  co_return Expected<void, Fault>{};
}

// With both steps good the result is 40 + 1 = 41. When check fails, value is already alive, so the
// early return must destroy it exactly once.
asio::awaitable<Expected<size_t, Fault>> both(bool fetch_ok, bool check_ok) {
  auto fetched = co_await fetch(fetch_ok);
  const std::string value = CO_TRY(fetched);
  auto checked = co_await check(check_ok);
  CO_TRY(checked);
  co_return value.size() + 1;
}

std::optional<Expected<size_t, Fault>> run_both(bool fetch_ok, bool check_ok) {
  asio::io_context context;
  std::optional<Expected<size_t, Fault>> outcome;
  asio::co_spawn(context, both(fetch_ok, check_ok), [&](std::exception_ptr failure, Expected<size_t, Fault> result) {
    // An exception leaves outcome empty, which the test tells apart from an error result by its
    // has_value check.
    if (!failure) outcome = std::move(result);
  });
  // Returns when no work is left, so the completion handler, which writes to this frame's outcome,
  // has run by then.
  context.run();
  return outcome;
}

TEST(Expected, CoTryReturnsTheErrorFromACoroutine) {
  const struct {
    bool fetch_ok, check_ok;
    std::optional<size_t> value;
    const char* error;
  } cases[] = {
      {true, true, 41, ""},
      {false, true, std::nullopt, "ffffffffffffffffffffffffffffffffffffffff"},
      {true, false, std::nullopt, "unchecked"},
  };
  for (const auto& c : cases) {
    const auto outcome = run_both(c.fetch_ok, c.check_ok);
    ASSERT_TRUE(outcome.has_value()) << c.error;
    if (c.value) {
      EXPECT_EQ(*outcome, *c.value);
    } else {
      ASSERT_FALSE(*outcome);
      EXPECT_EQ(outcome->error().what, c.error);
    }
  }
}

}  // namespace
}  // namespace morva
