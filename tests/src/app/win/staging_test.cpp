#include "src/app/win/staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "src/app/store/paths.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Kind { Folder, File, Link };
constexpr Kind Folder = Kind::Folder, File = Kind::File, Link = Kind::Link;

TEST(CacheFileName, HashAndCleanedName) {
  const struct {
    std::string key;
    std::string name;
    std::string expected;
  } cases[] = {
      {"abc", "pkg.msix", "e71fa2190541574b-pkg.msix"},
      {"abc", "..pkg.msix..", "e71fa2190541574b-pkg.msix"},
      {"abc", "...", "e71fa2190541574b-download.bin"},
      {"abc", "", "e71fa2190541574b-download.bin"},
      {"abc", "a b/\xC3\xBC.msix", "e71fa2190541574b-a_b__.msix"},
      {"", "x", "cbf29ce484222325-x"},
  };
  for (const auto& c : cases) EXPECT_EQ(cache_file_name(c.key, c.name), c.expected) << c.name;
  EXPECT_NE(cache_file_name("https://a/latest/win-x64", "p.msix"),
            cache_file_name("https://b/latest/win-x64", "p.msix"));
}

TEST(DownloadsDir, MakesAPrivateCacheAndRefusesALinkInItsPlace) {
  testing::IsolatedHome home;
  auto path = downloads_dir("abc", "pkg.msix");
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(path->filename(), "e71fa2190541574b-pkg.msix");
  EXPECT_FALSE(fs::exists(*path));
  EXPECT_EQ(fs::status(path->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  // A cache folder replaced by a link to somewhere else is not used.
  const fs::path elsewhere = home.root() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::remove_all(path->parent_path());
  fs::create_directory_symlink(elsewhere, path->parent_path());
  auto refused = downloads_dir("abc", "pkg.msix");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, AppError::Kind::Internal);
  EXPECT_TRUE(refused.error().message.starts_with("创建下载缓存目录失败: ")) << refused.error().message;

  ASSERT_TRUE(discard_download_cache());  // the link goes, never its target
  EXPECT_TRUE(fs::exists(elsewhere));
  ASSERT_TRUE(discard_download_cache());  // nothing there: still success
}

// The cache is removed through the staging root, so the root is checked as
// it is when made before anything goes: a root, or this user's folder above
// it, that is a link or another user's folder is refused and what lies
// behind it stays.
TEST(DiscardDownloadCache, RefusesARootItWouldNotMakeAndRemovesNothing) {
  testing::IsolatedHome home;
  const fs::path elsewhere = home.root() / "elsewhere";
  const struct {
    const char* name;
    bool smoke;
    std::function<fs::path()> planted;  // the folder refused; the cache file lies below it
    std::string reason;
  } cases[] = {
      {"staging root linked", true,
       [&] {
         fs::create_directory_symlink(elsewhere, paths::staging_dir());
         return paths::staging_dir();
       },
       "it is a link"},
      {"staging root of another user", true,
       [&] {
         fs::create_directory(paths::staging_dir());
         EXPECT_EQ(::chown(paths::staging_dir().c_str(), 65534, 65534), 0);
         return paths::staging_dir();
       },
       "it belongs to another user (uid 65534)"},
      {"this user's folder linked", false,
       [&] {
         fs::create_directory_symlink(elsewhere, paths::user_temp_dir());
         return paths::user_temp_dir();
       },
       "it is a link"},
  };
  for (const auto& c : cases) {
    if (!c.smoke) home.env().unset("JXO_PACKAGED_SMOKE_RUN").unset("JXO_PACKAGED_SMOKE_DATA_DIR");
    fs::create_directories(elsewhere);
    const fs::path refused_folder = c.planted();
    const fs::path kept = paths::staging_dir() / "downloads" / "keep.msix";
    fs::create_directories(kept.parent_path());
    std::ofstream(kept) << "x";

    auto discarded = discard_download_cache();
    ASSERT_FALSE(discarded) << c.name;
    EXPECT_EQ(discarded.error(), "refusing " + refused_folder.string() + ": " + c.reason) << c.name;
    EXPECT_TRUE(fs::exists(kept)) << c.name;
    fs::remove_all(fs::symlink_status(refused_folder).type() == fs::file_type::symlink ? elsewhere : refused_folder);
    fs::remove(refused_folder);
  }
}

void touch(const fs::path& path, Clock::Wall::time_point at, bool link = false) {
  const auto since = at.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const timespec times[2] = {{secs.count(), static_cast<long>((since - secs) / 1ns)},
                             {secs.count(), static_cast<long>((since - secs) / 1ns)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, link ? AT_SYMLINK_NOFOLLOW : 0), 0) << path;
}

// A sweep at a fixed time in a home of its own.
struct CleanupStaging : ::testing::Test {
  testing::IsolatedHome home;
  FakeClock clock;
  const Clock::Wall::time_point now{std::chrono::seconds(1'800'000'000)};
  CleanupStaging() { clock.set_system(now); }
};

TEST_F(CleanupStaging, RemovesOldWorkingFoldersAndCacheFilesOnly) {
  const fs::path root = paths::create_staging_root().value();
  const fs::path cache = root / "downloads";
  fs::create_directories(cache / "sub");
  const fs::path outside = home.root() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep") << "x";

  const struct {
    std::string name;
    Kind type;
    std::chrono::milliseconds age;
    bool removed;
    bool counted;
  } cases[] = {
      {"update-1", Folder, 1800s, true, true},
      {"update-2", Folder, 1799s, false, true},
      {"update-3", Folder, 1799900ms, false, true},  // 1799.9 s: under 1800 whole seconds
      {"inspect-a", Folder, 7200s, true, true},
      {"update-future", Folder, -60s, false, true},
      {"update-protected", Folder, 7200s, false, true},
      {"Update-1", Folder, 7200s, false, false},
      {"updater", Folder, 7200s, false, false},
      {"inspect-1", File, 7200s, false, false},
      {"update-link", Link, 7200s, true, true},
      {"downloads/old.msix", File, 1800s, true, true},
      {"downloads/young.msix", File, 1799s, false, false},
      {"downloads/future.msix", File, -1s, false, false},
      {"downloads/protected.msix", File, 7200s, false, false},
      {"downloads/link.msix", Link, 7200s, true, true},
  };
  uint64_t counted = 0, removed = 0;
  for (const auto& c : cases) {
    const fs::path path = root / c.name;
    if (c.type == Kind::Folder) {
      fs::create_directories(path / "inner");
      std::ofstream(path / "inner" / "f") << "x";
    } else if (c.type == Kind::File) {
      std::ofstream(path) << "x";
    } else {
      fs::create_directory_symlink(outside, path);
    }
    touch(path, now - c.age, c.type == Kind::Link);
    counted += c.counted;
    removed += c.removed;
  }
  touch(cache / "sub", now - 7200s);
  const std::vector<fs::path> protected_paths = {root / "update-protected" / "inner", cache / "protected.msix"};
  OperationLock lock(home.data_dir() / "operation.lock");
  testing::LogCapture log;
  const StagingCleanupSummary summary = cleanup_staging(lock, protected_paths, {}, clock);
  EXPECT_EQ(summary, (StagingCleanupSummary{counted, removed, 0, false}));
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(root / c.name)), !c.removed) << c.name;
  }
  EXPECT_TRUE(fs::exists(outside / "keep"));
  EXPECT_TRUE(fs::exists(cache / "sub"));
  EXPECT_TRUE(log.contains("staging cleanup skipped protected path="));

  // An operation holding the lock: nothing is touched.
  const fs::path young = root / "update-busy";
  fs::create_directories(young);
  touch(young, now - 7200s);
  auto token = lock.acquire_operation_lock(OperationKind::Update, OperationLock::Lease::Attached);
  ASSERT_TRUE(token);
  EXPECT_EQ(cleanup_staging(lock, {}, {}, clock), (StagingCleanupSummary{0, 0, 0, true}));
  EXPECT_TRUE(fs::exists(young));
  lock.release_guarded_operation(*token);
}

// What portable installs unpacked beside the known roots, and the local
// packages' working folders, go like every other stale working folder.
TEST_F(CleanupStaging, RemovesStalePortableAndLocalPackageStaging) {
  const fs::path root = paths::create_staging_root().value();
  const fs::path apps = home.root() / "Apps" / ".morva-app-manager-staging";
  const fs::path recorded = home.root() / "Recorded" / ".morva-app-manager-staging";
  const fs::path unknown = home.root() / "Unknown" / ".morva-app-manager-staging";
  const fs::path outside = home.root() / "outside";
  const fs::path linked = home.root() / "Linked" / ".morva-app-manager-staging";
  fs::create_directories(outside);
  fs::create_directories(linked.parent_path());
  fs::create_directory_symlink(outside, linked);

  const struct {
    fs::path path;
    std::chrono::seconds age;
    bool removed;
    bool counted;
  } cases[] = {
      {apps / "portable-old", 1800s, true, true},
      {apps / "portable-young", 1799s, false, true},
      {apps / "portable-protected", 7200s, false, true},
      {apps / "other-old", 7200s, false, false},
      {recorded / "portable-old", 7200s, true, true},
      {unknown / "portable-old", 7200s, false, false},  // beside no known root
      {outside / "portable-old", 7200s, false, false},  // reached only through a link
      {root / "local-old", 1800s, true, true},
      {root / "local-young", 1799s, false, true},
  };
  uint64_t counted = 0, removed = 0;
  for (const auto& c : cases) {
    fs::create_directories(c.path / "payload");
    std::ofstream(c.path / "payload" / "f") << "x";
    touch(c.path, now - c.age);
    counted += c.counted;
    removed += c.removed;
  }
  // The install root typed with a trailing separator, and twice.
  const std::vector<fs::path> roots = {home.root() / "Apps" / "Morva/", home.root() / "Apps" / "Morva",
                                       home.root() / "Recorded" / "Morva", home.root() / "Linked" / "Morva"};
  OperationLock lock(home.data_dir() / "operation.lock");
  const StagingCleanupSummary summary = cleanup_staging(lock, {apps / "portable-protected" / "payload"}, roots, clock);
  EXPECT_EQ(summary, (StagingCleanupSummary{counted, removed, 0, false}));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
}

TEST_F(CleanupStaging, NoRootIsNoWork) {
  OperationLock lock(home.data_dir() / "operation.lock");
  EXPECT_EQ(cleanup_staging(lock, {}, {}), (StagingCleanupSummary{0, 0, 0, false}));
}

}  // namespace
}  // namespace morva
