/*
 * Answers where the app is installed, whether it runs and how much room a folder has. The lookups
 * form a chain: the settings become a request, install_status probes with it, and the path and
 * running checks build on the install it returns. They therefore all speak of the same kind of
 * lookup and share its failure when nothing is found.
 */
#include "src/app/win/install_location.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/disk.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/win/failures.hpp"
#include "src/app/win/install_probe.hpp"
#include "src/app/win/status.hpp"

namespace morva {

using morva_win_engine::EngineError;
using morva_win_engine::InstalledWindowsMorva;

WindowsUpdateRequest settings_launch_context() {
  const AppSettings settings = current_settings();
  WindowsUpdateRequest request;
  request.install_root = settings.install_root;
  request.disable_self_updates = settings.disable_morva_self_updates;
  return request;
}

std::vector<std::string> known_install_roots() {
  std::vector<std::string> roots{current_settings().install_root, default_install_root()};
  for (const ManagedRecord& record : current_provenance().managed) roots.push_back(record.path);
  // Roots are compared as exact text, so two spellings of one folder both stay. The linear search
  // keeps the first occurrence in place, which a sort would not.
  std::vector<std::string> once;
  for (std::string& root : roots)
    if (!root.empty() && std::find(once.begin(), once.end(), root) == once.end()) once.push_back(std::move(root));
  return once;
}

Expected<InstalledWindowsMorva, AppError> locate_managed_install(InstallProbe& probe) {
  auto status = install_status(probe, settings_launch_context());
  if (!status.installed) return std::unexpected(failure::no_usable_install());
  return std::move(*status.installed);
}

Expected<std::string, AppError> morva_install_path(InstallProbe& probe) {
  auto install = locate_managed_install(probe);
  if (!install) return std::unexpected(std::move(install.error()));
  return std::move(install->path);
}

bool is_morva_running(InstallProbe& probe) {
  const auto path = morva_install_path(probe);
  if (!path) return false;
  // An unreadable process list counts as not running, so false is no proof that the app is closed.
  return probe.is_install_running(*path).value_or(false);
}

Expected<std::optional<uint64_t>, EngineError> disk_free_space(const std::filesystem::path& path) {
  auto free = platform::free_space_at_or_above(path);
  if (!free) return std::unexpected(EngineError::capability(fmt::format("读取磁盘剩余空间失败: {}", free.error())));
  return std::optional<uint64_t>(*free);
}

}  // namespace morva
