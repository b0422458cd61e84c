/*
 * Checks that a user environment variable is stored persistently, reaches a newly started process
 * and can be removed again. The child process reports what it sees, because this process keeps the
 * environment it started with.
 */
#include "platform/user_env.hpp"

#include <gtest/gtest.h>

#include "tests/windows/support.hpp"

namespace morva::platform {
namespace {

TEST(WindowsUserEnvironment, AVariableSetForTheUserIsSeenByANewProcessAndRemoved) {
  const std::string name = "MORVA_TEST_" + std::to_string(GetCurrentProcessId());
  // The value must come back with %SystemRoot% still unexpanded, both from storage and in the
  // child.
  ASSERT_TRUE(set_user_environment_variable({}, name, "C:\\Apps\\Morva;%SystemRoot%"));
  EXPECT_EQ(persistent_user_environment_variable({}, name), "C:\\Apps\\Morva;%SystemRoot%");
  {
    wintest::StartedChild reader(L"user-env " + std::wstring(name.begin(), name.end()), true);
    EXPECT_EQ(reader.read_line(), "C:\\Apps\\Morva;%SystemRoot%");
  }
  // This process's own environment is left alone.
  EXPECT_EQ(GetEnvironmentVariableW(std::wstring(name.begin(), name.end()).c_str(), nullptr, 0), 0u);

  ASSERT_TRUE(set_user_environment_variable({}, name, std::nullopt));
  EXPECT_EQ(persistent_user_environment_variable({}, name), std::nullopt);
  wintest::StartedChild reader(L"user-env " + std::wstring(name.begin(), name.end()), true);
  // A distinct marker tells a missing variable from an empty one.
  EXPECT_EQ(reader.read_line(), "<none>");
  // Removing what is not there is no error.
  EXPECT_TRUE(set_user_environment_variable({}, name, std::nullopt));
}

TEST(WindowsUserEnvironment, RefusesNamesAndValuesTheSystemCannotHold) {
  EXPECT_FALSE(set_user_environment_variable({}, "", "x"));
  EXPECT_FALSE(set_user_environment_variable({}, "A=B", "x"));
  // The explicit length 3 keeps the embedded null; without it the view would end at "A", an
  // acceptable name.
  EXPECT_FALSE(set_user_environment_variable({}, std::string_view("A\0B", 3), "x"));
  EXPECT_FALSE(set_user_environment_variable({}, "MORVA_OK", std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace morva::platform
