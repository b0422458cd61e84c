/*
 * Carries an install from the verified package to the command's end. EngineInstallRoute forwards
 * to the free functions of the same names, and settle_install_result later takes the result, saves
 * the install root through save_used_install_root and only then tells the guard how the operation
 * ended.
 */
#include "src/app/win/install_route.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "src/app/store/ancillary.hpp"
#include "src/app/store/user_env.hpp"
#include "src/app/win/install_root.hpp"
#include "src/app/win/msix_install.hpp"
#include "src/app/win/portable_route.hpp"
#include "src/app/win/staging.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

Expected<WinPerformResult, AppError> EngineInstallRoute::install_msix_with_portable_fallback(InstallProbe& probe,
                                                                                             InstallContext& context) {
  WinInstallHost host = windows_install_host(probe, language_proxy_);
  // The host is a local of this call, so the pointer is cleared again before returning; the
  // context outlives it and would otherwise keep a dangling address.
  context.host = &host;
  auto installed = morva::install_msix_with_portable_fallback(context);
  context.host = nullptr;
  return installed;
}

Expected<void, AppError> EngineInstallRoute::apply_morva_self_update_policy(bool disabled) {
  return morva::apply_morva_self_update_policy(disabled);
}

void save_used_install_root(WinPerformResult& result, std::string_view chosen, ChosenRootKept kept) {
  // With AfterPortableRoute and no portable part in the result, the settings keep their previous
  // root.
  if (!result.portable && kept == ChosenRootKept::AfterPortableRoute) return;
  const std::string used = result.portable ? result.portable->install_root : std::string(chosen);
  auto saved = save_install_root(used);
  if (saved) return;
  const std::string cause = saved.error().to_string();
  LOG_ERROR(kWinUpdateLogTarget, "save Windows install root after install failed path={} error={}", used, cause);
  const std::string warning = fmt::format("安装已完成，但保存安装位置失败：{}", cause);
  result.notes.push_back(warning);
  push_outcome_warning(result.outcome, warning);
}

void settle_install_result(TerminalOperationGuard& guard, WinPerformResult& result,
                           const std::optional<std::string>& chosen_root, ChosenRootKept kept, bool discard_cache) {
  if (result.success) {
    if (chosen_root) save_used_install_root(result, *chosen_root, kept);
    if (discard_cache) (void)discard_download_cache();
  }
  // Reached on failure too, so the guard receives false as well as true.
  guard.set_succeeded(result.success);
}

}  // namespace morva
