/*
 * Stands in for the desktop with plain members, so a test can script an outcome, run the code and
 * read back what was requested. The window's presentation, title, event and script calls share one
 * helper that records, checks for a scripted failure and then applies the change. Dialogs store
 * the completion callback until the test answers, and run it only after the lock is released.
 * Where a getter takes the lock it returns a copy, which later calls do not alter.
 */
#pragma once
// Fakes of the shell's interfaces for tests: each records what it was asked
// and answers as the test set it up. Safe to call from several threads.
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/desktop.hpp"
#include "shell/dialogs.hpp"
#include "shell/window.hpp"

namespace morva::shell {

class FakeWindow final : public Window {
 public:
  // Equality is on the text, so two payloads with the same JSON members in another order or
  // spacing differ.
  struct Emitted {
    std::string event;
    std::string payload;
    bool operator==(const Emitted&) const = default;
  };

  explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {}

  // A step named here ("show", "focus", "emit", "eval", "title", ...) fails
  // with "<step> refused".
  void fail_step(const std::string& step) {
    // The name stays for the window's lifetime, so each later call of that step fails too, even
    // after clear(). Placement calls such as set_size() do not look at this set.
    std::lock_guard lock(mutex_);
    failing_.insert(step);
  }
  // Whether focus() leaves the window focused (true by default).
  void set_focus_takes(bool takes) {
    std::lock_guard lock(mutex_);
    focus_takes_ = takes;
  }

  // Presentation calls in order: "unminimize", "show", "focus", "attention",
  // "minimize", "close", "hide".
  std::vector<std::string> calls() const { return locked(calls_); }
  std::vector<Emitted> emitted() const { return locked(emitted_); }
  std::vector<std::string> scripts() const { return locked(scripts_); }
  std::string title() const { return locked(title_); }
  bool visible() const { return locked(visible_); }
  // Empties only the records. Title, visibility, focus, placement and scripted failures stay, so a
  // test can bring the window into a state and then check just the calls that follow.
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    emitted_.clear();
    scripts_.clear();
  }

  std::string label() const override { return label_; }
  WindowResult show() override {
    return step("show", [&] { visible_ = true; });
  }
  WindowResult hide() override {
    return step("hide", [&] { visible_ = false; });
  }
  WindowResult focus() override {
    // When focus does not take, the call still succeeds and is recorded, but is_focused() then
    // answers false, even for a window that had the focus before.
    return step("focus", [&] { focused_ = focus_takes_; });
  }
  WindowResult unminimize() override {
    return step("unminimize", [] {});
  }
  WindowResult minimize() override {
    // Drops the focus but leaves visible() as it was, since only show() and hide() change that.
    return step("minimize", [&] { focused_ = false; });
  }
  WindowResult request_close() override {
    // Only records the request; the window stays usable and its visibility does not change.
    return step("close", [] {});
  }
  WindowResult set_title(std::string title) override {
    // The false keeps titles out of calls(), so a test that compares the presentation order is not
    // upset by them. A refused title leaves the old one in place.
    return step(
        "title", [&] { title_ = std::move(title); }, false);
  }
  Expected<bool, std::string> is_focused() override {
    std::lock_guard lock(mutex_);
    // Checked here because step() returns no value to hand back. The query is not recorded in
    // calls().
    if (failing_.contains("is_focused")) return std::unexpected(std::string("is_focused refused"));
    return focused_;
  }
  WindowResult request_user_attention() override {
    return step("attention", [] {});
  }
  WindowResult emit(std::string_view event, std::string payload_json) override {
    return step(
        "emit",
        [&] {
          // The event name arrives as a view, so it is copied into a string that outlives the
          // call.
          emitted_.push_back({std::string(event), std::move(payload_json)});
        },
        false);
  }
  WindowResult eval_script(std::string script) override {
    return step(
        "eval", [&] { scripts_.push_back(std::move(script)); }, false);
  }

  // Placement: a 1280 × 800 window at (100, 50) on a 1920 × 1080 work area.
  Expected<bool, std::string> is_maximized() override { return false; }
  WindowResult unmaximize() override { return {}; }
  Expected<double, std::string> scale_factor() override { return 1.0; }
  Expected<Point, std::string> outer_position() override {
    std::lock_guard lock(mutex_);
    return position_;
  }
  Expected<Extent, std::string> outer_size() override {
    std::lock_guard lock(mutex_);
    return size_;
  }
  Expected<std::optional<Area>, std::string> current_monitor_work_area() override {
    // Both monitor queries give the same area, so a result cannot show which of the two was used.
    return std::optional<Area>(Area{0, 0, 1920, 1080});
  }
  Expected<std::optional<Area>, std::string> primary_monitor_work_area() override {
    return std::optional<Area>(Area{0, 0, 1920, 1080});
  }
  WindowResult set_min_size(std::optional<LogicalExtent>) override { return {}; }
  WindowResult set_size(LogicalExtent size) override {
    std::lock_guard lock(mutex_);
    // With a scale factor of 1.0, logical units equal physical ones. The cast drops any fraction,
    // so a width of 1280.9 would become 1280.
    size_ = Extent{static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height)};
    return {};
  }
  WindowResult set_resizable(bool) override { return {}; }
  WindowResult set_shadow(bool) override { return {}; }
  WindowResult set_position(Point position) override {
    std::lock_guard lock(mutex_);
    position_ = position;
    return {};
  }

 private:
  // The member is passed by reference and copied only once the lock is held; passing it by value
  // would read it before locking.
  template <class T>
  T locked(const T& value) const {
    std::lock_guard lock(mutex_);
    return value;
  }
  // The order decides what a test sees. With "show" set to fail, calls() contains "show", the
  // result is "show refused" and visible() keeps its value, because `apply` is skipped. `apply`
  // runs under the lock, which is not recursive, so it must not call a member that locks.
  template <class F>
  WindowResult step(const std::string& name, F&& apply, bool record = true) {
    std::lock_guard lock(mutex_);
    if (record) calls_.push_back(name);
    if (failing_.contains(name)) return std::unexpected(name + " refused");
    apply();
    return {};
  }

  const std::string label_;
  mutable std::mutex mutex_;
  std::set<std::string> failing_;
  bool focus_takes_ = true;
  bool focused_ = false;
  bool visible_ = false;
  std::string title_;
  std::vector<std::string> calls_;
  std::vector<Emitted> emitted_;
  std::vector<std::string> scripts_;
  Point position_{100, 50};
  Extent size_{1280, 800};
};

// Keeps every dialog open until the test answers it. A picker takes the
// oldest scripted answer at once instead, when one is waiting.
class FakeDialogs final : public Dialogs {
 public:
  // With a scripted answer waiting, the callback runs before this call returns, on the caller's
  // thread. Otherwise it is queued for answer_pick(). The request is recorded in both cases.
  void pick_path(PathDialog dialog, std::function<void(PathAnswer)> on_closed) override {
    std::optional<PathAnswer> scripted;
    {
      std::lock_guard lock(mutex_);
      picks_.push_back(dialog);
      if (!scripted_picks_.empty()) {
        scripted = std::move(scripted_picks_.front());
        scripted_picks_.erase(scripted_picks_.begin());
      } else {
        open_picks_.push_back(std::move(on_closed));
      }
    }
    // Outside the lock, because a callback may open another picker, which would lock the same
    // mutex again and hang.
    if (scripted) on_closed(std::move(*scripted));
  }
  // The answer of the next picker shown.
  void script_pick(PathAnswer answer) {
    // This does not close a picker that is already open; the answer waits for a later pick_path(),
    // and several are used in the order given.
    std::lock_guard lock(mutex_);
    scripted_picks_.push_back(std::move(answer));
  }
  std::vector<PathDialog> picks() const {
    std::lock_guard lock(mutex_);
    return picks_;
  }
  // Closes the oldest open picker with this answer; false when none is open.
  bool answer_pick(PathAnswer answer) {
    std::function<void(PathAnswer)> callback;
    {
      std::lock_guard lock(mutex_);
      if (open_picks_.empty()) return false;
      // Taken out of the queue before it runs, so a picker opened by the callback joins the end
      // and is not answered by this call.
      callback = std::move(open_picks_.front());
      open_picks_.erase(open_picks_.begin());
    }
    callback(std::move(answer));
    return true;
  }

  void show_message(MessageDialog dialog, std::function<void(bool)> on_closed) override {
    std::lock_guard lock(mutex_);
    // shown_ is a history and never shrinks, while open_ holds only unanswered dialogs. After two
    // messages and one answer, shown() has two entries and open_count() is 1.
    shown_.push_back(dialog);
    open_.push_back(std::move(on_closed));
  }
  std::vector<MessageDialog> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  size_t open_count() const {
    std::lock_guard lock(mutex_);
    return open_.size();
  }
  // Closes the oldest open dialog with this answer; false when none is open.
  bool answer(bool accepted) {
    std::function<void(bool)> callback;
    {
      std::lock_guard lock(mutex_);
      if (open_.empty()) return false;
      callback = std::move(open_.front());
      open_.erase(open_.begin());
    }
    // Called without the lock, so the callback may show the next message or read this object.
    callback(accepted);
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<MessageDialog> shown_;
  std::vector<std::function<void(bool)>> open_;
  std::vector<PathDialog> picks_;
  std::vector<PathAnswer> scripted_picks_;
  std::vector<std::function<void(PathAnswer)>> open_picks_;
};

class FakeAutostart final : public Autostart {
 public:
  std::optional<std::string> failure;  // every call fails with this text
  bool enabled = false;

  Expected<bool, std::string> is_enabled() override {
    if (failure) return std::unexpected(*failure);
    return enabled;
  }
  Expected<void, std::string> enable() override { return set(true); }
  Expected<void, std::string> disable() override { return set(false); }

 private:
  Expected<void, std::string> set(bool value) {
    // A failure leaves `enabled` unchanged, so a test can check that a refused change had no
    // effect.
    if (failure) return std::unexpected(*failure);
    enabled = value;
    return {};
  }
};

class FakeOpener final : public Opener {
 public:
  std::optional<std::string> failure;
  std::vector<std::string> opened;

  Expected<void, std::string> open(const std::string& target) override {
    // Recorded before the failure check, so a refused target appears in `opened` as well.
    opened.push_back(target);
    if (failure) return std::unexpected(*failure);
    return {};
  }
};

class FakeInstallerHandOver final : public InstallerHandOver {
 public:
  std::optional<std::string> failure;
  std::vector<std::filesystem::path> started;

  Expected<void, std::string> start_installer(const std::filesystem::path& package) override {
    // Keeps the path even when the hand-over fails. The package is not touched, so the file need
    // not exist.
    started.push_back(package);
    if (failure) return std::unexpected(*failure);
    return {};
  }
};

class FakeProcessExit final : public ProcessExit {
 public:
  // Returns to its caller, so the code after an exit request goes on running in the test. Repeated
  // requests keep their codes in order.
  void request_exit(int code) override {
    std::lock_guard lock(mutex_);
    codes_.push_back(code);
  }
  void request_restart() override {
    std::lock_guard lock(mutex_);
    ++restarts_;
  }
  std::vector<int> codes() const {
    std::lock_guard lock(mutex_);
    return codes_;
  }
  int restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> codes_;
  int restarts_ = 0;
};

}  // namespace morva::shell
