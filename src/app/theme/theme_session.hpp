#pragma once
// The theme session: the manager's one link to the theme daemon, the task
// that keeps the theme's runtime injected into the managed app's windows.
// It holds the sending end of the daemon's theme channel and the receiving
// end of its status channel, starts empty, starts a daemon only when an
// operation needs one, and is reached by the operations below, each holding
// the session's ordered asynchronous mutex for its own short step only.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/expected.hpp"
#include "engines/common/ordered_mutex.hpp"
#include "engines/theme/inject/daemon.hpp"
#include "src/core/errors.hpp"

namespace morva {

using morva_theme_engine::DaemonStatus;
using morva_theme_engine::ThemeSender;

struct ThemeSession {
  std::optional<morva_theme_engine::StatusReceiver> status_receiver;
  std::optional<ThemeSender> theme_sender;
};

// Starts a daemon on the executor as a detached task, with the channel ends
// it owns.
using ThemeDaemonStarter =
    std::function<void(boost::asio::any_io_executor executor, morva_theme_engine::ThemeReceiver themes,
                       morva_theme_engine::StatusSender status)>;

// The program's starter: the daemon polls the DevTools port the managed app
// is started with.
ThemeDaemonStarter theme_daemon_starter(morva_theme_engine::DaemonTimings timings = {});

struct ThemeSessionTimings {
  // Between two looks at the daemon's status while waiting for its
  // confirmation.
  std::chrono::milliseconds confirm_poll{400};
};

inline constexpr std::string_view kInjectionTimeoutMessage = "注入确认超时：守护未能在 Morva 窗口确认主题";

class SharedThemeSession {
 public:
  explicit SharedThemeSession(ThemeDaemonStarter starter, ThemeSessionTimings timings = {});
  SharedThemeSession(const SharedThemeSession&) = delete;
  SharedThemeSession& operator=(const SharedThemeSession&) = delete;

  // The session with its mutex held, for a holder outside these operations
  // (moving the theme store reads the folder being shown and re-sends it).
  struct Held {
    morva_engine::OrderedMutex::Lock lock;
    ThemeSession& session;
  };
  boost::asio::awaitable<Held> lock();

  // A copy of the daemon's latest status; none before any daemon started.
  boost::asio::awaitable<std::optional<DaemonStatus>> snapshot();
  // Sends "no theme" to the daemon, if there is one; the sender and the
  // status stay.
  boost::asio::awaitable<void> stop();
  // A sender of a daemon that is listening, starting a new one (whose
  // channels replace the old ones) when none is.
  boost::asio::awaitable<ThemeSender> daemon_handle();
  // Waits, polling the snapshot, until the daemon reports the theme, a
  // connected window and no error; fails with the engine's
  // kInjectionTimeoutMessage once `limit` has passed.
  boost::asio::awaitable<Expected<void, AppError>> wait_for_injection(std::string theme_id,
                                                                      std::chrono::milliseconds limit);

 private:
  ThemeDaemonStarter starter_;
  ThemeSessionTimings timings_;
  morva_engine::OrderedMutex mutex_;
  ThemeSession session_;
};

}  // namespace morva
