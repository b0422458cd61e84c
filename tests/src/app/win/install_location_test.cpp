/*
 * Checks how the settings and the recorded installs lead to one managed copy, and how the path and
 * running helpers build on that lookup. Each of these tests writes settings into an isolated home
 * and describes installs and processes through a fake probe, which must be set up before the
 * helpers are called. The remaining tests cover free disk space on real folders, including paths
 * that do not exist, and the cleaning of text for use in file names.
 */
#include "src/app/win/install_location.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "platform/disk.hpp"
#include "src/app/win/status.hpp"
#include "tests/support/fake_install_probe.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using morva_win_engine::EngineError;
using testing::FakeInstallProbe;
using testing::IsolatedHome;
using Call = FakeInstallProbe::Call;

// The same path as the settings texts below give: the doubled backslashes are C++ escapes here and
// JSON escapes inside the raw strings, and both come out as single ones. The fake probe is set up
// with this text, so no such folder has to exist.
constexpr const char* kRoot = "C:\\Apps\\Morva";

void write_settings(const IsolatedHome& home, const std::string& text) {
  testing::write_file(home.data_dir() / "settings.json", text);
}

// The settings are split over two raw strings that join into one JSON object. The update host
// address is not among them and comes out empty.
TEST(SettingsLaunchContext, TakesTheRootAndSwitchFromTheSettings) {
  IsolatedHome home;
  write_settings(home, R"({"installRoot":"C:\\Apps\\Morva","disableMorvaSelfUpdates":true,)"
                       R"("windowsInstallMode":"portable"})");
  const WindowsUpdateRequest request = settings_launch_context();
  EXPECT_EQ(request.install_root, kRoot);
  EXPECT_TRUE(request.disable_self_updates);
  EXPECT_EQ(request.update_host_base_url, "");
}

// Damages the two files one after the other: with only the main file unreadable the backup's root
// is used, and with both unreadable the defaults apply.
TEST(SettingsLaunchContext, FallsBackToTheBackupAndThenToDefaults) {
  IsolatedHome home;
  write_settings(home, "{ damaged");
  testing::write_file(home.data_dir() / "settings.json.bak", R"({"installRoot":"D:\\Morva"})");
  EXPECT_EQ(settings_launch_context().install_root, "D:\\Morva");

  testing::write_file(home.data_dir() / "settings.json.bak", "also damaged");
  const WindowsUpdateRequest request = settings_launch_context();
  // Only presence is checked, as the text of the default root is not fixed by this test.
  EXPECT_FALSE(request.install_root.empty());
  EXPECT_FALSE(request.disable_self_updates);
}

// The lookup and the path helper both report the missing install as an error, while the running
// check, which has only true or false to give, answers false.
TEST(LocateManagedInstall, WithoutACopyEveryHelperSaysSo) {
  IsolatedHome home;
  write_settings(home, R"({"installRoot":"C:\\Apps\\Morva"})");
  FakeInstallProbe probe;
  probe.with_running(kRoot);  // not consulted: there is no install to ask about

  const auto located = locate_managed_install(probe);
  ASSERT_FALSE(located);
  EXPECT_EQ(located.error().kind, AppError::Kind::Engine);
  EXPECT_EQ(located.error().message, "没有可用的 Morva 安装");
  EXPECT_EQ(located.error().to_string(), "update engine error: 没有可用的 Morva 安装");

  const auto path = morva_install_path(probe);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message, "没有可用的 Morva 安装");

  EXPECT_FALSE(is_morva_running(probe));
}

// No record is saved here, so the copy counts as external, and it must still be located by its
// root. The status is asserted first because the rest would prove nothing about external copies
// otherwise.
TEST(LocateManagedInstall, AnExternalCopyIsLocatedAndItsProcessesCount) {
  IsolatedHome home;
  write_settings(home, R"({"installRoot":"C:\\Apps\\Morva"})");
  FakeInstallProbe probe;
  probe.with_install(kRoot, FakeInstallProbe::portable(kRoot, "1.0.0.0")).with_running(kRoot);
  ASSERT_EQ(install_status(probe, settings_launch_context()).status, "external");

  const auto located = locate_managed_install(probe);
  ASSERT_TRUE(located);
  EXPECT_EQ(*located, FakeInstallProbe::portable(kRoot, "1.0.0.0"));
  EXPECT_EQ(morva_install_path(probe), std::string(kRoot));
  EXPECT_TRUE(is_morva_running(probe));
}

// The settings' root holds no copy, so the path can only come from the saved record.
TEST(LocateManagedInstall, ARecordedCopyOutsideTheRootIsFound) {
  IsolatedHome home;
  write_settings(home, R"({"installRoot":"C:\\Apps\\Morva"})");
  ASSERT_TRUE(save_provenance(ProvenanceStore{1, {ManagedRecord{"E:\\Elsewhere", 1, "adopted-external", 0}}}));
  FakeInstallProbe probe;
  probe.with_install("E:\\Elsewhere", FakeInstallProbe::portable("E:\\Elsewhere", "2.0.0.0"));
  EXPECT_EQ(morva_install_path(probe), std::string("E:\\Elsewhere"));
  EXPECT_FALSE(is_morva_running(probe));
  // False alone could also mean that no install was found. The last call shows that the processes
  // of the recorded folder were really asked about.
  EXPECT_EQ(probe.calls().back(), (Call{"running", "E:\\Elsewhere"}));
}

// The probe is given a running copy as well as a failing check, so false can only come from how
// the failure is handled.
TEST(IsMorvaRunning, AFailedProcessListCountsAsNotRunning) {
  IsolatedHome home;
  write_settings(home, R"({"installRoot":"C:\\Apps\\Morva"})");
  FakeInstallProbe probe;
  probe.with_install(kRoot, FakeInstallProbe::portable(kRoot, "1.0.0.0"))
      .with_running(kRoot)
      .with_failing_running_check(EngineError::install("create process snapshot: access denied"));
  EXPECT_FALSE(is_morva_running(probe));
}

TEST(DiskFreeSpace, MeasuresTheNearestExistingFolder) {
  testing::ScratchDir scratch;
  const fs::path existing = scratch.path() / "here";
  fs::create_directories(existing);
  testing::write_file(existing / "file.bin", "x");

  const auto expected = platform::free_space_for_user(existing);
  ASSERT_TRUE(expected) << expected.error();
  // Other processes write to the same volume meanwhile; a wrong volume or an
  // error would be far off.
  constexpr double kSlack = 256.0 * 1024 * 1024;
  // Besides the folder itself: a path three levels below it that does not exist, a plain file, and
  // a path that runs through that file. All must be measured on the same volume as the folder.
  for (const fs::path& path :
       {existing, existing / "a" / "b" / "c", existing / "file.bin", existing / "file.bin" / "below"}) {
    const auto free = disk_free_space(path);
    ASSERT_TRUE(free) << path << ": " << free.error().to_string();
    // The result holds an optional, so success alone does not mean there is a number; the
    // comparison below unwraps both layers.
    ASSERT_TRUE(free->has_value()) << path;
    EXPECT_NEAR(static_cast<double>(**free), static_cast<double>(*expected), kSlack) << path;
  }
}

TEST(DiskFreeSpace, ReportsTheSystemsFailure) {
  // A relative path none of whose ancestors exists ends at its topmost
  // component, which the system cannot measure.
  testing::ScratchDir scratch;
  // The working directory belongs to the whole process. It is put back before the first assertion,
  // since a fatal one would leave the test early and keep later tests in a scratch folder.
  const fs::path before = fs::current_path();
  fs::current_path(scratch.path());
  const auto free = disk_free_space("missing-top/a/b");
  fs::current_path(before);

  ASSERT_FALSE(free);
  EXPECT_EQ(free.error().kind, EngineError::Kind::Capability);
  EXPECT_EQ(free.error().message, "读取磁盘剩余空间失败: No such file or directory (os error 2)");
  EXPECT_EQ(free.error().to_string(),
            "capability probe error: 读取磁盘剩余空间失败: No such file or directory (os error 2)");
}

// One underscore stands for one character and not for one byte: the three Chinese characters take
// nine bytes in UTF-8 and give three underscores, and the four-byte emoji gives one.
TEST(SanitizeFileComponent, KeepsOnlyNameSafeAsciiCharacters) {
  struct Case {
    std::string input, appended;
  };
  const Case cases[] = {
      {"a b", "a_b"},
      {"a/b\\c:d", "a_b_c_d"},
      {"v1.2.3-beta_4", "v1.2.3-beta_4"},
      {"主题包", "___"},
      {"é", "_"},
      {"😀x", "_x"},
      {"", ""},
      {"AZaz09", "AZaz09"},
  };
  for (const auto& c : cases) {
    // Starts with a prefix to show that the function appends to the text it is given; empty input
    // leaves "skin-" unchanged.
    std::string out = "skin-";
    text::sanitize_file_component(c.input, out);
    EXPECT_EQ(out, "skin-" + c.appended) << c.input;
  }
}

}  // namespace
}  // namespace morva
