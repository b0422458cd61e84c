/*
 * Covers registrations that are kept as files below a root folder: one JSON file per uninstall
 * entry, and shortcuts in a start menu folder. What is written is read back through the matching
 * reader, and the folder is also inspected directly. Absence is not an error here: readers give no
 * value and removal gives false, while a write that cannot be done fails.
 */
#include "platform/shell_registrations.hpp"

#include <gtest/gtest.h>

#include "tests/support/scratch.hpp"

namespace morva::platform {
namespace {

using morva::testing::read_file;
using morva::testing::ScratchDir;

// The values are awkward to store on purpose: apostrophes, doubled apostrophes, quotation marks,
// and 4294967295, the largest unsigned 32-bit number. Comparing whole entries after a round trip
// therefore checks the escaping and the number range too.
UninstallEntry sample_entry() {
  UninstallEntry entry;
  entry.display_name = "Morva";
  entry.display_version = "1.4.2.0";
  entry.publisher = "Tavren";
  entry.install_location = "/apps/It's/Morva";
  entry.display_icon = "/apps/It's/Morva/Morva.exe,0";
  entry.uninstall_string = "powershell.exe -Command \"Remove-Item -LiteralPath '/apps/It''s/Morva'\"";
  entry.quiet_uninstall_string = entry.uninstall_string;
  entry.estimated_size = 4294967295u;
  return entry;
}

TEST(ShellRegistrations, UninstallEntryIsWrittenReadReplacedAndRemoved) {
  ScratchDir dir;
  const ShellRegistrationRoot root{dir / "shell"};
  // Not even the root folder exists at this point, and both calls must still answer calmly.
  EXPECT_EQ(read_uninstall_entry(root, "Morva"), std::nullopt);
  EXPECT_EQ(remove_uninstall_entry(root, "Morva"), false);

  UninstallEntry entry = sample_entry();
  ASSERT_TRUE(write_uninstall_entry(root, "Morva", entry));
  EXPECT_EQ(read_uninstall_entry(root, "Morva"), entry);
  // The values in their order, numbers for the DWord values.
  const std::string stored = read_file(dir / "shell" / "Uninstall" / "Morva.json");
  EXPECT_LT(stored.find("\"DisplayName\""), stored.find("\"EstimatedSize\": 4294967295"));

  entry.display_version = "1.5.0.0";
  ASSERT_TRUE(write_uninstall_entry(root, "Morva", entry));
  EXPECT_EQ(read_uninstall_entry(root, "Morva")->display_version, "1.5.0.0");
  // Only the entry itself lies in the folder: the replacement left nothing.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "shell" / "Uninstall")) ++files;
  EXPECT_EQ(files, 1u);

  EXPECT_EQ(remove_uninstall_entry(root, "Morva"), true);
  EXPECT_EQ(read_uninstall_entry(root, "Morva"), std::nullopt);
}

TEST(ShellRegistrations, KeysAreOneNameAndARootWithoutFolderHoldsNothing) {
  ScratchDir dir;
  const ShellRegistrationRoot root{dir / "shell"};
  // A key becomes a file name, as in Morva.json, so an empty key, the parent folder and both kinds
  // of separator are refused.
  for (const char* key : {"", "..", "a/b", "a\\b"})
    EXPECT_FALSE(write_uninstall_entry(root, key, sample_entry())) << key;
  EXPECT_FALSE(std::filesystem::exists(dir / "b.json"));

  const ShellRegistrationRoot none{};
  EXPECT_FALSE(write_uninstall_entry(none, "Morva", sample_entry()));
  // With no folder there is nothing to remove, which is a plain false, whereas the write above has
  // nowhere to go and fails.
  EXPECT_EQ(remove_uninstall_entry(none, "Morva"), false);
  EXPECT_EQ(start_menu_programs_dir(none), std::nullopt);
}

TEST(ShellRegistrations, ShortcutsAreFilesInTheStartMenu) {
  ScratchDir dir;
  const ShellRegistrationRoot root{dir / "shell"};
  const auto menu = start_menu_programs_dir(root);
  ASSERT_TRUE(menu);
  EXPECT_EQ(*menu, dir / "shell" / "Start Menu" / "Programs");

  const ShellShortcut shortcut{"/apps/Morva/Morva.exe", "/apps/Morva", "/apps/Morva/Morva.exe,0"};
  // The test makes no menu folder itself, so the calls under test have to bring it into being.
  ASSERT_TRUE(write_shortcut(*menu / "Morva.lnk", shortcut));
  EXPECT_EQ(read_shortcut(*menu / "Morva.lnk"), shortcut);
  EXPECT_EQ(read_shortcut(*menu / "Other.lnk"), std::nullopt);

  // A folder in the shortcut's place cannot be replaced by it.
  std::filesystem::create_directories(*menu / "Taken.lnk" / "x");
  // The folder holds `x`, so it could not be cleared away as an empty folder either.
  EXPECT_FALSE(write_shortcut(*menu / "Taken.lnk", shortcut));
}

}  // namespace
}  // namespace morva::platform
