#pragma once
// The install routine a proven package is handed to (MSIX sideload with the
// portable fallback) and the managed app's self-update switch, as one
// service of the perform and the historical install: the composition root
// gives the engine's, tests may record instead. The reporters, the policy
// and the hook travel in the install's context. Also what both commands do with the
// routine's result.
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "engines/win/msix/installed.hpp"
#include "engines/win/proxy/i18n_proxy.hpp"
#include "src/app/ops/operation.hpp"
#include "src/app/ops/operation_records.hpp"
#include "src/app/win/install_context.hpp"
#include "src/app/win/install_probe.hpp"
#include "src/app/win/request.hpp"
#include "src/app/win/self_update_policy.hpp"
#include "src/app/win/win_records.hpp"
#include "src/core/errors.hpp"

namespace morva {

class InstallRoute {
 public:
  virtual ~InstallRoute() = default;

  // Installs the staged, verified package of `context` (msix_install.hpp),
  // whose host the route sets. Blocking.
  virtual Expected<WinPerformResult, AppError> install_msix_with_portable_fallback(InstallProbe& probe,
                                                                                   InstallContext& context) = 0;

  // Switches the managed app's own updater off (true) or on.
  virtual Expected<void, AppError> apply_morva_self_update_policy(bool disabled) = 0;
};

// The routine of this program: msix_install.hpp over the engine, and the
// switch of user_env.hpp. A copy an install leaves running gets the PAC
// address of `language_proxy` (an empty one without it).
class EngineInstallRoute final : public InstallRoute {
 public:
  explicit EngineInstallRoute(morva_win_engine::I18nProxy* language_proxy = nullptr)
      : language_proxy_(language_proxy) {}
  Expected<WinPerformResult, AppError> install_msix_with_portable_fallback(InstallProbe& probe,
                                                                           InstallContext& context) override;
  Expected<void, AppError> apply_morva_self_update_policy(bool disabled) override;

 private:
  morva_win_engine::I18nProxy* language_proxy_;
};

// When a root the user chose is kept after a finished install.
enum class ChosenRootKept {
  AfterAnyRoute,       // the perform
  AfterPortableRoute,  // the historical install; an MSIX install leaves the settings alone
};

// After a finished install into the root the user chose: saves the folder
// the install used as the settings' install root, which is the portable
// copy's own folder when a portable install replaced a copy kept elsewhere,
// and `chosen` after another route when `kept` allows. The install stands
// whatever happens here: a failed save becomes a warning of the result (its
// notes and its outcome).
void save_used_install_root(WinPerformResult& result, std::string_view chosen, ChosenRootKept kept);

// The end of a command whose install returned `result`: when it says the
// install succeeded, the chosen root is saved as above and, with
// `discard_cache`, the download cache emptied (a failure there is ignored);
// the operation is recorded as succeeded only when the result says so.
void settle_install_result(TerminalOperationGuard& guard, WinPerformResult& result,
                           const std::optional<std::string>& chosen_root, ChosenRootKept kept, bool discard_cache);

}  // namespace morva
