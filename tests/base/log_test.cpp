/*
 * Checks that the log macros format their arguments only for lines that the target's minimum level
 * lets through. A formatter specialised for an otherwise empty struct adds to a counter on every
 * call, and the tests compare that counter with the expected number. The counter is shared, so it
 * goes back to zero before each logging call.
 */
#include "base/log.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace {

// A value whose formatting is counted: a line that is not written must not
// format its arguments.
struct Counted {};
int formatted = 0;

}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
  auto format(const Counted&, fmt::format_context& ctx) const {
    ++formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace morva::log {
namespace {

TEST(LogMacro, FormatsOnlyTheLinesThatAreWritten) {
  set_target_min_level("morva_base_test::quiet", Level::Warn);
  // A minimum also covers targets nested below the one it was set on, so quiet::inner drops Info.
  const struct {
    const char* target;
    Level level;
    bool formats;
  } cases[] = {
      {"morva_base_test::quiet", Level::Debug, false},       {"morva_base_test::quiet", Level::Info, false},
      {"morva_base_test::quiet::inner", Level::Info, false}, {"morva_base_test::quiet", Level::Warn, true},
      {"morva_base_test::quiet", Level::Error, true},        {"morva_base_test::loud", Level::Debug, true},
  };
  for (const auto& c : cases) {
    formatted = 0;
    MORVA_LOG(c.level, c.target, "value {}", Counted{});
    EXPECT_EQ(formatted, c.formats ? 1 : 0) << c.target << " " << level_name(c.level);
  }
}

TEST(LogMacro, IsOneStatement) {
  set_target_min_level("morva_base_test::quiet", Level::Warn);
  formatted = 0;
  bool quiet = true;
  // The missing braces matter: a macro expanding to several statements would cut the else off from
  // this if.
  if (quiet)
    LOG_INFO("morva_base_test::quiet", "{}", Counted{});
  else
    LOG_INFO("morva_base_test::loud", "{}", Counted{});
  EXPECT_EQ(formatted, 0);
}

}  // namespace
}  // namespace morva::log
