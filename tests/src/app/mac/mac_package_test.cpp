#include "src/app/mac/mac_package.hpp"

#include <gtest/gtest.h>

namespace morva {
namespace {

// The macOS engine's errors keep their kind: the kind gives what the reading
// of their display text gives.
TEST(MacErrors, KeepTheirKind) {
  using morva_mac_engine::MacUpdateError;
  for (const std::string text : {"", "x", "download cancelled", "Access is denied.", "codesign", "exit=28", "timed out",
                                 "manifest", "install failed"}) {
    for (const MacUpdateError& error :
         {MacUpdateError::appcast_parse(text), MacUpdateError::no_usable_items(), MacUpdateError::signature(text),
          MacUpdateError::delta_apply(text), MacUpdateError::io(text)}) {
      const AppError converted = to_app_error(error);
      EXPECT_EQ(converted.message, error.to_string());
      EXPECT_EQ(converted.code, classify_output(converted.message)) << converted.message;
    }
  }
}

}  // namespace
}  // namespace morva
