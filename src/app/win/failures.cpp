/*
 * Builds the AppError values for package, release and launch failures, so that wording and error
 * code are settled in one place. Messages made of fixed words, numbers and the manager's own names
 * go through engine_error, and texts from elsewhere go through with_texts. System errors use
 * os_failure, and a failure that wraps another AppError uses in_context. The functions keep no
 * state and only build a value, which the caller has to return.
 */
#include "src/app/win/failures.hpp"

#include <fmt/format.h>

#include "src/app/win/install_location.hpp"
#include "src/app/win/launch.hpp"

namespace morva::failure {

namespace {

AppError engine_error(std::string message) { return AppError::engine_error(std::move(message)); }

// The manager's words with texts others wrote put into them, in order.
template <class... Texts>
AppError with_texts(ErrorCode own, fmt::format_string<const Texts&...> words, const Texts&... texts) {
  // The texts are passed twice: formatted into the words, and again as a list, so that
  // with_outside_text can tell them from the manager's own. For "MSIX sha256 mismatch: {} != {}"
  // with ab and cd, the message ends in "ab != cd" and the list holds ab and cd. Each argument
  // must convert to std::string_view, so numbers do not fit here.
  return with_outside_text(own, fmt::format(words, texts...), {std::string_view(texts)...});
}

}  // namespace

// Has the cancelled kind instead of the engine error code, so a stopped download can be told from
// a failed one.
AppError download_cancelled() { return AppError::cancelled("download cancelled"); }

AppError staged_msix_missing() { return engine_error("staged MSIX path missing"); }

AppError msix_content_too_long(uint64_t length, uint64_t limit) {
  return engine_error(fmt::format("MSIX content length {} exceeds {} byte limit", length, limit));
}

// The system's error is handed over as a code, not as text; the words here only name the operation
// that failed.
AppError staged_metadata_unreadable(std::error_code error) {
  return os_failure(ErrorCode::EngineError, "read staged MSIX metadata", error);
}

// The actual size comes first and the expected one second, as in msix_sha256_mismatch. Swapped
// arguments would still compile, since both have the same type.
AppError msix_size_mismatch(uint64_t size, uint64_t expected) {
  return engine_error(fmt::format("MSIX size mismatch: {} != {}", size, expected));
}

AppError msix_too_large(uint64_t size, uint64_t limit) {
  return engine_error(fmt::format("MSIX size {} exceeds {} byte limit", size, limit));
}

AppError msix_sha256_mismatch(std::string_view digest, std::string_view expected) {
  return with_texts(ErrorCode::EngineError, "MSIX sha256 mismatch: {} != {}", digest, expected);
}

// Carries the Signature code, so a refused signature stays distinct from a file of the wrong size
// or digest.
AppError msix_signature_refused(std::string_view status, std::string_view subject) {
  return with_texts(ErrorCode::Signature, "MSIX Authenticode verification failed: status={}, subject={}", status,
                    subject);
}

// Uses Artifact, as the moniker and package identity mismatches below do: the package is a
// different one from what was named.
AppError msix_identity_mismatch(std::string_view name, std::string_view identity) {
  return with_texts(ErrorCode::Artifact, "MSIX identity {} does not match manifest package identity {}", name,
                    identity);
}

AppError package_url_invalid(std::string_view parser_error) {
  return with_texts(ErrorCode::EngineError, "invalid Windows package URL: {}", parser_error);
}

AppError package_url_without_file_name() { return engine_error("Windows package URL has no file name"); }

// The moniker comes from the manifest and the artifact from the URL, and the message relies on
// that order.
AppError package_moniker_mismatch(std::string_view moniker, std::string_view artifact) {
  return with_texts(ErrorCode::Artifact, "Windows manifest package moniker {} does not match URL artifact {}", moniker,
                    artifact);
}

AppError package_identity_mismatch(std::string_view identity, std::string_view expected) {
  return with_texts(ErrorCode::Artifact, "Windows manifest package identity {} does not match {}", identity, expected);
}

AppError local_msix_unreadable(std::error_code error) {
  return os_failure(ErrorCode::EngineError, "读取本地 MSIX 信息失败", error);
}

// Shares its opening words with local_msix_unreadable but has no system error to attach, so the
// cause is written out.
AppError local_msix_not_plain_file() { return engine_error("读取本地 MSIX 信息失败: not a plain file"); }

AppError downloaded_msix_unreadable(std::error_code error) {
  return os_failure(ErrorCode::EngineError, "读取下载 MSIX 信息失败", error);
}

// The Chinese counterpart of msix_size_mismatch: 90 bytes where 100 were expected reads "90 !=
// 100".
AppError historical_size_mismatch(uint64_t size, uint64_t expected) {
  return engine_error(fmt::format("MSIX 大小不匹配（{} != {}）", size, expected));
}

AppError historical_size_out_of_range(uint64_t size) {
  return engine_error(fmt::format("MSIX 大小 {} 超出允许范围", size));
}

AppError no_app_version() { return engine_error("无法读取 MSIX 内 Morva 应用版本，拒绝安装"); }

// Takes the version read inside the package first, then that of the chosen release. Unlike the
// identity mismatches, it is an EngineError.
AppError app_version_mismatch(std::string_view read, std::string_view selected) {
  return with_texts(ErrorCode::EngineError, "MSIX 内 Morva 应用版本 {} 与所选 GitHub Release {} 不一致", read,
                    selected);
}

// Differs from historical_signature_refused only in the leading 本地, which tells the user that a
// local file was refused.
AppError local_signature_refused(std::string_view status, std::string_view subject) {
  return with_texts(ErrorCode::Signature, "本地 MSIX Authenticode 验证失败：status={}，subject={}", status, subject);
}

AppError historical_signature_refused(std::string_view status, std::string_view subject) {
  return with_texts(ErrorCode::Signature, "MSIX Authenticode 验证失败：status={}，subject={}", status, subject);
}

AppError release_msix_without_package_version() { return engine_error("GitHub Release MSIX 名称缺少 package version"); }

AppError unsafe_asset_name() { return engine_error("GitHub Release 资产名称包含非法字符"); }

// Covers the answer for one release; releases_unreadable covers the list. The parser's words count
// as outside text, as they may quote the response.
AppError release_unreadable(std::string_view parser_error) {
  return with_texts(ErrorCode::EngineError, "解析 GitHub Release 响应失败: {}", parser_error);
}

AppError releases_unreadable(std::string_view parser_error) {
  return with_texts(ErrorCode::EngineError, "解析 GitHub Releases 响应失败: {}", parser_error);
}

AppError unsupported_release_asset() { return engine_error("所选 Release 资产不是受支持的 Morva 安装包"); }

// The inner error is handed over whole rather than as text, so in_context has its code as well as
// its message.
AppError release_checksums_unreadable(const AppError& inner) {
  return in_context(ErrorCode::Artifact, "解析 Release checksum 失败", inner);
}

// Two sources disagree about one asset, and the message prefers neither: it refuses the
// installation.
AppError release_digest_mismatch(std::string_view asset_name) {
  return with_texts(ErrorCode::Artifact, "GitHub 资产 digest 与 Release checksum 不一致（{}），拒绝安装", asset_name);
}

// An asset absent from the checksum list is reported as a refusal, not as merely unchecked.
AppError release_checksum_missing(std::string_view asset_name) {
  return with_texts(ErrorCode::Artifact, "Release checksum 中找不到 {}，拒绝安装", asset_name);
}

AppError installer_digest_failed(const AppError& inner) {
  return in_context(ErrorCode::EngineError, "计算安装包 SHA-256 失败", inner);
}

AppError installer_sha256_mismatch(std::string_view digest, std::string_view expected) {
  return with_texts(ErrorCode::EngineError, "安装包 SHA-256 不匹配（实际 {}，期望 {}），拒绝安装", digest, expected);
}

AppError local_package_out_of_range(uint64_t size) {
  return engine_error(fmt::format("本地安装包大小 {} 超出允许范围", size));
}

AppError local_digest_failed(const AppError& inner) {
  return in_context(ErrorCode::EngineError, "计算本地安装包 SHA-256 失败", inner);
}

AppError unexpected_asset_url() { return engine_error("GitHub Release 返回了非预期的资产 URL，拒绝安装"); }

AppError tag_form() { return engine_error("GitHub Release tag 不是受支持的 morva-app-* 格式"); }

AppError tag_version() { return engine_error("GitHub Release tag 中的版本号无效"); }

AppError invalid_asset_url() { return engine_error("GitHub Release 资产 URL 无效: invalid URL"); }

// Beyond the limit the list would be incomplete, so the message reports a refusal instead of a
// shortened list.
AppError too_many_releases(uint64_t limit) {
  return engine_error(fmt::format("GitHub Releases 超过 {} 条安全分页上限，拒绝返回不完整版本列表", limit));
}

AppError nothing_to_open() { return engine_error(std::string(kNothingToOpen)); }

AppError close_failed(const AppError& inner) { return in_context(ErrorCode::EngineError, "退出 Morva 失败", inner); }

AppError no_usable_install() { return engine_error(kNoUsableInstall); }

// Both names come from to_string in arch_guard.cpp, so they are the manager's own words and need
// no with_texts.
AppError cannot_run(std::string_view package, std::string_view host) {
  return engine_error(fmt::format("安装包架构 {} 无法在当前设备架构 {} 上运行", package, host));
}

// Replaces the general cannot_run text because the user has a way out here: choosing arm64 or
// upgrading Windows.
AppError no_windows_emulation() {
  return engine_error(
      "当前 Windows ARM64 设备不支持 x64 仿真，拒绝替换为无法运行的 x64 Morva；请改选 arm64，或升级到支持 x64 "
      "仿真的 Windows");
}

AppError no_rosetta() {
  return engine_error(
      "当前 Apple Silicon 设备未安装或无法使用 Rosetta 2，拒绝替换为无法运行的 x64 Morva；请改选 arm64，或先安装 "
      "Rosetta 2");
}

// Receives plain text rather than an AppError, so it goes through with_texts and not in_context.
AppError discard_cache_failed(std::string_view error) {
  return with_texts(ErrorCode::EngineError, "清理下载缓存失败: {}", error);
}

}  // namespace morva::failure
