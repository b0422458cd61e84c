/*
 * Checks that each update failure carries an error code agreeing with what the text classifiers
 * read from its message. Sample texts, some of them worded like other kinds of error, are put into
 * the failure builders directly and wrapped in inner errors, and the resulting list is compared
 * one by one with the classifiers. A second test pins a few exact messages and codes, since
 * agreement alone would still hold if wording and code changed together.
 */
#include "src/app/win/failures.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "engines/win/error.hpp"
#include "src/app/self_update/manager_update.hpp"

namespace morva {
namespace {

// Texts a release, a package, a certificate or another program may put into
// the manager's words: plain ones, and ones holding the words of every group
// and a curl exit status.
const std::vector<std::string> kOutside = {
    "",
    "Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t",
    "1.4.2",
    "CN=Tavren, O=Tavren",
    "NotSigned",
    "HashMismatch",
    "download cancelled",
    "Access is denied.",
    "no space left on device",
    "codesign",
    "developer mode",
    "curl failed exit=28",
    "exit=22",
    "failed to connect",
    "timed out",
    "write error",
    "install failed",
    "manifest",
    "leftover input",
};

// Wraps every sample text in three kinds of engine error and in a plain application error, giving
// 19 x 4 = 76 inner errors. The engine errors add words of their own, so the classifiers meet each
// sample both bare and behind such a prefix.
std::vector<AppError> inner_errors() {
  using morva_win_engine::EngineError;
  std::vector<AppError> inner;
  for (const std::string& text : kOutside) {
    inner.push_back(EngineError::io(text));
    inner.push_back(EngineError::checksums(text));
    inner.push_back(EngineError::install(text));
    inner.push_back(AppError::engine(text));
  }
  return inner;
}

// Every failure the manager words itself, with every sample of what others
// may write into it.
std::vector<AppError> every_failure() {
  using namespace failure;
  // Failures whose text takes no outside words, or only numbers and architecture names, need one
  // entry each. A new failure builder has to be added to this function by hand, or the comparison
  // does not cover it.
  std::vector<AppError> all = {
      download_cancelled(),
      staged_msix_missing(),
      msix_content_too_long(600, 500),
      msix_size_mismatch(1, 2),
      msix_too_large(600, 500),
      package_url_without_file_name(),
      local_msix_not_plain_file(),
      historical_size_mismatch(1, 2),
      historical_size_out_of_range(0),
      no_app_version(),
      release_msix_without_package_version(),
      unsafe_asset_name(),
      unsupported_release_asset(),
      local_package_out_of_range(0),
      unexpected_asset_url(),
      tag_form(),
      tag_version(),
      invalid_asset_url(),
      too_many_releases(1000),
      nothing_to_open(),
      no_usable_install(),
      cannot_run("x64", "arm64"),
      cannot_run("arm64", "unknown"),
      no_windows_emulation(),
      no_rosetta(),
      AppError::engine_error(std::string(kNoManagerUpdate)),
  };
  // The message of an error code is the system's own text, so a range of numbers is tried instead
  // of a few chosen ones. Zero, which means no error, and numbers without a name still produce a
  // text that must be classified consistently.
  for (int number = 0; number < 256; ++number) {
    const std::error_code error(number, std::generic_category());
    all.push_back(staged_metadata_unreadable(error));
    all.push_back(local_msix_unreadable(error));
    all.push_back(downloaded_msix_unreadable(error));
  }
  for (const std::string& a : kOutside) {
    // Each sample is used twice: beside a plain second value, then in both places. With "timed
    // out" the pairs are ("timed out", "Tavren.Morva") and ("timed out", "timed out").
    for (const std::string& b : {std::string("Tavren.Morva"), a}) {
      all.push_back(msix_sha256_mismatch(a, b));
      all.push_back(msix_signature_refused(a, b));
      all.push_back(msix_identity_mismatch(a, b));
      all.push_back(package_moniker_mismatch(a, b));
      all.push_back(package_identity_mismatch(a, b));
      all.push_back(app_version_mismatch(a, b));
      all.push_back(local_signature_refused(a, b));
      all.push_back(historical_signature_refused(a, b));
      all.push_back(installer_sha256_mismatch(a, b));
    }
    all.push_back(package_url_invalid(a));
    all.push_back(release_unreadable(a));
    all.push_back(releases_unreadable(a));
    all.push_back(release_digest_mismatch(a));
    all.push_back(release_checksum_missing(a));
    all.push_back(discard_cache_failed(a));
  }
  for (const AppError& inner : inner_errors()) {
    all.push_back(release_checksums_unreadable(inner));
    all.push_back(installer_digest_failed(inner));
    all.push_back(local_digest_failed(inner));
    all.push_back(close_failed(inner));
  }
  return all;
}

// The code each failure carries is the one the reading of its text gives,
// as the interface got it when codes were read from the words.
TEST(Failures, CarryTheCodeTheirTextGives) {
  const std::vector<AppError> all = every_failure();
  for (const AppError& error : all) {
    // The kind stays Engine even for a failure built around an inner error of another sort.
    EXPECT_EQ(error.kind, AppError::Kind::Engine) << error.message;
    EXPECT_EQ(error.code, classify_output(error.message)) << error.message;
    // The conversion for the interface is checked separately, because it is compared with a
    // different classifier from the one used for the stored code.
    EXPECT_EQ(to_frontend_error(error).code, classify_engine_error(error.message)) << error.message;
  }
}

TEST(Failures, KeepTheirWords) {
  EXPECT_EQ(failure::download_cancelled().to_string(), "update engine error: download cancelled");
  // The expected text is built from the same error code, because the system's wording differs
  // between platforms.
  EXPECT_EQ(failure::downloaded_msix_unreadable(std::make_error_code(std::errc::no_space_on_device)).message,
            "读取下载 MSIX 信息失败: " + std::make_error_code(std::errc::no_space_on_device).message());
  EXPECT_EQ(failure::downloaded_msix_unreadable(std::make_error_code(std::errc::no_space_on_device)).code,
            ErrorCode::DiskSpace);
  EXPECT_EQ(failure::msix_signature_refused("NotSigned", "CN=x").message,
            "MSIX Authenticode verification failed: status=NotSigned, subject=CN=x");
  // Three layers show in this text: the outer failure, the prefix the inner checksum error adds,
  // and the detail given to it.
  EXPECT_EQ(failure::release_checksums_unreadable(morva_win_engine::EngineError::checksums("invalid line 3")).message,
            "解析 Release checksum 失败: failed to parse checksums: invalid line 3");
  // The permission code comes through from the inner error's words, although the outer failure is
  // about closing.
  EXPECT_EQ(failure::close_failed(morva_win_engine::EngineError::io("Access is denied.")).code, ErrorCode::Permission);
}

}  // namespace
}  // namespace morva
