#pragma once
// The theme injection daemon: one long-running task that keeps the managed
// app's windows themed while the app runs with its DevTools port open. In
// cycles a pause apart it lists the page targets, keeps one session a
// verified renderer window, reads the stamp the injected runtime left in
// each, and evaluates the theme's payload where the stamp differs, or the
// cleanup script where a stamp remains while no theme is to be shown. The
// app's avatar-overlay windows are cleaned once and left alone. After every
// cycle it publishes its status.
//
// It meets the rest of the program through two latest-value channels: it
// reads the theme folder to show (none: show no theme) and publishes a
// DaemonStatus. It ends once every sender of the theme channel is gone.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "engines/common/latest_channel.hpp"
#include "engines/theme/cdp/timings.hpp"

namespace morva_theme_engine {

inline constexpr std::string_view kDaemonLogTarget = "morva_theme_engine::daemon";

struct DaemonStatus {
  // True in every status published after a cycle.
  bool running = false;
  uint16_t port = 0;
  // The id and stamp of the payload the daemon holds (not read from any
  // renderer); none without one.
  std::optional<std::string> themeId;
  std::optional<std::string> stamp;
  // Sessions of themed windows at the end of the cycle; pet windows are not
  // counted.
  uint64_t connectedTargets = 0;
  // The display text of the latest failure since the start or the latest
  // theme value, until a clean cycle clears it.
  std::optional<std::string> lastError;

  bool operator==(const DaemonStatus&) const = default;

  static constexpr std::string_view record_name = "DaemonStatus";
  static constexpr auto fields = std::tuple{morva::json::field("running", &DaemonStatus::running),
                                            morva::json::field("port", &DaemonStatus::port),
                                            morva::json::nullable_field("themeId", &DaemonStatus::themeId),
                                            morva::json::nullable_field("stamp", &DaemonStatus::stamp),
                                            morva::json::field("connectedTargets", &DaemonStatus::connectedTargets),
                                            morva::json::nullable_field("lastError", &DaemonStatus::lastError)};
};

// The theme folder the daemon is to show; none: no theme.
using ThemeFolder = std::optional<std::filesystem::path>;
using ThemeSender = morva_engine::LatestSender<ThemeFolder>;
using ThemeReceiver = morva_engine::LatestReceiver<ThemeFolder>;
using StatusSender = morva_engine::LatestSender<DaemonStatus>;
using StatusReceiver = morva_engine::LatestReceiver<DaemonStatus>;

struct DaemonTimings {
  // From the end of a cycle's publish to the next cycle.
  std::chrono::milliseconds cycle{900};
  CdpTimings cdp;
};

// The expression that yields the installed runtime's stamp text, or null.
extern const std::string_view STAMP_PROBE_SCRIPT;
// The expression that takes the runtime out of a page: its own cleanup
// when it is there, else the traces it is known to leave.
extern const std::string_view CLEANUP_SCRIPT;

// The daemon's task body. It runs on a strand of its own (spawn it on any
// executor) and ends only when every theme sender is gone, publishing
// {running false, port, nulls, 0} last.
boost::asio::awaitable<void> theme_daemon_run(uint16_t port, ThemeReceiver themes, StatusSender status,
                                              DaemonTimings timings = {});

}  // namespace morva_theme_engine
