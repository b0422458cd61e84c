/*
 * Runs the uninstall entry, Start menu shortcut and app activation functions against the real
 * system, under the current user. The registry and shortcut tests each write something, read it
 * back through the matching read function, write over it, remove it and check that reading then
 * gives nothing. Names carry the process id, so test programs running at the same time don't touch
 * each other's entries.
 */
#include "platform/shell_registrations.hpp"

#include <gtest/gtest.h>

#include "platform/app_activation.hpp"
#include "tests/windows/support.hpp"

namespace morva::platform {
namespace {

using wintest::ScratchDir;

UninstallEntry sample_entry() {
  return UninstallEntry{.display_name = "Morva Test",
                        .display_version = "1.2.3",
                        .publisher = "Pub",
                        .install_location = "C:\\Apps\\Morva Test",
                        .display_icon = "C:\\Apps\\Morva Test\\Morva.exe,0",
                        .uninstall_string = "\"C:\\Apps\\Morva Test\\manager.exe\" uninstall",
                        .quiet_uninstall_string = "\"C:\\Apps\\Morva Test\\manager.exe\" uninstall --quiet",
                        .no_modify = 1,
                        .no_repair = 1,
                        .estimated_size = 123456};
}

TEST(WindowsUninstallEntry, IsWrittenReadBackReplacedAndRemovedInTheUsersRegistry) {
  const std::string key = "MorvaTest-" + std::to_string(GetCurrentProcessId());
  UninstallEntry entry = sample_entry();
  ASSERT_TRUE(write_uninstall_entry({}, key, entry));
  EXPECT_EQ(read_uninstall_entry({}, key), entry);
  // Where the system keeps it, as the system's own tools read it.
  DWORD size = 0;
  // Widening the key char by char is enough because it is plain ASCII.
  const std::wstring path =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + std::wstring(key.begin(), key.end());
  // With no data buffer the call only proves that the value exists and is a string; any other type
  // would fail the RRF_RT_REG_SZ filter.
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, path.c_str(), L"DisplayName", RRF_RT_REG_SZ, nullptr, nullptr, &size),
            ERROR_SUCCESS);
  DWORD estimated = 0;
  // The size is read as well as written: it still holds DisplayName's byte length, so it must be
  // set back to the buffer's 4 bytes.
  size = sizeof estimated;
  EXPECT_EQ(
      RegGetValueW(HKEY_CURRENT_USER, path.c_str(), L"EstimatedSize", RRF_RT_REG_DWORD, nullptr, &estimated, &size),
      ERROR_SUCCESS);
  EXPECT_EQ(estimated, 123456u);

  // The dash and accented letters come back equal only if the text survives conversion in both
  // directions.
  entry.display_version = "2.0.0 – ünïcode";
  ASSERT_TRUE(write_uninstall_entry({}, key, entry));
  EXPECT_EQ(read_uninstall_entry({}, key), entry);

  EXPECT_EQ(remove_uninstall_entry({}, key), true);
  EXPECT_EQ(read_uninstall_entry({}, key), std::nullopt);
  // A second removal reports false rather than true, so a caller can tell "removed" from "was not
  // there".
  EXPECT_EQ(remove_uninstall_entry({}, key), false);
}

TEST(WindowsUninstallEntry, RefusesKeysThatNameAnotherPlace) {
  // A backslash separates registry keys, so "a\\b" would land one level below the intended place.
  for (const char* key : {"", ".", "..", "a\\b", "a/b"}) {
    EXPECT_FALSE(write_uninstall_entry({}, key, sample_entry())) << key;
    EXPECT_EQ(read_uninstall_entry({}, key), std::nullopt) << key;
  }
}

TEST(WindowsShortcut, IsCreatedInTheStartMenuAndResolvedBack) {
  const auto programs = start_menu_programs_dir({});
  ASSERT_TRUE(programs);
  EXPECT_TRUE(programs->wstring().ends_with(L"Microsoft\\Windows\\Start Menu\\Programs")) << programs->string();
  ScratchDir dir;
  const auto target = dir / "Morva Test" / "Morva.exe";
  // Also creates the "Morva Test" folder, which doubles as a check of paths with a space.
  wintest::write_file(target, "MZ");
  const auto file = *programs / ("Morva Test " + std::to_string(GetCurrentProcessId()) + ".lnk");
  const ShellShortcut shortcut{target, target.parent_path(), target.string() + ",0"};
  const auto written = write_shortcut(file, shortcut);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_shortcut(file), shortcut);
  // Written again over itself: replaced, not duplicated.
  ASSERT_TRUE(write_shortcut(file, shortcut));
  EXPECT_EQ(read_shortcut(file), shortcut);
  // The link sits in the user's real Start menu, outside the scratch folder, so it has to be
  // deleted by hand.
  std::filesystem::remove(file);
  EXPECT_EQ(read_shortcut(file), std::nullopt);
}

TEST(WindowsAppActivation, FailsWithAStageAndTheSystemsTextWhereNoManagerRuns) {
  // Wine has no activation manager for packaged apps: the failure must come
  // back as an error, never as a process id.
  const auto activated = system_app_activator().activate("Morva.Test_0000000000000!App", "--x");
  // A successful activation leaves no error to examine, so the test is skipped there instead of
  // failed.
  if (activated) GTEST_SKIP() << "this system activated the app (process " << *activated << ")";
  // COM itself must have started; the failure has to come from a later stage.
  EXPECT_NE(activated.error().stage, ActivationError::Stage::InitializeCom);
  EXPECT_NE(activated.error().text.find("(0x"), std::string::npos) << activated.error().text;
}

}  // namespace
}  // namespace morva::platform
