/*
 * Runs the real install probe against a portable install written into an isolated home, with no
 * fake between it and the folders and processes. Detection is checked first, then the running
 * state before and after a program is started from that folder.
 */
#include "src/app/win/engine_install_probe.hpp"

#include <gtest/gtest.h>

#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/spawned.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;

TEST(EngineInstallProbe, AnswersFromTheRealFoldersAndProcesses) {
  testing::IsolatedHome home;
  home.env().unset("MORVA_POWERSHELL");  // no registered package can be asked for
  const fs::path root = home.root() / "Apps" / "Morva";
  morva_win_engine::testing::write_portable_install(root);

  EngineInstallProbe probe;
  const auto detected = probe.detect_windows_install(root.string());
  ASSERT_TRUE(detected);
  EXPECT_EQ(detected->source, "portable");
  EXPECT_EQ(detected->version, "1.4.2");
  EXPECT_EQ(probe.find_installed_msix(root.string()), detected);
  EXPECT_EQ(probe.detect_windows_install((home.root() / "elsewhere").string()), std::nullopt);

  // Has to come before the spawn: only the change from false to true ties the answer to the
  // started process.
  EXPECT_EQ(probe.is_install_running(root.string()), false);
  testing::Spawned app(root / "Morva.exe");
  EXPECT_EQ(probe.is_install_running(root.string()), true);
}

}  // namespace
}  // namespace morva
