/*
 * Takes an app bundle out of a disk image or a ZIP archive and puts it at a target path. Both
 * routes share one order: check the package, check the free space, prepare a work folder under
 * staging, let a system tool open the package there, then verify and measure the bundle found. The
 * image route copies the bundle out while the image is mounted, and the archive route moves the
 * unpacked one. The first refusal ends the work, except that a mounted image is detached before
 * its result goes back.
 */
#include "engines/mac/package/extract.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/io_error.hpp"
#include "engines/mac/package/bundle_checks.hpp"
#include "engines/mac/package/dmg.hpp"
#include "engines/mac/package/zip_check.hpp"
#include "engines/mac/probes.hpp"

namespace morva_mac_engine {

namespace fs = std::filesystem;

namespace {

// The form is only known at run time, hence fmt::runtime; it gets one argument, the system's error
// text, so a second placeholder would make fmt throw.
std::unexpected<PackageError> refused(std::string_view form, const std::error_code& ec) {
  return std::unexpected(PackageError::refused(fmt::format(fmt::runtime(form), morva::os_error_text(ec.value()))));
}

// Reads the status through the run, so the caller must first rule out a program that did not
// start.
std::string status_text(const ProgramRun& run) { return exit_status_text(run->status); }

// An empty folder at `folder`, whatever was there before.
Expected<void, PackageError> fresh_folder(const fs::path& folder, std::string_view failure) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  ec.clear();
  fs::create_directories(folder, ec);
  if (ec) return refused(failure, ec);
  return {};
}

// Looks at the path itself without following a link, so a dangling link counts as present and gets
// removed. A path that can't be queried counts as absent.
bool exists_here(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// What is done while the image is mounted: the pending result of the copy.
Expected<void, PackageError> copy_out_of_image(const fs::path& mount, const fs::path& staging, const fs::path& target) {
  const fs::path bundle = TRY(verify_full_update_bundle(mount, read_bundle_identifier));
  const uint64_t size = TRY(measure_app_tree(bundle, "DMG 应用"));
  TRY(ensure_dmg_copy_space(size, staging));
  // ditto merges into an existing folder, so files of an earlier app would survive beside the new
  // ones. Removing it only after the checks keeps the earlier copy when the image is refused.
  if (exists_here(target)) {
    std::error_code ec;
    fs::remove_all(target, ec);
    if (ec) return refused("清理旧暂存应用失败: {}", ec);
  }
  return ditto_copy_verdict(run_system_program(kDitto, {bundle.string(), target.string()}));
}

}  // namespace

Expected<void, PackageError> install_from_dmg(const fs::path& image, const fs::path& staging, const fs::path& target) {
  const uint64_t size = TRY(check_dmg_image(image));
  TRY(ensure_dmg_mount_space(size, staging));
  const fs::path mount = staging / "dmg-mount";
  TRY(fresh_folder(mount, "创建 DMG 挂载目录失败: {}"));
  TRY(hdiutil_attach_verdict(run_system_program(kHdiutil, hdiutil_attach_args(mount, image))));
  // Held rather than passed through TRY: returning a refusal here would skip the detach and leave
  // the image mounted.
  Expected<void, PackageError> pending = copy_out_of_image(mount, staging, target);
  return after_detach(std::move(pending), run_system_program(kHdiutil, {"detach", mount.string()}));
}

Expected<void, PackageError> install_from_zip(const fs::path& archive, const fs::path& staging,
                                              const fs::path& target) {
  const uint64_t total = TRY(check_zip_archive(archive));
  TRY(ensure_zip_extract_space(total, staging));
  const fs::path unzip = staging / "unzip";
  TRY(fresh_folder(unzip, "mkdir unzip: {}"));
  const ProgramRun run = run_system_program(kDitto, {"-x", "-k", archive.string(), unzip.string()});
  if (!run) return std::unexpected(PackageError::refused(fmt::format("spawn ditto: {}", run.error().os_text)));
  if (run->status != 0)
    return std::unexpected(PackageError::refused(fmt::format("ditto unzip exited with {}", status_text(run))));
  const fs::path bundle = TRY(verify_full_update_bundle(unzip, read_bundle_identifier));
  // Only a refusal matters here; the size is dropped because the move below writes no second copy.
  TRY(measure_app_tree(bundle, "ZIP 应用"));
  std::error_code ec;
  if (exists_here(target)) fs::remove_all(target, ec);
  // A failed removal isn't reported by itself: if it leaves a non-empty folder at the target, the
  // rename fails and its error is returned. The rename also needs staging and target on one
  // volume.
  ec.clear();
  fs::rename(bundle, target, ec);
  if (ec) return refused("move unpacked app: {}", ec);
  return {};
}

}  // namespace morva_mac_engine
