/*
 * Checks that an error displays as its kind's prefix, a colon and the message unchanged, even when
 * that message holds a colon itself, as "tx write: denied" does.
 */
#include "engines/theme/error.hpp"

#include <gtest/gtest.h>

namespace morva_theme_engine {
namespace {

TEST(ThemeEngineError, DisplayTextNamesTheKind) {
  EXPECT_EQ(ThemeEngineError::package("bad").to_string(), "theme package: bad");
  EXPECT_EQ(ThemeEngineError::cdp("closed").to_string(), "cdp: closed");
  EXPECT_EQ(ThemeEngineError::native("tx write: denied").to_string(), "native theme: tx write: denied");
  EXPECT_EQ(ThemeEngineError::io("No such file or directory").to_string(), "io: No such file or directory");
}

}  // namespace
}  // namespace morva_theme_engine
