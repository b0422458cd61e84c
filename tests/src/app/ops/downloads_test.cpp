/*
 * Checks that check_download_cancelled ignores the mac cancel flag, which is raised first, and
 * gives its message once the Windows flag is up.
 */
#include "src/app/ops/downloads.hpp"

#include <gtest/gtest.h>

#include "tests/support/engine_downloads.hpp"

namespace morva {
namespace {

TEST(CheckDownloadCancelled, FollowsTheWindowsFlag) {
  testing::EngineDownloads engine;
  Downloads& downloads = engine.downloads;
  downloads.raise_mac_cancel_flag();
  EXPECT_EQ(downloads.check_download_cancelled(), std::nullopt);
  downloads.raise_windows_cancel_flag();
  EXPECT_EQ(downloads.check_download_cancelled(), "download cancelled");
}

}  // namespace
}  // namespace morva
