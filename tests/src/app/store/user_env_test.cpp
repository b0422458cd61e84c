#include "src/app/store/user_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "src/app/store/settings_store.hpp"
#include "tests/support/scratch.hpp"

extern char** environ;

namespace morva {
namespace {

using testing::IsolatedHome;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// The process environment as its entries' addresses: a setenv or unsetenv
// changes it (adds, replaces or shifts entries) even when the texts end up
// the same.
std::vector<const char*> environment_entries() {
  std::vector<const char*> out;
  for (char** entry = environ; *entry; ++entry) out.push_back(*entry);
  return out;
}

struct UserEnvironment : ::testing::Test {
  IsolatedHome home;
  void SetUp() override {
    home.env().unset("MORVA_SPARKLE_ENABLED").unset("MORVA_TEST_OTHER");
    load_morva_sparkle_env();
  }
  std::filesystem::path store_file() const { return home.data_dir() / "user-environment.json"; }
};

TEST_F(UserEnvironment, TheSwitchIsSetAndRemovedInBothHalves) {
  write_file(store_file(), R"({"MORVA_TEST_OTHER":"kept"})");

  ASSERT_TRUE(set_morva_sparkle_env(true));
  EXPECT_EQ(morva_sparkle_env(), "false");
  EXPECT_EQ(read_file(store_file()), "{\n  \"MORVA_TEST_OTHER\": \"kept\",\n  \"MORVA_SPARKLE_ENABLED\": \"false\"\n}");
  // Replaced through the atomic writer, which keeps the previous copy.
  EXPECT_EQ(read_file(home.data_dir() / "user-environment.json.bak"), R"({"MORVA_TEST_OTHER":"kept"})");

  ASSERT_TRUE(set_morva_sparkle_env(false));
  EXPECT_EQ(morva_sparkle_env(), std::nullopt);
  EXPECT_EQ(read_file(store_file()), "{\n  \"MORVA_TEST_OTHER\": \"kept\"\n}");
  // The process itself was not given the other variable: only the store has it.
  EXPECT_EQ(process_env("MORVA_TEST_OTHER"), std::nullopt);
}

// Other threads read the process environment at any time (curl's proxy
// variables, the known folders), and glibc's setenv/unsetenv are not safe
// against that: the switch never writes it.
TEST_F(UserEnvironment, TheProcessEnvironmentIsNeverWritten) {
  const char* const* const before_environ = environ;
  const std::vector<const char*> before = environment_entries();
  for (const bool disable : {true, false, true}) {
    ASSERT_TRUE(set_morva_sparkle_env(disable));
    EXPECT_EQ(morva_sparkle_env(), disable ? std::optional<std::string>("false") : std::nullopt);
    EXPECT_EQ(process_env("MORVA_SPARKLE_ENABLED"), std::nullopt);
  }
  EXPECT_EQ(environ, before_environ);
  EXPECT_EQ(environment_entries(), before);
}

// The process environment is read once, when the manager starts; a later
// change of it is not the manager's own.
TEST_F(UserEnvironment, TheViewStartsFromTheEnvironmentReadAtStart) {
  home.env().set("MORVA_SPARKLE_ENABLED", "false");
  load_morva_sparkle_env();
  EXPECT_EQ(morva_sparkle_env(), "false");
  home.env().unset("MORVA_SPARKLE_ENABLED");
  EXPECT_EQ(morva_sparkle_env(), "false");

  ASSERT_TRUE(set_morva_sparkle_env(false));
  EXPECT_EQ(morva_sparkle_env(), std::nullopt);
  home.env().set("MORVA_SPARKLE_ENABLED", "false");
  EXPECT_EQ(morva_sparkle_env(), std::nullopt);
}

TEST_F(UserEnvironment, AnUnreadableStoreStartsAfresh) {
  for (const char* damaged : {"{broken", "[1]", R"({"MORVA_TEST_OTHER":7})"}) {
    write_file(store_file(), damaged);
    ASSERT_TRUE(set_morva_sparkle_env(true)) << damaged;
    EXPECT_EQ(platform::persistent_user_environment_variable(*user_environment_store(), kMorvaSparkleEnv), "false");
    EXPECT_EQ(platform::persistent_user_environment_variable(*user_environment_store(), "MORVA_TEST_OTHER"),
              std::nullopt);
  }
}

TEST_F(UserEnvironment, AFailureChangesNeitherHalf) {
  std::filesystem::create_directories(store_file());  // cannot be replaced by a file
  auto failed = set_morva_sparkle_env(true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, AppError::Kind::Internal);
  EXPECT_TRUE(failed.error().message.starts_with("set MORVA_SPARKLE_ENABLED: ")) << failed.error().message;
  EXPECT_EQ(morva_sparkle_env(), std::nullopt);

  home.env().set("JXO_PACKAGED_SMOKE_DATA_DIR", "relative/dir");
  EXPECT_EQ(set_morva_sparkle_env(true).error().message, "set MORVA_SPARKLE_ENABLED: no data directory");
  EXPECT_EQ(morva_sparkle_env(), std::nullopt);
}

// The policy switch brings the setting into line and writes settings.json
// only when the value changes; a failed switch leaves the setting alone.
TEST_F(UserEnvironment, ThePolicyKeepsTheSettingInLineWithTheSwitch) {
  const auto settings_file = home.data_dir() / "settings.json";
  ASSERT_TRUE(apply_morva_self_update_policy(false));
  EXPECT_FALSE(std::filesystem::exists(settings_file));
  EXPECT_EQ(platform::persistent_user_environment_variable(*user_environment_store(), kMorvaSparkleEnv), std::nullopt);

  ASSERT_TRUE(apply_morva_self_update_policy(true));
  EXPECT_TRUE(current_settings().disable_morva_self_updates);
  EXPECT_EQ(platform::persistent_user_environment_variable(*user_environment_store(), kMorvaSparkleEnv), "false");
  const std::string saved = read_file(settings_file);
  ASSERT_TRUE(apply_morva_self_update_policy(true));
  EXPECT_EQ(read_file(settings_file), saved);
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "settings.json.bak"));

  std::filesystem::remove(store_file());
  std::filesystem::create_directories(store_file());  // the switch cannot be written
  ASSERT_FALSE(apply_morva_self_update_policy(false));
  EXPECT_TRUE(current_settings().disable_morva_self_updates);
}

TEST(UserEnvironmentStore, RefusesNamesAndValuesTheEnvironmentCannotHold) {
  ScratchDir dir;
  int writes = 0;
  const platform::UserEnvironmentStore store{dir / "env.json", [&](const std::filesystem::path&, std::string_view) {
                                               ++writes;
                                               return Expected<void, std::string>{};
                                             }};
  EXPECT_EQ(platform::set_user_environment_variable(store, "", "x").error(), "invalid environment variable name");
  EXPECT_EQ(platform::set_user_environment_variable(store, "A=B", "x").error(), "invalid environment variable name");
  EXPECT_EQ(platform::set_user_environment_variable(store, "A", std::string_view("x\0y", 3)).error(),
            "invalid environment variable value");
  EXPECT_EQ(writes, 0);
}

}  // namespace
}  // namespace morva
