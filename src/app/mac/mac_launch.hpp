#pragma once
// Starting and restarting the managed app on macOS plainly: the detected
// bundle opened through the system's open with the manager's
// interface-language arguments, and the updater switch in its environment
// when the user blocks the app's own updates. The themed roads belong to
// theme orchestration; the commands try them first.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/expected.hpp"
#include "engines/win/proxy/i18n_proxy.hpp"
#include "src/app/store/settings.hpp"
#include "src/core/errors.hpp"

namespace morva {

inline constexpr std::string_view kMacOpen = "/usr/bin/open";

// The restart with the selected theme, which theme orchestration provides.
class ThemedRestart {
 public:
  virtual ~ThemedRestart() = default;
  // Stops the app, writes the selected theme and starts it again under the
  // theme's supervision.
  virtual Expected<void, AppError> themed_restart(const AppSettings& settings) = 0;
};

// Until theme orchestration provides its own: a themed restart fails, and
// the restart goes plain.
class PlainRestartOnly final : public ThemedRestart {
 public:
  Expected<void, AppError> themed_restart(const AppSettings& settings) override;
};

// The arguments of open: "-n", "-a", the bundle, "--args", "--lang=zh-CN",
// "--proxy-pac-url=" and the PAC address (empty when the proxy is not
// running; the argument is never left out).
std::vector<std::string> mac_open_arguments(const std::string& bundle, const std::string& pac_url);

// The plain launch: the detected copy ("没有可打开的 Morva" when there is
// none), the self-update block renewed first when the settings ask for it
// (its failure starts nothing), then open started and not waited for.
Expected<void, AppError> launch_morva_macos(morva_win_engine::I18nProxy& proxy);

// The waits of the plain restart: how long a running copy has to close
// after it was asked to, how often that is looked at, and the pause before
// it is started again.
struct MacRestartTimings {
  std::chrono::milliseconds close_grace{30'000};
  std::chrono::milliseconds close_poll{200};
  std::chrono::milliseconds pause{2'000};
};

// The plain restart: the detected copy, when running, asked to close and
// ended after the grace ("退出 Morva 失败: {}" when it cannot be), a pause,
// then the plain launch.
Expected<void, AppError> plain_restart_morva_macos(morva_win_engine::I18nProxy& proxy, Clock& clock,
                                                   const MacRestartTimings& timings = {});

}  // namespace morva
