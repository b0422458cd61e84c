#pragma once
// Test support: the shell without a window, for driving every command from
// the command line. Each facility does at once what it is asked and records
// it: window calls succeed (the window is shown and focused, not maximized,
// at scale 1, with no known monitor), dialogs are answered "no", start at
// sign-in is kept in memory, and nothing is opened, handed over or ended.
// Every request is also logged as "headless shell {request}".
#include <mutex>
#include <string>
#include <vector>

#include "src/app/window/app_handle.hpp"

namespace morva::testing {

class HeadlessShell final : public shell::Window,
                            public shell::Dialogs,
                            public shell::Autostart,
                            public shell::Opener,
                            public shell::InstallerHandOver,
                            public shell::ProcessExit {
 public:
  HeadlessShell();
  HeadlessShell(const HeadlessShell&) = delete;
  HeadlessShell& operator=(const HeadlessShell&) = delete;

  // The handle over these facilities; blocking jobs run at once.
  AppHandle& handle() { return handle_; }
  // The requests so far, oldest first ("show", "emit app://confirm-quit {...}", "dialog ...").
  std::vector<std::string> requests() const;

  // shell::Window
  std::string label() const override { return "main"; }
  shell::WindowResult show() override { return done("show"); }
  shell::WindowResult hide() override { return done("hide"); }
  shell::WindowResult focus() override { return done("focus"); }
  shell::WindowResult unminimize() override { return done("unminimize"); }
  shell::WindowResult minimize() override { return done("minimize"); }
  shell::WindowResult request_close() override { return done("close"); }
  shell::WindowResult set_title(std::string title) override { return done("title " + title); }
  Expected<bool, std::string> is_focused() override { return true; }
  shell::WindowResult request_user_attention() override { return done("attention"); }
  shell::WindowResult emit(std::string_view event, std::string payload_json) override;
  shell::WindowResult eval_script(std::string script) override;
  Expected<bool, std::string> is_maximized() override { return false; }
  shell::WindowResult unmaximize() override { return done("unmaximize"); }
  Expected<double, std::string> scale_factor() override { return 1.0; }
  Expected<shell::Point, std::string> outer_position() override { return shell::Point{}; }
  Expected<shell::Extent, std::string> outer_size() override { return shell::Extent{}; }
  Expected<std::optional<shell::Area>, std::string> current_monitor_work_area() override { return std::nullopt; }
  Expected<std::optional<shell::Area>, std::string> primary_monitor_work_area() override { return std::nullopt; }
  shell::WindowResult set_min_size(std::optional<shell::LogicalExtent> size) override;
  shell::WindowResult set_size(shell::LogicalExtent size) override;
  shell::WindowResult set_resizable(bool resizable) override;
  shell::WindowResult set_shadow(bool shadow) override;
  shell::WindowResult set_position(shell::Point position) override;

  // shell::Dialogs: answered "no" (a picker: cancelled) at once.
  void show_message(shell::MessageDialog dialog, std::function<void(bool accepted)> on_closed) override;
  void pick_path(shell::PathDialog dialog, std::function<void(shell::PathAnswer answer)> on_closed) override;

  // shell::Autostart
  Expected<bool, std::string> is_enabled() override;
  Expected<void, std::string> enable() override;
  Expected<void, std::string> disable() override;

  // shell::Opener
  Expected<void, std::string> open(const std::string& target) override;

  // shell::InstallerHandOver
  Expected<void, std::string> start_installer(const std::filesystem::path& package) override;

  // shell::ProcessExit: recorded; the process goes on.
  void request_exit(int code) override;
  void request_restart() override;

 private:
  void record(std::string request);
  shell::WindowResult done(std::string request) {
    record(std::move(request));
    return {};
  }

  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  bool autostart_ = false;
  AppHandle handle_;
};

}  // namespace morva::testing
