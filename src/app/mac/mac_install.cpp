/*
 * Finds the managed app's macOS bundle, tells whether it is managed, and writes or repairs the
 * provenance records that decide this. A bundle counts as managed when one record holds both its
 * path and its build, so detection tries recorded bundles first and then the engine's candidate.
 * Both ways of adopting settle on one bundle and refuse a translocated running instance before
 * saving a record and answering with a fresh status. The recovery actions share one outcome and
 * run in a fixed order: record, clear, purge.
 */
#include "src/app/mac/mac_install.hpp"

#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/io_error.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "engines/mac/identity.hpp"
#include "engines/mac/probes.hpp"
#include "platform/user_env.hpp"
#include "src/app/store/provenance.hpp"
#include "src/core/log_targets.hpp"

namespace morva {

namespace fs = std::filesystem;
namespace mac = morva_mac_engine;

namespace {

constexpr std::string_view kTranslocated =
    "检测到该应用（或同名应用）仍有一个经 App Translocation "
    "启动的实例在运行：它不会随隔离属性的清除而迁回原路径，无法被安全退出。请先退出该应用后重试";
// How a record came about: adoption writes the first, the recovery step the second.
constexpr std::string_view kAdoptedExternal = "adopted-external";
constexpr std::string_view kManagerInstalled = "manager-installed";
// What a purge reports without a home folder: nothing was removed.
constexpr std::string_view kPurgeWithoutHome = "User data purge requested but home directory was not available.";

// Both must agree: a record for build 100 stops matching once the bundle at its path reads build
// 101.
bool record_matches(const ManagedRecord& record, std::string_view path, uint64_t build) {
  return record.path == path && record.build == build;
}

bool any_record_matches(const ProvenanceStore& store, std::string_view path, uint64_t build) {
  for (const auto& record : store.managed)
    if (record_matches(record, path, build)) return true;
  return false;
}

// Whole seconds since 1970, the fraction dropped (1.9 s gives 1). Earlier times give no value,
// because a negative count would wrap in the unsigned result.
std::optional<uint64_t> modified_seconds(std::string_view path) {
  std::error_code ec;
  const auto written = fs::last_write_time(fs::path(path), ec);
  if (ec) return std::nullopt;
  const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
  if (since_epoch.count() < 0) return std::nullopt;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// The save must come before the status, which loads the store anew and would otherwise miss this
// record. A failed save returns its error and no status.
Expected<MacInstallStatus, AppError> record_adoption(std::string_view path, uint64_t build) {
  ProvenanceStore store = load_provenance().store;
  new_managed_record(store, path, build, kAdoptedExternal);
  TRY(save_provenance(store));
  return mac_install_status();
}

// The folder a purge removes: ".morva" in an absolute, UTF-8 HOME.
std::optional<fs::path> morva_user_data_folder() {
  const auto home = platform::process_environment_variable("HOME");
  // A relative HOME would aim the purge at a folder under the current directory, so it counts as
  // no home.
  if (!home || !text::is_valid_utf8(*home) || !fs::path(*home).is_absolute()) return std::nullopt;
  return fs::path(*home) / ".morva";
}

}  // namespace

// A bundle that yields no architecture or short version still gives an entry, with "x86_64" and an
// empty text in their place. The install time is the bundle folder's modification time.
InstalledMacMorva read_mac_bundle_info(std::string_view path, uint64_t build) {
  InstalledMacMorva info;
  info.path = std::string(path);
  info.build = build;
  info.arch = mac::bundle_archs(path).value_or("x86_64");
  info.short_version = mac::read_bundle_short_version(path).value_or("");
  info.installed_at = modified_seconds(path);
  return info;
}

std::optional<InstalledMacMorva> detect_mac_install() {
  const ProvenanceStore store = load_provenance().store;
  // Last record first: of several recorded bundles that still match, the one latest in the list
  // wins.
  for (auto record = store.managed.rbegin(); record != store.managed.rend(); ++record) {
    const auto read = mac::read_bundle_version(record->path);
    if (!read) continue;
    // The build on disk may match another record of the same path. With records (P, 10) and (P,
    // 11) and a bundle reading 10, the walk meets 11 first and still accepts P.
    if (any_record_matches(store, record->path, read->build)) return read_mac_bundle_info(record->path, read->build);
  }
  const auto candidate = mac::select_install_candidate();
  if (!candidate) return std::nullopt;
  return read_mac_bundle_info(candidate->path, candidate->build);
}

// Detection can return a bundle that no record covers, so the records are checked again here to
// tell "managed" from "external".
MacInstallStatus mac_install_status() {
  MacInstallStatus status;
  const auto installed = detect_mac_install();
  status.running = installed && mac::is_app_running(fs::path(installed->path));
  const ProvenanceStore store = load_provenance().store;
  if (!installed) {
    status.status = "none";
    return status;
  }
  status.installed = json::to_json(*installed);
  if (any_record_matches(store, installed->path, installed->build)) {
    status.status = "managed";
    return status;
  }
  status.status = "external";
  const auto candidates = mac::find_morva_installs();
  // One candidate leaves no doubt about what to adopt. From two up the paths are listed, as
  // adopt_external_install_macos refuses to choose among them.
  if (candidates.size() >= 2) {
    std::vector<std::string> paths;
    for (const auto& candidate : candidates) paths.push_back(candidate.path);
    status.ambiguous_paths = std::move(paths);
  }
  return status;
}

Expected<void, AppError> refuse_translocated_instance(const fs::path& path) {
  if (mac::is_translocated_instance_running(path))
    return std::unexpected(AppError::internal(std::string(kTranslocated)));
  return {};
}

// The checks go from general to specific so that each wrong pick gets its own message. Nothing is
// recorded here; the caller does that with the build read last.
Expected<InstalledMacMorva, AppError> verify_selected_mac_app(std::string_view path_text) {
  const fs::path path(path_text);
  std::error_code ec;
  // Links are followed, so a link is judged by its target. A path whose status cannot be read is
  // reported like a missing one.
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status))
    return std::unexpected(AppError::internal("所选位置不存在，请选择已安装的 Morva 应用"));
  if (!fs::is_directory(status)) return std::unexpected(AppError::internal("所选位置必须是应用包（.app）"));
  // The match is exact: "Morva.APP" is refused, and so is a path ending in a slash, whose
  // extension is empty.
  const std::string extension = path.extension().native();
  if (extension != ".app" || !text::is_valid_utf8(extension))
    return std::unexpected(AppError::internal("请选择 Morva 应用本体（.app），而不是它的上级文件夹"));
  const auto identifier = mac::read_bundle_identifier(path_text);
  if (!identifier)
    return std::unexpected(AppError::internal("无法读取所选应用的 CFBundleIdentifier，请选择已安装的 Morva 应用"));
  // Must precede the general mismatch below, which would also catch this identifier but with a
  // less helpful message.
  if (*identifier == mac::kChatBundleIdentifier)
    return std::unexpected(AppError::internal(
        fmt::format("所选应用是 Dorvane Classic（{}），不是 Morva；本工具只管理 Morva", *identifier)));
  if (*identifier != mac::kMorvaBundleIdentifier)
    return std::unexpected(AppError::internal(fmt::format("所选应用不是 Morva（CFBundleIdentifier 为 {}，期望 {}）",
                                                          *identifier, mac::kMorvaBundleIdentifier)));
  TRY(refuse_translocated_instance(path));
  const auto read = mac::read_bundle_version(path_text);
  if (!read) return std::unexpected(AppError::internal("无法读取所选 Morva 应用的版本信息"));
  return read_mac_bundle_info(path_text, read->build);
}

// The user's pick settles which bundle is meant, so this works with several installs present.
Expected<MacInstallStatus, AppError> adopt_selected_install_macos(std::string_view path) {
  const InstalledMacMorva installed = TRY(verify_selected_mac_app(path));
  LOG_INFO(kMacUpdateLogTarget, "macOS adopt selected install path={}", path);
  return record_adoption(path, installed.build);
}

// Adopts only when exactly one bundle is found; none or several end in an error before anything is
// recorded.
Expected<MacInstallStatus, AppError> adopt_external_install_macos() {
  const auto candidates = mac::find_morva_installs();
  if (candidates.size() > 1) {
    std::vector<std::string> paths;
    for (const auto& candidate : candidates) paths.push_back(candidate.path);
    return std::unexpected(AppError::internal(fmt::format(
        "检测到多个 Morva 安装（{}）。请使用「选择已安装的 Morva」手动指定要管理的那一个", fmt::join(paths, "、"))));
  }
  if (candidates.empty()) return std::unexpected(AppError::internal("no Morva detected to adopt"));
  const InstalledMacMorva installed = read_mac_bundle_info(candidates.front().path, candidates.front().build);
  TRY(refuse_translocated_instance(fs::path(installed.path)));
  LOG_INFO(kMacUpdateLogTarget, "macOS adopt external install path={}", installed.path);
  return record_adoption(installed.path, installed.build);
}

// A failed step does not stop the later ones: it marks its part of the outcome as failed and
// pushes itself as a recovery action. The call therefore returns a value even when each requested
// step failed.
Expected<AncillaryRetryResult, AppError> run_ancillary_actions_macos(const std::vector<std::string>& actions,
                                                                     const std::optional<std::string>& path,
                                                                     bool purge_allowed) {
  AncillaryOutcome outcome = ancillary_retry_outcome(path);
  std::vector<std::string> notes;

  if (lists_ancillary_action(actions, ancillary_action::kRecordProvenance)) {
    auto installed = detect_mac_install();
    if (!installed) {
      if (const auto candidate = mac::select_install_candidate())
        installed = read_mac_bundle_info(candidate->path, candidate->build);
    }
    if (!installed) {
      outcome.provenance = ancillary_step_failed("未检测到可记录的 Morva 安装");
      outcome.app_state = "absent";
      notes.emplace_back("未检测到 Morva，无法写入托管记录");
      push_recovery_action(outcome, ancillary_action::kRecordProvenance);
    } else {
      ProvenanceStore store = load_provenance().store;
      new_managed_record(store, installed->path, installed->build, kManagerInstalled);
      // The managed state is set only once the save has succeeded, so a failed write does not
      // report it.
      if (auto saved = save_provenance(store); saved) {
        outcome.provenance = ancillary_step_ok_bare();
        outcome.app_state = "present";
        outcome.install_class = "managed";
        notes.emplace_back("托管记录已重新写入");
      } else {
        const std::string error = saved.error().to_string();
        outcome.provenance = ancillary_step_failed(error);
        push_recovery_action(outcome, ancillary_action::kRecordProvenance);
        notes.push_back(fmt::format("托管记录写入仍失败: {}", error));
      }
    }
  }

  if (lists_ancillary_action(actions, ancillary_action::kClearProvenance)) {
    ProvenanceStore store = load_provenance().store;
    // With a path, its records go whatever their build, even if the bundle still exists. Without
    // one, only records whose path is gone or unreadable go: of /A (present) and /B (deleted),
    // just /B is dropped.
    std::erase_if(store.managed, [&](const ManagedRecord& record) {
      if (path) return record.path == *path;
      std::error_code ec;
      const fs::file_status status = fs::status(fs::path(record.path), ec);
      return ec || !fs::exists(status);
    });
    if (auto saved = save_provenance(store); saved) {
      outcome.provenance = ancillary_step_ok_bare();
      notes.emplace_back("陈旧托管记录已清除");
    } else {
      const std::string error = saved.error().to_string();
      outcome.provenance = ancillary_step_failed(error);
      push_recovery_action(outcome, ancillary_action::kClearProvenance);
      notes.push_back(fmt::format("清除托管记录仍失败: {}", error));
    }
  }

  // Deleting user data needs the caller's permission besides the request; without it the request
  // is skipped and leaves no note.
  if (purge_allowed && lists_ancillary_action(actions, ancillary_action::kPurgeUserData)) {
    // Without a home folder nothing can be found to remove: that is no
    // success, and the user can try again once the folder is known.
    const auto folder = morva_user_data_folder();
    std::error_code ec;
    // A folder that does not exist is no error for remove_all, so a repeated purge succeeds.
    if (folder) fs::remove_all(*folder, ec);
    if (!folder || ec) {
      const std::string detail = folder ? os_error_text(ec.value()) : std::string(kPurgeWithoutHome);
      outcome.cleanup = ancillary_step_failed(detail);
      push_recovery_action(outcome, ancillary_action::kPurgeUserData);
      notes.push_back(fmt::format("清除用户数据仍失败: {}", detail));
    } else {
      outcome.cleanup = ancillary_step_ok("已清除 ~/.morva");
      notes.emplace_back("用户数据已清除");
    }
  }

  // Each step that runs leaves a note, so no notes means that nothing ran, as with an empty list
  // or unknown names.
  if (notes.empty())
    return std::unexpected(
        AppError::internal("没有可执行的恢复步骤（请传入 record_provenance / clear_provenance / purge_user_data）"));
  return AncillaryRetryResult{std::move(outcome), fmt::format("{}", fmt::join(notes, "；"))};
}

}  // namespace morva
