#pragma once
// The main window's presence for the user: the state of its page, whether it
// may be shown yet (the web view's safety gate passed) and whether it may go
// away (quitting was approved). Built once by the composition root over the
// operation lock and the downloads that every quit decision reads, and
// shared by reference with the window's commands and handlers until the
// process ends.
#include <atomic>

#include "src/app/ops/downloads.hpp"
#include "src/app/ops/oplock.hpp"
#include "src/app/ops/quit_policy.hpp"
#include "src/app/window/page_state.hpp"

namespace morva {

class WindowPresence {
 public:
  WindowPresence(OperationLock& lock, Downloads& downloads) : lock_(lock), downloads_(downloads) {}
  WindowPresence(const WindowPresence&) = delete;
  WindowPresence& operator=(const WindowPresence&) = delete;

  SharedShellState& page() { return page_; }
  OperationLock& operation_lock() { return lock_; }

  // The web view's safety gate: each outcome is only ever set, never cleared.
  void complete_webview_gate() { webview_gate_complete_.store(true); }
  void fail_webview_gate() { webview_gate_failed_.store(true); }
  bool webview_gate_complete() const { return webview_gate_complete_.load(); }
  bool webview_gate_failed() const { return webview_gate_failed_.load(); }

  // Allow once quitting was approved, else the quit policy with confirmClose
  // read afresh.
  QuitDecision quit_policy(bool accept_confirm) {
    return decide_quit_with_settings(lock_, downloads_, accept_confirm, quit_approved_);
  }
  // A quit the user asked for in so many words (confirm_quit, a restart):
  // decided with `confirm_close` even when quitting was approved already, so
  // that the lease and the downloads are dealt with under the lock's mutex
  // either way.
  QuitDecision decide_asked_quit(bool confirm_close) {
    return decide_quit_and_cancel_downloads(lock_, downloads_, confirm_close, true, quit_approved_);
  }
  // Asks both downloaders to stop, then records that quitting was approved.
  void cancel_downloads_and_approve_quit() {
    downloads_.request_mac_download_cancel();
    downloads_.cancel_active_download();
    approve_quit();
  }
  // Only ever set, never cleared.
  void approve_quit() { quit_approved_.store(true); }
  bool quit_approved() const { return quit_approved_.load(); }

 private:
  OperationLock& lock_;
  Downloads& downloads_;
  SharedShellState page_;
  std::atomic<bool> quit_approved_{false};
  std::atomic<bool> webview_gate_complete_{false};
  std::atomic<bool> webview_gate_failed_{false};
};

}  // namespace morva
