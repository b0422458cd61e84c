/*
 * Checks the desktop entry that starts the program at login: its place, its exact text, its
 * command line and how it is switched on and off. Enabling writes the entry below the
 * configuration folder and disabling removes it. The state is judged by what the entry says, so a
 * change made to the file from outside counts as well.
 */
#include "shell/gtk/autostart.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/scratch.hpp"

namespace morva::shell {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(XdgAutostart, EnableWritesTheEntryAndDisableRemovesIt) {
  testing::IsolatedHome home;
  // Without the variable the folder must be the default, .config below the home.
  home.env().unset("XDG_CONFIG_HOME");
  XdgAutostart autostart("qx.ilvo.morvaappmanager", "Morva App Manager", "/opt/morva/morva-app-manager",
                         {"--autostart"});
  const auto entry = home.home() / ".config" / "autostart" / "qx.ilvo.morvaappmanager.desktop";
  EXPECT_EQ(autostart.entry_path(), entry);
  EXPECT_EQ(autostart.is_enabled(), false);

  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled(), true);
  EXPECT_EQ(read_file(entry),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Morva App Manager\n"
            "Exec=/opt/morva/morva-app-manager --autostart\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(autostart.enable());  // again: the same entry, nothing else left behind
  // A default-made iterator marks the end, so this counts the folder's entries. A leftover
  // temporary file would make it 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()), {}), 1);

  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_TRUE(autostart.disable());  // disabling twice is fine
}

TEST(XdgAutostart, HonoursAnAbsoluteConfigHomeOnly) {
  testing::IsolatedHome home;
  home.env().set("XDG_CONFIG_HOME", (home.root() / "cfg").string());
  EXPECT_EQ(xdg_autostart_folder(), home.root() / "cfg" / "autostart");
  // A relative path is ignored and the default applies, as if the variable were not set.
  home.env().set("XDG_CONFIG_HOME", "relative/cfg");
  EXPECT_EQ(xdg_autostart_folder(), home.home() / ".config" / "autostart");
}

TEST(XdgAutostart, AnEntryTheDesktopSwitchedOffCountsAsDisabled) {
  testing::IsolatedHome home;
  XdgAutostart autostart("id", "Name", "/bin/true");
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    ASSERT_TRUE(autostart.enable());
    // The entry already says X-GNOME-Autostart-enabled=true, so appending the false line makes
    // that key appear twice, and the false one must win.
    std::ofstream(autostart.entry_path(), std::ios::app) << line << "\n";
    EXPECT_EQ(autostart.is_enabled(), false) << line;
  }
}

TEST(XdgAutostart, ExecQuotesWhatTheLauncherWouldSplitOrExpand) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string exec;
  };
  // Two layers of escaping meet here. Inside quotation marks "$" becomes "\$", and the entry's
  // string format doubles the backslash, so the file holds "\\$". A percent sign is doubled
  // because it would start a field code, and an empty argument keeps its quotation marks so that
  // it is not lost.
  const std::vector<Case> cases = {
      {"/usr/bin/morva", {}, "/usr/bin/morva"},
      {"/home/a b/morva", {}, "\"/home/a b/morva\""},
      {"/opt/m$x", {"a\"b"}, "\"/opt/m\\\\$x\" \"a\\\\\"b\""},
      {"/opt/m", {"100%"}, "/opt/m \"100%%\""},
      {"/opt/m", {""}, "/opt/m \"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop_exec_line(c.program, c.args), c.exec) << c.program;
}

TEST(XdgAutostart, ALinkPlantedBesideTheEntryIsNeverWrittenThrough) {
  testing::IsolatedHome home;
  XdgAutostart autostart("id", "Name", "/bin/true");
  const auto folder = autostart.entry_path().parent_path();
  std::filesystem::create_directories(folder);
  const auto victim = home.root() / "victim";
  std::ofstream(victim) << "precious";
  // The link takes the entry's name plus ".tmp", where a write that follows links would overwrite
  // the victim.
  std::filesystem::create_symlink(victim, autostart.entry_path().string() + ".tmp");

  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(read_file(victim), "precious");
  // Renaming the planted link into place would leave the victim whole but make the entry a link,
  // so this is checked too.
  EXPECT_FALSE(std::filesystem::is_symlink(autostart.entry_path()));
  EXPECT_EQ(autostart.is_enabled(), true);
}

TEST(XdgAutostart, AnUnwritableFolderIsAClearError) {
  testing::IsolatedHome home;
  // The configuration folder is a regular file here, so no folder can be made below it. This fails
  // even for root, whom missing write permission would not stop.
  home.env().set("XDG_CONFIG_HOME", (home.root() / "file").string());
  std::ofstream(home.root() / "file") << "x";
  XdgAutostart autostart("id", "Name", "/bin/true");
  auto result = autostart.enable();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("autostart"), std::string::npos);
}

}  // namespace
}  // namespace morva::shell
