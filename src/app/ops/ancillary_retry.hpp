#pragma once
// Running the follow-up steps of an install, update, adoption or uninstall
// again on their own: writing or clearing the managed record, removing the
// portable copy's shortcut and uninstall entry, deleting the managed app's
// user data. A failing step never fails the command: it is reported in the
// outcome, its recovery actions and the message.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "engines/win/error.hpp"
#include "engines/win/reports.hpp"
#include "src/app/ops/operation.hpp"
#include "src/app/store/ancillary.hpp"
#include "src/app/store/install_probe.hpp"
#include "src/app/store/win_request.hpp"
#include "src/core/errors.hpp"

namespace morva {

namespace ancillary_action {
inline constexpr std::string_view kRecordProvenance = "record_provenance";
inline constexpr std::string_view kClearProvenance = "clear_provenance";
inline constexpr std::string_view kCleanupMetadata = "cleanup_metadata";
inline constexpr std::string_view kPurgeUserData = "purge_user_data";
}  // namespace ancillary_action

// The warning of a purge for which no home folder is known.
inline constexpr std::string_view kPurgeWithoutHome = "User data purge requested but home directory was not available.";

// The argument `request` of retry_ancillary.
struct AncillaryRetryRequest {
  // Action names; unknown names are ignored, a repeated one runs once.
  std::vector<std::string> actions;
  // The install folder the actions are about.
  std::optional<std::string> path;
  // The user asked to delete the managed app's user data.
  bool purge_user_data = false;

  bool operator==(const AncillaryRetryRequest&) const = default;
  static constexpr std::string_view record_name = "AncillaryRetryRequest";
  static constexpr auto fields =
      std::tuple{json::field("actions", &AncillaryRetryRequest::actions),
                 json::nullable_field("path", &AncillaryRetryRequest::path),
                 json::defaulted_field("purgeUserData", &AncillaryRetryRequest::purge_user_data)};
};

// `actions` is required, `path` may be missing or null, `purgeUserData`
// defaults to false; other keys are skipped. Errors are the JSON reader's
// texts, the first in document order.
Expected<AncillaryRetryRequest, std::string> ancillary_retry_request_from_json(const json::Json& value);

struct AncillaryRetryResult {
  AncillaryOutcome outcome;
  std::string message;

  bool operator==(const AncillaryRetryResult&) const = default;
  static constexpr auto fields = std::tuple{json::field("outcome", &AncillaryRetryResult::outcome),
                                            json::field("message", &AncillaryRetryResult::message)};
};

// ---- the system layer's cleanup of a portable copy -----------------------

enum class UserDataPurge {
  Deleted,
  NotPresent,    // there was no user data folder
  NoHomeFolder,  // no home folder is known, so nothing could be looked at
};

// The Windows system layer's removal of the managed app: the registered
// package or the portable copy with its Start Menu shortcut and Apps &
// Features entry, and the managed app's user data. The uninstall and the
// retry of its follow-up steps both go through it. The composition root
// builds one; tests hand over a fake.
class PortableCleanup {
 public:
  virtual ~PortableCleanup() = default;

  // Removes the portable copy's Start Menu shortcut and its per-user
  // uninstall entry (and the user data when asked to).
  virtual Expected<morva_win_engine::PortableUninstallReport, morva_win_engine::EngineError>
  remove_shortcut_and_uninstall_entry(bool purge_user_data) = 0;

  // Deletes the managed app's user data folder ".morva" in the user's home
  // folder, appending its warnings (kPurgeWithoutHome without a home folder).
  virtual Expected<UserDataPurge, morva_win_engine::EngineError> purge_user_data(
      std::vector<std::string>& warnings) = 0;

  // Closes what runs from the folder (30 s grace), deletes the portable copy
  // in it, then its shortcut and uninstall entry, and with `purge_user_data`
  // the user data.
  virtual Expected<morva_win_engine::PortableUninstallReport, morva_win_engine::EngineError> uninstall_portable(
      const std::string& install_dir, bool purge_user_data) = 0;

  // Closes what runs from the folder, waiting 30 s before forcing it.
  virtual Expected<void, morva_win_engine::EngineError> close_install_processes(const std::string& install_dir) = 0;

  // Removes every registration of the managed app's package for this user;
  // a removal the system refuses is a report with `success` false.
  virtual Expected<morva_win_engine::MsixRemoveReport, morva_win_engine::EngineError> remove_msix_package() = 0;
};

// A cleanup that is not there: every call fails with the
// install error "portable cleanup is not available yet".
class UnavailablePortableCleanup final : public PortableCleanup {
 public:
  Expected<morva_win_engine::PortableUninstallReport, morva_win_engine::EngineError>
  remove_shortcut_and_uninstall_entry(bool purge_user_data) override;
  Expected<UserDataPurge, morva_win_engine::EngineError> purge_user_data(std::vector<std::string>& warnings) override;
  Expected<morva_win_engine::PortableUninstallReport, morva_win_engine::EngineError> uninstall_portable(
      const std::string& install_dir, bool purge_user_data) override;
  Expected<void, morva_win_engine::EngineError> close_install_processes(const std::string& install_dir) override;
  Expected<morva_win_engine::MsixRemoveReport, morva_win_engine::EngineError> remove_msix_package() override;
};

// The cleanup of the Windows engine itself. The shell registrations of a
// portable copy live in the manager's data folder on a host without a
// registry (none known without a data folder).
class EnginePortableCleanup final : public PortableCleanup {
 public:
  Expected<morva_win_engine::PortableUninstallReport, morva_win_engine::EngineError>
  remove_shortcut_and_uninstall_entry(bool purge_user_data) override;
  Expected<UserDataPurge, morva_win_engine::EngineError> purge_user_data(std::vector<std::string>& warnings) override;
  Expected<morva_win_engine::PortableUninstallReport, morva_win_engine::EngineError> uninstall_portable(
      const std::string& install_dir, bool purge_user_data) override;
  Expected<void, morva_win_engine::EngineError> close_install_processes(const std::string& install_dir) override;
  Expected<morva_win_engine::MsixRemoveReport, morva_win_engine::EngineError> remove_msix_package() override;
};

// ---- the runners and the command -------------------------------------------

// The Windows runner: the known actions at most once each, in the order
// record_provenance, clear_provenance, cleanup_metadata, purge_user_data
// (the last only when `purge_allowed`). Fails only when no action ran.
Expected<AncillaryRetryResult, AppError> run_ancillary_action(InstallProbe& probe, PortableCleanup& cleanup,
                                                              const WindowsUpdateRequest& request,
                                                              const std::vector<std::string>& actions,
                                                              const std::optional<std::string>& path,
                                                              bool purge_allowed);

// What a retry runs under, held until the command ends whatever its result:
// a purge needs `confirm` true and the token of an armed uninstall, whose
// lease it claims in the phase committing (the claimed lease ends without a
// completion record); every other retry runs under the operation guard of
// the kind adopt.
struct AncillaryRetryHold {
  std::optional<TerminalOperationGuard> claimed;
  std::optional<OperationGuard> guard;
  // The retry purges the managed app's user data.
  bool purges = false;
};
Expected<AncillaryRetryHold, AppError> hold_for_ancillary_retry(OperationLock& lock,
                                                                const AncillaryRetryRequest& request,
                                                                std::optional<bool> confirm,
                                                                const std::optional<std::string>& token);

}  // namespace morva
