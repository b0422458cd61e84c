#pragma once
// The catalog's downloads through the system's curl: index, packages and
// previews are held in memory whole, https only (also after a redirect),
// without the manager's proxy settings, at most a size cap and a time limit
// per transfer. A transfer that Windows' certificate revocation check fails
// for want of a reachable revocation server is tried once more with
// "--ssl-revoke-best-effort" when the local curl knows that option; it is
// never tried with revocation checks switched off.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "engines/common/process.hpp"
#include "engines/theme/catalog/source.hpp"

namespace morva_theme_engine {

// What one download may take: the body's size cap in bytes and curl's time
// limit in seconds.
struct CatalogTransfer {
  uint64_t max_bytes = 0;
  uint32_t max_seconds = 0;
};

inline constexpr CatalogTransfer kIndexTransfer{1'048'576, 15};
inline constexpr CatalogTransfer kPackageTransfer{52'428'800, 120};
inline constexpr CatalogTransfer kPreviewTransfer{2'097'152, 15};

// curl's arguments: "--ssl-revoke-best-effort" first when `best_effort`,
// then "-sSfL", "--proto", "=https", "--retry", "2", "--max-time", the
// seconds, "--max-filesize", the bytes, and the address last.
std::vector<std::string> catalog_curl_args(std::string_view url, const CatalogTransfer& transfer, bool best_effort);

// How long the runner lets one curl run last before it ends it: past what
// curl's own limit allows its three tries and the waits between them.
std::chrono::milliseconds catalog_curl_deadline(const CatalogTransfer& transfer);

// One run of the system's curl (curl_exe_path, never a bare name that the
// program's folder or the current folder could answer) with its output
// captured: standard output up to the cap and one byte more, after which the
// runner ends curl and marks the run. Fails only when curl cannot be
// started ("curl 不可用: …"), outlives its deadline or cannot be waited for.
Expected<morva_engine::ProcessOutput, CatalogError> run_catalog_curl(std::string_view url,
                                                                     const CatalogTransfer& transfer, bool best_effort);

// The exact tests of the revocation case: curl's status 35 and one of
// Schannel's two names of an unreachable revocation server in its error
// text.
bool is_revocation_offline(uint32_t status, std::string_view stderr_text);

// Whether the local curl lists "--ssl-revoke-best-effort" in "--help all";
// asked afresh every time.
bool curl_supports_revoke_best_effort();

// The body of `url`, unchanged. A run that fails is
// "下载失败 (exit code: N): {origin}" (the origin as url_host_for_log writes
// it, never the path; a body past the cap is exit code 63), whatever curl
// wrote to its error stream.
Expected<std::string, CatalogError> fetch_catalog_bytes(std::string_view url, const CatalogTransfer& transfer);

// "exit code: N", or "exit code: 0xNNNNNNNN" for an NTSTATUS.
using morva_engine::exit_status_text;

}  // namespace morva_theme_engine
