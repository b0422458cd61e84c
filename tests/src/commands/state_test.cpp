/*
 * Checks what a ManagerState holds right after it is built, and how the download paths are derived
 * from a base URL. Each ManagerState test sets up an IsolatedHome first, then the files or
 * environment its case needs, and only then builds the state, which takes its settings and its
 * lock path at that moment. Settings saved later reach a caller through
 * windows_request_from_settings, not through the state. The lock tests go through the state's own
 * operation_lock, so they cover how it is wired in as well.
 */
#include "src/commands/state.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "src/app/store/settings_store.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

using testing::IsolatedHome;
using testing::write_file;

TEST(SourceEndpoints, TrailingSlashesGoAndTheEightPathsFollow) {
  const SourceEndpoints official = source_endpoints("https://updates.example.com");
  // The initializer is positional, so this list has to follow the member order of SourceEndpoints;
  // swapping two members there makes the comparison fail.
  EXPECT_EQ(official, (SourceEndpoints{
                          "https://updates.example.com/latest/manifest",
                          "https://updates.example.com/latest/checksums",
                          "https://updates.example.com/latest/win",
                          "https://updates.example.com/latest/win-x64",
                          "https://updates.example.com/latest/win-arm64",
                          "https://updates.example.com/latest/win-unpacked",
                          "https://updates.example.com/latest/mac-arm64",
                          "https://updates.example.com/latest/mac-intel",
                      }));
  const struct {
    const char* base;
    const char* manifest;
  } cases[] = {
      {"https://m.example///", "https://m.example/latest/manifest"},
      {"https://m.example/mirror/", "https://m.example/mirror/latest/manifest"},
      {"", "/latest/manifest"},
      {"///", "/latest/manifest"},
      {"  https://m.example ", "  https://m.example /latest/manifest"},  // nothing else is touched
  };
  for (const auto& c : cases) EXPECT_EQ(source_endpoints(c.base).manifest, c.manifest) << c.base;
  // The loop reads only the manifest, so the last member is looked at here as well.
  EXPECT_EQ(source_endpoints("").mac_intel, "/latest/mac-intel");
}

TEST(ManagerState, FreshHomeGivesTheInitialState) {
  // Declared before the state so that it is also destroyed after it.
  IsolatedHome home;
  ManagerState state;

  EXPECT_EQ(state.host_arch, detect_host_arch());
  // The equality above would also hold if detection failed on both sides, so Unknown is ruled out
  // separately.
  EXPECT_NE(state.host_arch, HostArch::Unknown);
  EXPECT_EQ(state.host_platform, HostPlatform::Windows);
  EXPECT_TRUE(state.update_base_url.starts_with("https://"));
  // source_endpoints strips slashes itself, so the comparison below would not notice one left on
  // the base URL.
  EXPECT_FALSE(state.update_base_url.ends_with("/"));
  EXPECT_EQ(state.official_endpoints, source_endpoints(state.update_base_url));

  EXPECT_EQ(state.default_windows_request.update_host_base_url, state.update_base_url);
  EXPECT_EQ(state.default_windows_request.install_root, default_install_location(HostPlatform::Windows));
  EXPECT_FALSE(state.default_windows_request.disable_self_updates);

  EXPECT_EQ(state.operation_lock.lock_file_path(), home.data_dir() / "operation.lock");
  EXPECT_FALSE(state.operation_lock.is_operation_busy());
  EXPECT_TRUE(state.config_health.copy().healthy());
}

TEST(ManagerState, InstallRootComesFromTheSettingsLoadedAtStart) {
  IsolatedHome home;
  AppSettings settings = AppSettings::make_default();
  settings.install_root = "/opt/morva";
  settings.disable_morva_self_updates = true;
  ASSERT_TRUE(save_settings(settings));

  ManagerState state;
  EXPECT_EQ(state.default_windows_request.install_root, "/opt/morva");
  // The default request never switches the updater off; the current settings do.
  EXPECT_FALSE(state.default_windows_request.disable_self_updates);

  // Saved after the state was built: the new request must carry /srv/morva and "portable", while
  // the state goes on holding /opt/morva. The update host still comes from the state.
  settings.install_root = "/srv/morva";
  settings.windows_install_mode = "portable";
  ASSERT_TRUE(save_settings(settings));
  const WindowsUpdateRequest request = windows_request_from_settings(state);
  EXPECT_EQ(request.update_host_base_url, state.update_base_url);
  EXPECT_EQ(request.install_root, "/srv/morva");
  EXPECT_TRUE(request.disable_self_updates);
  EXPECT_EQ(request.install_mode, "portable");
  // The state itself keeps what it was built with.
  EXPECT_EQ(state.default_windows_request.install_root, "/opt/morva");
}

TEST(ManagerState, CorruptFilesStillGiveACompleteState) {
  IsolatedHome home;
  // Two ways to be corrupt: "{broken" does not parse, while "[]" is valid JSON of the wrong shape.
  write_file(home.data_dir() / "settings.json", "{broken");
  write_file(home.data_dir() / "provenance.json", "[]");

  ManagerState state;
  const ConfigHealth health = state.config_health.copy();
  EXPECT_EQ(health.settings_status, LoadStatus::Corrupt);
  EXPECT_EQ(health.provenance_status, LoadStatus::Corrupt);
  EXPECT_FALSE(health.healthy());
  EXPECT_EQ(state.default_windows_request.install_root, default_install_location(HostPlatform::Windows));
  // The lock works all the same.
  EXPECT_TRUE(state.operation_lock.acquire_operation_lock(OperationKind::Adopt, OperationLock::Lease::Attached));
}

TEST(ManagerState, WithoutADataFolderTheLockLivesInTheTemporaryFolder) {
  IsolatedHome home;
  // A relative data folder is not accepted, so the lock moves to the temporary folder. Its folder
  // name carries the effective user id, which keeps users who share that folder apart.
  home.env().set("JXO_PACKAGED_SMOKE_DATA_DIR", "relative/dir");

  ManagerState state;
  EXPECT_EQ(state.operation_lock.lock_file_path(),
            home.temp() / ("morva-app-manager-" + std::to_string(::geteuid())) / "morva-app-manager-operation.lock");
  // Unlike a fresh home, which is healthy, a missing data folder counts as Corrupt.
  EXPECT_EQ(state.config_health.copy().settings_status, LoadStatus::Corrupt);
  EXPECT_TRUE(state.operation_lock.acquire_operation_lock(OperationKind::Install, OperationLock::Lease::Attached));
}

TEST(ManagerState, TheLockAgesLeasesByTheGivenClock) {
  IsolatedHome home;
  auto clock = std::make_shared<FakeClock>();
  ManagerState state(clock);
  ASSERT_TRUE(state.operation_lock.acquire_operation_lock(OperationKind::Update, OperationLock::Lease::Detached));
  // Advances by exactly the limit: a detached lease of that age is already stale, so a strict
  // comparison in the lock would fail here.
  clock->advance(OperationLock::kStaleDetachedAfter);
  ASSERT_TRUE(state.operation_lock.reclaim_stale_detached());
  EXPECT_FALSE(state.operation_lock.is_operation_busy());
}

}  // namespace
}  // namespace morva
