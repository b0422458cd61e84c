/*
 * Replaces an app folder with the content of an MSIX package in a way that lets the old copy be
 * brought back. The package is unpacked and its app folder copied to a payload beside the root;
 * then the old root is renamed to a backup and the payload renamed into its place. The new copy
 * must pass a health check before the registrations are written and the backup is removed. An
 * observer hears of the stages on the way, and an error from it can end the install. The backup
 * path and the had_previous flag are fixed before the first move, and the rollback relies on both.
 */
#include "engines/win/portable/portable.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/crash_point.hpp"
#include "base/expected.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "engines/win/file_checks.hpp"
#include "engines/win/log_targets.hpp"
#include "engines/win/msix/app_version.hpp"
#include "engines/win/msix/msix.hpp"
#include "engines/win/msix/package_extract.hpp"
#include "engines/win/sys.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fs.hpp"

namespace morva_win_engine {

using namespace morva_engine;

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// The folders of one install. For a root D:\Apps\Morva and an id X, staging is
// D:\Apps\.morva-app-manager-staging\portable-X and the backup is D:\Apps\Morva.rollback-X.
// Sharing the root's parent normally keeps them on its volume, which the swap needs because it
// moves whole folders by rename.
struct InstallPaths {
  fs::path parent;
  fs::path staging;
  fs::path extracted;
  fs::path payload;
  fs::path backup;
};

Expected<InstallPaths, EngineError> install_paths(const fs::path& install_root) {
  // One random id names both the staging folder and the backup, so installs under the same parent
  // do not meet in these folders, and a leftover backup can be matched to its staging name.
  const auto id = morva::random_uuid();
  if (!id) return std::unexpected(EngineError::install("create portable install id: " + id.error()));
  InstallPaths paths;
  paths.parent = install_root.has_parent_path() ? install_root.parent_path() : install_root;
  paths.staging = paths.parent / std::string(kStagingDirName) / ("portable-" + *id);
  paths.extracted = paths.staging / "extracted";
  paths.payload = paths.staging / "payload";
  paths.backup = paths.parent / (std::string(kBackupPrefix) + *id);
  return paths;
}

// Missing counts as success here, unlike in remove_dir_all_with_retry, and there is a single
// attempt without waiting. If the path is a link, the link goes and its target stays.
Expected<void, EngineError> remove_if_present(const fs::path& path, std::string_view context) {
  if (!morva::platform::exists(path, morva::platform::Links::NoFollow)) return {};
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return std::unexpected(portable_io_error(context, ec));
  return {};
}

// A folder of this user's alone; one that is a link is refused.
Expected<void, EngineError> create_private_dir(const fs::path& path, std::string_view context) {
  if (auto made = morva::platform::create_private_dirs(path); !made)
    return std::unexpected(portable_io_error(context, made.error()));
  return {};
}

// Removes the install's staging folder whichever way the install ends: only
// the new copy (moved out of it) and the backup outlive the call.
struct StagingRemoval {
  fs::path folder;
  explicit StagingRemoval(fs::path staging) : folder(std::move(staging)) {}
  // A copy would delete the folder when it went out of scope, while the install might still be
  // working in it.
  StagingRemoval(const StagingRemoval&) = delete;
  StagingRemoval& operator=(const StagingRemoval&) = delete;
  ~StagingRemoval() {
    // A destructor cannot report a failure, and the result of the install is already decided; what
    // cannot be removed is left behind.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

Expected<void, EngineError> create_dirs(const fs::path& path, std::string_view context) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(portable_io_error(context, ec));
  return {};
}

// The declared entry executable, by the same name rule as archive entries,
// and never outside the unpacked package.
Expected<fs::path, EngineError> declared_executable(const fs::path& extracted, const std::string& declared) {
  // One message serves three cases: a name the entry rule refuses, a path that cannot be resolved,
  // and a path that resolves to somewhere else.
  const auto outside = [&] {
    return EngineError::msix_manifest(
        fmt::format("MSIX manifest declares entry executable '{}' outside the package", declared));
  };
  const auto relative = safe_entry_name(declared);
  if (!relative) return std::unexpected(outside());
  const fs::path candidate = extracted / *relative;
  if (!is_existing_file(candidate))
    return std::unexpected(EngineError::msix_manifest(
        fmt::format("MSIX manifest declares entry executable '{}' but it is missing from the payload", declared)));
  // The unpacking writes no links, but the check does not rely on that.
  std::error_code ec, root_ec;
  // Both sides are resolved, because the extracted folder may itself be reached through a link;
  // comparing a resolved file with an unresolved root would then refuse a good package.
  const fs::path real = fs::canonical(candidate, ec);
  const fs::path real_root = fs::canonical(extracted, root_ec);
  if (ec || root_ec) return std::unexpected(outside());
  // Compares whole path components, not characters: for a root /a/x the file /a/x/app.exe matches
  // to the root's end, while /a/xy/app.exe differs at xy, though a text prefix test would accept
  // it. The second condition refuses a path equal to the root itself.
  const auto [root_end, real_it] = std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
  if (root_end != real_root.end() || real_it == real.end()) return std::unexpected(outside());
  // The unresolved path is returned, so its parent is still spelled below the extracted folder.
  return candidate;
}

// The first file of this name anywhere in the tree (ASCII case ignored),
// without following links.
Expected<std::optional<fs::path>, EngineError> search_tree(const fs::path& top, std::string_view wanted) {
  // Walks with a stack of folders still to visit. Files met in the current folder are tested
  // before any subfolder is opened, but which of several matches comes first depends on the order
  // the system lists them. A read error ends the search, since an incomplete walk could wrongly
  // report that the name is absent.
  std::vector<fs::path> stack{top};
  while (!stack.empty()) {
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(portable_io_error("walk extracted MSIX", ec));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return std::unexpected(portable_io_error("walk extracted MSIX entry", ec));
      const auto status = it->symlink_status(ec);
      if (ec) return std::unexpected(portable_io_error("walk extracted MSIX entry", ec));
      // symlink_status does not follow symbolic links; the second test keeps out junctions and the
      // like, which can still appear as folders.
      if (fs::is_directory(status) && !morva::platform::is_link_or_reparse(it->path())) {
        stack.push_back(it->path());
        continue;
      }
      const std::string name = it->path().filename().native();
      if (morva::text::is_valid_utf8(name) && morva::text::iequals_ascii(name, wanted)) return it->path();
    }
    if (ec) return std::unexpected(portable_io_error("walk extracted MSIX entry", ec));
  }
  return std::optional<fs::path>{};
}

Expected<fs::path, EngineError> find_entry_executable(const fs::path& extracted, std::string_view manifest) {
  // A declared executable is binding: when it is missing or outside the package, the install fails
  // and no other name is tried. Only a manifest without a declaration leads to the search, where
  // the whole tree is walked for Dorvane.exe first, so that name wins over a Morva.exe at any
  // depth.
  if (const auto declared = manifest_entry_executable(manifest)) return declared_executable(extracted, *declared);
  for (std::string_view name : {"Dorvane.exe", "Morva.exe"})
    if (auto found = TRY(search_tree(extracted, name))) return *found;
  return std::unexpected(
      EngineError::msix_manifest("MSIX did not contain an app entry executable (Dorvane.exe / Morva.exe)"));
}

Expected<void, EngineError> write_text_file(const fs::path& path, std::string_view text, std::string_view context) {
  const auto written = morva::platform::write_atomic(path, text, {.backup = morva::platform::BackupStep::Skip});
  if (!written) return std::unexpected(portable_io_error(context, written.error().text));
  return {};
}

PortableInstallEvent make_event(PortableInstallStage stage, bool had_previous, const fs::path& root,
                                std::optional<fs::path> payload, const fs::path& backup) {
  return PortableInstallEvent{stage, had_previous, root, std::move(payload), backup};
}

Expected<void, EngineError> notify(const PortableInstallObserver& observer, PortableInstallEvent event) {
  // Without an observer each stage counts as accepted; calling an empty std::function would throw.
  if (!observer) return {};
  return observer(std::move(event));
}

}  // namespace

std::string_view to_string(PortableInstallStage stage) {
  switch (stage) {
    case PortableInstallStage::BeforeMoveOld: return "BeforeMoveOld";
    case PortableInstallStage::AfterMoveOld: return "AfterMoveOld";
    case PortableInstallStage::OnMoveNew: return "OnMoveNew";
    case PortableInstallStage::AfterMoveNew: return "AfterMoveNew";
    case PortableInstallStage::RollbackIntent: return "RollbackIntent";
    case PortableInstallStage::RollbackEvidence: return "RollbackEvidence";
    case PortableInstallStage::Verified: return "Verified";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new stage is not handled.
  return "BeforeMoveOld";
}

// ---- health check -------------------------------------------------------------------

Expected<bool, EngineError> portable_health_check(const fs::path& install_root, bool launch, bool keep_running,
                                                  const PortableHost& host) {
  // Looked up even when nothing will be launched, so a copy without an entry executable fails the
  // check in either case.
  const auto executable = read_extracted_appx_manifest(install_root);
  if (!executable)
    return std::unexpected(EngineError::install(
        fmt::format("portable health check failed: no app entry executable (Dorvane.exe / Morva.exe) in {}",
                    morva::text::path_text(install_root))));
  // The answer false says that no app was left running, not that the check failed; failures come
  // back as errors.
  if (!launch) return false;

  // The copy left running is the user's app from now on: it starts as any
  // launch of it does. One that is closed again needs nothing but to start.
  Command command;
  if (keep_running) {
    command = portable_launch_command(*executable, host.launch);
  } else {
    command.program = executable->string();
    command.creation_flags = kCreateNoWindow;
  }
  // The liveness window runs on host.watch, while the closing loop below runs on host.clock, so a
  // caller can control the two separately.
  auto outcome = spawn_and_watch_liveness(command, kHealthLiveness, *host.watch);
  if (!outcome)
    return std::unexpected(
        EngineError::install(fmt::format("portable health check launch failed: {}", outcome.error().to_string())));
  if (outcome->kind == LivenessOutcome::Kind::Exited)
    return std::unexpected(EngineError::install(
        fmt::format("portable health check failed: entry executable exited immediately after launch (exit={})",
                    exit_code_text(outcome->exit_code))));
  // Only the handles are let go; the app itself runs on.
  outcome->child.reset();
  morva::crash_point("portable.health-check-running");
  if (keep_running) return true;

  morva::Clock& clock = *host.clock;
  // The deadline is fixed once, so all rounds of closing share the 30 seconds. It is tested at the
  // start of a round, and a round already begun is allowed to finish.
  const auto deadline = clock.now() + kHealthCloseWindow;
  while (true) {
    const auto left = deadline - clock.now();
    if (left <= milliseconds(0))
      return std::unexpected(
          EngineError::install(fmt::format("portable health check cleanup failed: Morva is still running from {}",
                                           morva::text::path_text(install_root))));
    const auto whole = std::chrono::duration_cast<seconds>(left).count();
    // Grace per round is the time left in whole seconds, held between 1 and 5: 30 s left gives 5,
    // 3.4 s gives 3, and 0.6 s is cut to 0 and raised to 1.
    const uint64_t grace = whole < 1 ? 1 : static_cast<uint64_t>(std::min<int64_t>(whole, 5));
    TRY(close_install_processes(grace, install_root, clock));
    // The loop ends on a fresh look at what runs from the root, not on the closing call having
    // returned without an error.
    if (!TRY(is_install_running(install_root))) return false;
  }
}

// ---- rollback -----------------------------------------------------------------------

EngineError rollback_portable(const fs::path& install_root, const fs::path& backup, bool had_previous,
                              const PortableInstallObserver& observer, const EngineError& cause,
                              const PortableHost& host) {
  // The result is kept and not acted on yet: a failed record must not stop the old copy from being
  // restored. It is reported at the end.
  const auto intent = notify(
      observer, make_event(PortableInstallStage::RollbackIntent, had_previous, install_root, std::nullopt, backup));

  // Used for each way the restoring itself can fail. These exits come before the RollbackEvidence
  // event, so an observer that saw the intent but no evidence knows the rollback did not finish.
  const auto failed = [&](const EngineError& why) {
    return EngineError::install(fmt::format("{}; rollback failed: {}", cause.to_string(), why.to_string()));
  };
  // Must come before the removal below: with the backup gone, whatever stands at the root may be
  // the only copy left.
  if (had_previous && !morva::platform::exists(backup, morva::platform::Links::NoFollow))
    return failed(
        EngineError::install(fmt::format("portable rollback backup is missing: {}", morva::text::path_text(backup))));
  morva::crash_point("portable.rollback-before-remove");
  // The root has to be free first, because a folder cannot be renamed onto one that still has
  // content. It may also be absent already, when the failure came between the two renames.
  if (auto removed = remove_if_present(install_root, "remove failed portable install"); !removed)
    return failed(removed.error());
  if (had_previous) {
    morva::crash_point("portable.rollback-before-restore-rename");
    if (auto restored = rename_with_retry("restore portable rollback backup", backup, install_root, *host.clock);
        !restored)
      return failed(portable_io_error("restore portable rollback backup", restored.error()));
  }
  morva::crash_point("portable.rollback-restored");
  const std::string_view outcome =
      had_previous ? "previous install was restored" : "new install was removed and the absent state was restored";

  const auto evidence = notify(
      observer, make_event(PortableInstallStage::RollbackEvidence, had_previous, install_root, std::nullopt, backup));
  // When both records failed, only this error is named; the intent's error is reported when the
  // evidence was recorded. In both cases the text still says that the files were put back.
  if (!evidence)
    return EngineError::install(fmt::format("{}; {}, but recording rollback evidence failed: {}", cause.to_string(),
                                            outcome, evidence.error().to_string()));
  if (!intent)
    return EngineError::install(fmt::format("{}; {}, but recording rollback intent failed: {}", cause.to_string(),
                                            outcome, intent.error().to_string()));
  return EngineError::install(fmt::format("{}; {}", cause.to_string(), outcome));
}

// ---- install --------------------------------------------------------------------------

Expected<PortableInstallReport, EngineError> install_portable(const fs::path& package_path, const fs::path& typed_root,
                                                              CloseRunning close_running, Relaunch relaunch,
                                                              const PortableInstallObserver& observer,
                                                              const PortableHost& host) {
  // "D:\Apps\Morva\" names the folder Morva: its staging and backup lie
  // beside it, never inside.
  const fs::path install_root = portable_root(typed_root);
  // Runs before any folder is created, which is what makes the promise in its message true.
  TRY(check_portable_root(install_root, "replace", "nothing was changed"));

  // Preparing: only the staging folder beside the root changes.
  const InstallPaths paths = TRY(install_paths(install_root));
  TRY(create_dirs(paths.parent, "create install parent"));
  // The folder that holds every install's staging is checked before anything
  // is cleared or removed below it.
  TRY(create_private_dir(paths.staging.parent_path(), "create portable staging"));
  // Set up before the first step that fills the folder, so every early return below clears it.
  // After a successful swap the payload has moved out, and only the unpacked package is left to
  // delete.
  const StagingRemoval staging_removal(paths.staging);
  TRY(remove_if_present(paths.staging, "clear portable staging"));
  TRY(create_private_dir(paths.staging, "create portable staging"));
  TRY(remove_if_present(paths.extracted, "clear extracted dir"));
  TRY(remove_if_present(paths.payload, "clear payload dir"));
  TRY(create_dirs(paths.extracted, "create extracted dir"));

  const std::string manifest = TRY(extract_package(package_path, paths.extracted));
  const MsixManifestInfo identity = TRY(parse_msix_identity(manifest));
  const fs::path executable = TRY(find_entry_executable(paths.extracted, manifest));
  if (!executable.has_parent_path())
    return std::unexpected(EngineError::msix_manifest("app entry executable had no parent directory"));
  // Only the folder that holds the executable becomes the app: with the executable at
  // extracted/app/Morva.exe, the content of app lands directly in the payload, and package files
  // above it are left out.
  TRY(copy_dir_recursive(executable.parent_path(), paths.payload));
  // Placed beside the executable, since the manifest may have been left out with the package's
  // upper folders. check_portable_root can later recognise the copy by it, even when the
  // executable is lost.
  TRY(write_text_file(paths.payload / "AppxManifest.xml", manifest, "write portable AppxManifest.xml"));

  std::vector<std::string> notes;
  const bool closes = close_running == CloseRunning::Yes;
  // Closing waits until the payload is complete, so a bad package does not cost the user a running
  // app. It precedes the first rename because open files can block the move of their folder.
  if (closes) TRY(close_install_processes(kCloseGraceSecs, install_root, *host.clock));

  // The observed replacement: two renames, each reported before and after.
  const bool had_previous = morva::platform::exists(install_root, morva::platform::Links::NoFollow);
  // Holds the had_previous value taken before any move. Asking again after the first rename would
  // find no root, and the rollback would then not restore the backup.
  const auto rollback = [&](const EngineError& cause) {
    return std::unexpected(rollback_portable(install_root, paths.backup, had_previous, observer, cause, host));
  };
  const auto event = [&](PortableInstallStage stage) {
    return make_event(stage, had_previous, install_root, paths.payload, paths.backup);
  };

  // Nothing has been moved yet, so an observer's error can simply end the install.
  TRY(notify(observer, event(PortableInstallStage::BeforeMoveOld)));
  if (had_previous) {
    morva::crash_point("portable.before-move-old");
    // A failed rename leaves the current copy where it was, so the error is returned without a
    // rollback.
    if (auto moved = rename_with_retry("move current install to rollback", install_root, paths.backup, *host.clock);
        !moved)
      return std::unexpected(portable_io_error("move current install to rollback", moved.error()));
    morva::crash_point("portable.after-move-old");
  }
  // From here the old copy may be at the backup path, so the error goes through the rollback. On a
  // first install there is no backup, and the rollback only makes sure the root is absent.
  if (auto noted = notify(observer, event(PortableInstallStage::AfterMoveOld)); !noted) return rollback(noted.error());
  TRY(notify(observer, event(PortableInstallStage::OnMoveNew)));
  morva::crash_point("portable.before-move-new");
  // A lock that outlasts the retries leaves the root empty and the old copy in the backup; the
  // rollback renames it back.
  if (auto moved = rename_with_retry("install portable payload", paths.payload, install_root, *host.clock); !moved)
    return rollback(portable_io_error("install portable payload", moved.error()));
  morva::crash_point("portable.after-move-new");
  if (auto noted = notify(observer, event(PortableInstallStage::AfterMoveNew)); !noted) {
    LOG_ERROR(kPortableLogTarget, "portable observer failed after move-new: {}", noted.error().to_string());
    return std::unexpected(noted.error());
  }

  // Verification: the new copy must start.
  morva::crash_point("portable.before-health-check");
  // The copy is started only when this install closed the old one. CloseRunning::No checks just
  // for the executable; Yes with Relaunch::No starts the app and closes it again; Yes with
  // Relaunch::Yes leaves it running.
  const auto health = portable_health_check(install_root, closes, closes && relaunch == Relaunch::Yes, host);
  morva::crash_point("portable.after-health-check");
  if (!health) return rollback(health.error());
  // The verdict is on record before the backup goes. When it cannot be, the
  // backup stays and the start-up recovery decides from the journal.
  if (auto noted = notify(
          observer, make_event(PortableInstallStage::Verified, had_previous, install_root, std::nullopt, paths.backup));
      !noted) {
    LOG_ERROR(kPortableLogTarget, "portable observer failed after health check: {}", noted.error().to_string());
    return std::unexpected(noted.error());
  }

  // Registration and cleanup: problems become notes.
  PortableInstallReport report;
  // True only when the health check left the app running, so a copy started for the test and
  // closed again is reported as not relaunched.
  report.relaunched = *health;
  // The new copy is in place and verified by now, so a missing shortcut or entry is no reason to
  // undo it. False without an error means the step was skipped.
  if (auto shortcut = create_start_menu_shortcut(install_root, host)) {
    report.shortcut_created = *shortcut;
  } else {
    notes.push_back(fmt::format("Start menu shortcut was not created: {}", shortcut.error().to_string()));
  }
  const uint64_t size_kib = directory_size_kib(install_root);
  if (auto entry = write_uninstall_entry(install_root, identity.version, size_kib, host)) {
    report.uninstall_entry_created = *entry;
  } else {
    notes.push_back(fmt::format("Apps & Features uninstall entry was not created: {}", entry.error().to_string()));
  }
  if (const auto entry_executable = read_extracted_appx_manifest(install_root))
    report.executable_path = morva::text::path_text(*entry_executable);

  // Comes after the Verified event, because removing the backup ends the chance to go back. There
  // is one attempt without retries; on failure the install still succeeds, and the report carries
  // the path so that the leftover can be found.
  if (had_previous && morva::platform::exists(paths.backup, morva::platform::Links::NoFollow)) {
    std::error_code ec;
    fs::remove_all(paths.backup, ec);
    if (ec) {
      notes.push_back(
          fmt::format("Portable rollback backup could not be removed after successful install: {}", fs_error_text(ec)));
      report.backup_path = morva::text::path_text(paths.backup);
    }
  }
  report.success = true;
  report.install_root = morva::text::path_text(install_root);
  // The version read from the installed files is preferred; the package manifest's version stands
  // in when none can be read.
  report.version = read_installed_version(install_root).value_or(identity.version);
  report.message = "Portable Morva install completed.";
  report.notes = std::move(notes);
  return report;
}

}  // namespace morva_win_engine
