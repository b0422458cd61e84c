/*
 * Checks that one switch is kept in two places at once: the environment of the running process and
 * a JSON file in the data folder. The tests set or remove it through set_morva_sparkle_env, then
 * read both halves separately, also with a damaged file and with a store that cannot be written.
 * The last test goes one level lower and gives the platform store a writer that merely counts its
 * calls.
 */
#include "src/app/user_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/scratch.hpp"

namespace morva {
namespace {

using testing::IsolatedHome;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// An unset variable gives nullopt and one set to empty text gives an empty string, so removal can
// be told from blanking.
std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

struct UserEnvironment : ::testing::Test {
  IsolatedHome home;
  // Variables inherited from the shell that runs the tests would upset the checks for absence.
  void SetUp() override { home.env().unset("MORVA_SPARKLE_ENABLED").unset("MORVA_TEST_OTHER"); }
  std::filesystem::path store_file() const { return home.data_dir() / "user-environment.json"; }
};

TEST_F(UserEnvironment, TheSwitchIsSetAndRemovedInBothHalves) {
  write_file(store_file(), R"({"MORVA_TEST_OTHER":"kept"})");

  // Turning the switch on stores the text "false", and turning it off removes the variable instead
  // of storing "true". The new key goes behind the existing one, which is kept.
  ASSERT_TRUE(set_morva_sparkle_env(true));
  EXPECT_EQ(process_env("MORVA_SPARKLE_ENABLED"), "false");
  EXPECT_EQ(read_file(store_file()), "{\n  \"MORVA_TEST_OTHER\": \"kept\",\n  \"MORVA_SPARKLE_ENABLED\": \"false\"\n}");
  // Replaced through the atomic writer, which keeps the previous copy.
  EXPECT_EQ(read_file(home.data_dir() / "user-environment.json.bak"), R"({"MORVA_TEST_OTHER":"kept"})");

  ASSERT_TRUE(set_morva_sparkle_env(false));
  EXPECT_EQ(process_env("MORVA_SPARKLE_ENABLED"), std::nullopt);
  EXPECT_EQ(read_file(store_file()), "{\n  \"MORVA_TEST_OTHER\": \"kept\"\n}");
  // The process itself was not given the other variable: only the store has it.
  EXPECT_EQ(process_env("MORVA_TEST_OTHER"), std::nullopt);
}

TEST_F(UserEnvironment, AnUnreadableStoreStartsAfresh) {
  // The three texts are broken JSON, JSON that is not an object, and an object whose value is not
  // a string. Each time the switch must still be stored and the other variable read as absent.
  for (const char* damaged : {"{broken", "[1]", R"({"MORVA_TEST_OTHER":7})"}) {
    write_file(store_file(), damaged);
    ASSERT_TRUE(set_morva_sparkle_env(true)) << damaged;
    EXPECT_EQ(platform::persistent_user_environment_variable(*user_environment_store(), kMorvaSparkleEnv), "false");
    EXPECT_EQ(platform::persistent_user_environment_variable(*user_environment_store(), "MORVA_TEST_OTHER"),
              std::nullopt);
  }
}

TEST_F(UserEnvironment, AFailureChangesNeitherHalf) {
  // A folder stands where the file should go, so the store half fails and the process half must
  // stay unset.
  std::filesystem::create_directories(store_file());  // cannot be replaced by a file
  auto failed = set_morva_sparkle_env(true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, AppError::Kind::Internal);
  EXPECT_TRUE(failed.error().message.starts_with("set MORVA_SPARKLE_ENABLED: ")) << failed.error().message;
  EXPECT_EQ(process_env("MORVA_SPARKLE_ENABLED"), std::nullopt);

  // A relative path is not accepted as the data folder, so this fails before there is any file to
  // write.
  home.env().set("JXO_PACKAGED_SMOKE_DATA_DIR", "relative/dir");
  EXPECT_EQ(set_morva_sparkle_env(true).error().message, "set MORVA_SPARKLE_ENABLED: no data directory");
  EXPECT_EQ(process_env("MORVA_SPARKLE_ENABLED"), std::nullopt);
}

TEST(UserEnvironmentStore, RefusesNamesAndValuesTheEnvironmentCannotHold) {
  ScratchDir dir;
  int writes = 0;
  // Counting the writer's calls shows that a bad name or value is refused before anything is
  // written.
  const platform::UserEnvironmentStore store{dir / "env.json", [&](const std::filesystem::path&, std::string_view) {
                                               ++writes;
                                               return std::expected<void, std::string>{};
                                             }};
  EXPECT_EQ(platform::set_user_environment_variable(store, "", "x").error(), "invalid environment variable name");
  EXPECT_EQ(platform::set_user_environment_variable(store, "A=B", "x").error(), "invalid environment variable name");
  // The length is given because a plain literal would end at the zero byte. An environment value
  // ends there as well, so it could not be held whole.
  EXPECT_EQ(platform::set_user_environment_variable(store, "A", std::string_view("x\0y", 3)).error(),
            "invalid environment variable value");
  EXPECT_EQ(writes, 0);
}

}  // namespace
}  // namespace morva
