// The download cancel command racing the end of downloads, the scopes that
// hold them and the end of the operation. Built and run under
// ThreadSanitizer too (the tsan preset), which reports any unordered access.
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engines/mac/sys.hpp"
#include "engines/win/fetch/download.hpp"
#include "src/app/ops/downloads.hpp"
#include "src/app/ops/operation.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

constexpr int kRounds = 400;

// A downloader as the engine keeps one: a claim its thread raises while a
// download runs, and a stop request that pause and cancel raise.
std::atomic<bool> downloading{false};
std::atomic<bool> stop_requested{false};

bool stop_running_download() {
  if (!downloading.load()) return false;
  stop_requested.store(true);
  return true;
}

struct StandinDownloader final : morva_win_engine::Downloader {
  bool pause_active_download() override { return stop_running_download(); }
  bool cancel_active_download() override { return stop_running_download(); }
};

struct Operation {
  testing::ScratchDir dir;
  StandinDownloader downloader;
  morva_mac_engine::MacDownloader mac_downloader;
  Downloads downloads{downloader, mac_downloader};
  OperationLock lock{dir / "operation.lock", real_clock(), &downloads};
  OperationGuard guard = OperationGuard::acquire(lock, OperationKind::Update).value();
};

TEST(DownloadCancelRace, ACancelLastsUntilTheLastScopeExits) {
  Operation op;
  const std::string token = op.guard.token();
  // The outer scope, as a perform holds one around its staging: the inner
  // downloads below come and go but are never the last.
  std::optional<WindowsDownloadScope> outer(std::in_place, op.downloads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        const WindowsDownloadScope scope(op.downloads);
        downloading.store(true);
        (void)op.downloads.windows_cancel_flag_raised();
        downloading.store(false);
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        EXPECT_TRUE(cancel_windows_download(op.lock, op.downloads, token));
        (void)pause_windows_download(op.lock, op.downloads, token);
        (void)op.lock.get_operation_snapshot();
      }
    });
  }
  go.store(true);
  for (auto& thread : threads) thread.join();

  EXPECT_TRUE(op.downloads.windows_cancel_flag_raised());
  EXPECT_EQ(op.downloads.windows_download_scopes(), 1u);
  outer.reset();
  EXPECT_FALSE(op.downloads.windows_cancel_flag_raised());
  EXPECT_EQ(op.downloads.windows_download_scopes(), 0u);
}

TEST(DownloadCancelRace, NoCancelOutlivesItsOperation) {
  for (int round = 0; round < 20; ++round) {
    Operation op;
    const std::string token = op.guard.token();
    std::atomic<int> taken{0};
    std::vector<std::thread> cancels;
    for (int t = 0; t < 3; ++t) {
      // Each asks until the operation has gone.
      cancels.emplace_back([&] {
        while (cancel_windows_download(op.lock, op.downloads, token)) taken.fetch_add(1);
      });
    }
    while (taken.load() < 3) std::this_thread::yield();
    op.guard.release();
    for (auto& thread : cancels) thread.join();
    // The release cleared the flag, and no cancel came in after it: the next
    // operation's downloads are not cancelled.
    EXPECT_FALSE(op.downloads.windows_cancel_flag_raised()) << round;
    EXPECT_EQ(op.downloads.windows_download_scopes(), 0u);
  }
}

}  // namespace
}  // namespace morva
