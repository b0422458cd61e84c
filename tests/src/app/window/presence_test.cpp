/*
 * Checks how a new WindowPresence starts, before a page load, a quit or a gate result has touched
 * it, which is the state the quit and readiness fixtures build on.
 */
#include "src/app/window/presence.hpp"

#include <gtest/gtest.h>

#include "tests/support/engine_downloads.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

TEST(WindowPresence, AFreshPresenceHasAnUnloadedPageAnOpenGateAndNoApproval) {
  testing::IsolatedHome home;
  OperationLock lock(default_operation_lock_path());
  testing::EngineDownloads engine;
  WindowPresence presence(lock, engine.downloads);

  EXPECT_EQ(*presence.page().lock(), ShellState{});
  EXPECT_FALSE(presence.quit_approved());
  EXPECT_FALSE(presence.webview_gate_complete());
  EXPECT_FALSE(presence.webview_gate_failed());
}

}  // namespace
}  // namespace morva
