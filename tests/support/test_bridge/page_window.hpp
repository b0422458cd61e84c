/*
 * Forwards each window call to a recording fake and returns the fake's answer. Two calls go
 * further: emit and eval_script first let the fake record them and, if it accepts, pass a script
 * on to the page server. An error from the fake is returned as it is and the page then receives
 * nothing, so a test can make these calls fail through the record.
 */
#pragma once
// The main window of the test bridge: the shell's fake window, which
// records every presentation call and event and keeps the window's state,
// with its page in the browser. Events and scripts reach that page as the
// desktop shell's web view hands them over (events wait while it loads).
#include <string>
#include <string_view>

#include "shell/bridge.hpp"
#include "tests/support/shell_fakes.hpp"
#include "tests/support/test_bridge/page_server.hpp"

namespace morva::testing {

class PageWindow final : public shell::Window {
 public:
  // The page server is kept by reference and must outlive the window.
  explicit PageWindow(PageServer& page) : page_(page) {}

  // What the window was asked so far.
  shell::FakeWindow& record() { return record_; }

  std::string label() const override { return record_.label(); }
  shell::WindowResult show() override { return record_.show(); }
  shell::WindowResult hide() override { return record_.hide(); }
  shell::WindowResult focus() override { return record_.focus(); }
  shell::WindowResult unminimize() override { return record_.unminimize(); }
  shell::WindowResult minimize() override { return record_.minimize(); }
  shell::WindowResult request_close() override { return record_.request_close(); }
  shell::WindowResult set_title(std::string title) override { return record_.set_title(std::move(title)); }
  // Focus, size, position and monitor queries are answered from the fake; what the real browser
  // window does has no influence on them.
  Expected<bool, std::string> is_focused() override { return record_.is_focused(); }
  shell::WindowResult request_user_attention() override { return record_.request_user_attention(); }
  shell::WindowResult emit(std::string_view event, std::string payload_json) override {
    // Built before the payload is moved into the record on the next line; afterwards its text
    // could no longer be relied on.
    std::string script = shell::event_script(event, payload_json);
    if (auto recorded = record_.emit(event, std::move(payload_json)); !recorded) return recorded;
    // Hands the script over without waiting, so success means that it was passed on, not that the
    // page has run it.
    page_.emit_script(std::move(script));
    return {};
  }
  shell::WindowResult eval_script(std::string script) override {
    // Passed without a move because the page still needs the script below.
    if (auto recorded = record_.eval_script(script); !recorded) return recorded;
    // Unlike an event, this does not wait for a load to end, and success is returned even if no
    // page is open and the server drops the script.
    page_.run_script(std::move(script));
    return {};
  }
  Expected<bool, std::string> is_maximized() override { return record_.is_maximized(); }
  shell::WindowResult unmaximize() override { return record_.unmaximize(); }
  Expected<double, std::string> scale_factor() override { return record_.scale_factor(); }
  Expected<shell::Point, std::string> outer_position() override { return record_.outer_position(); }
  Expected<shell::Extent, std::string> outer_size() override { return record_.outer_size(); }
  Expected<std::optional<shell::Area>, std::string> current_monitor_work_area() override {
    return record_.current_monitor_work_area();
  }
  Expected<std::optional<shell::Area>, std::string> primary_monitor_work_area() override {
    return record_.primary_monitor_work_area();
  }
  shell::WindowResult set_min_size(std::optional<shell::LogicalExtent> size) override {
    return record_.set_min_size(size);
  }
  shell::WindowResult set_size(shell::LogicalExtent size) override { return record_.set_size(size); }
  shell::WindowResult set_resizable(bool resizable) override { return record_.set_resizable(resizable); }
  shell::WindowResult set_shadow(bool shadow) override { return record_.set_shadow(shadow); }
  shell::WindowResult set_position(shell::Point position) override { return record_.set_position(position); }

 private:
  PageServer& page_;
  shell::FakeWindow record_;
};

}  // namespace morva::testing
