#pragma once
// Package downloads through the system's curl program: one package file at
// a time for each downloader, into a partial file beside the destination
// that a later download resumes, with progress from the partial file's size,
// pause and cancel from other threads, and publication by rename. Also the
// curl rules shared with the text fetch (proxy arguments, the Schannel
// revocation retry, the failure message) and the SHA-256 of a file.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "engines/common/curl_request.hpp"
#include "engines/common/process.hpp"
#include "engines/win/error.hpp"

namespace morva_win_engine {

using morva_engine::NetworkProxy;
using morva_engine::ProgressSink;

using morva::Expected;

// Why one curl run did not succeed.
struct CurlFailure {
  enum class Kind { Cancelled, NonZeroExit, Failed };

  Kind kind = Kind::Failed;
  std::string stderr_text;  // NonZeroExit: curl's standard error (lossy UTF-8)
  int32_t exit_code = 0;    // NonZeroExit
  std::string message;      // Failed

  static CurlFailure cancelled() { return {Kind::Cancelled, {}, 0, {}}; }
  static CurlFailure non_zero_exit(int32_t code, std::string stderr_text) {
    return {Kind::NonZeroExit, std::move(stderr_text), code, {}};
  }
  static CurlFailure failed(std::string message) { return {Kind::Failed, {}, 0, std::move(message)}; }

  // The exit code curl ended with, if it did.
  std::optional<int32_t> reported_exit_code() const {
    return kind == Kind::NonZeroExit ? std::optional<int32_t>(exit_code) : std::nullopt;
  }
};

// The largest package a caller downloads.
inline constexpr uint64_t kMaxPackageBytes = 2'147'483'648;

// The limits of one curl run of a download.
inline constexpr std::chrono::milliseconds kDownloadStallTimeout{120'000};
inline constexpr std::chrono::milliseconds kDownloadTotalDeadline{7'200'000};

// The exit code a curl run reports when the file passed the size limit
// (curl's own code for "maximum file size exceeded").
inline constexpr int32_t kCurlFileTooLarge = 63;

namespace detail {

// The three flags of a downloader, for tests.
struct DownloadFlags {
  bool active = false;
  bool discard_partial = false;
  bool interrupt = false;
  bool operator==(const DownloadFlags&) const = default;
};

}  // namespace detail

// The manager's package downloader: one download at a time, which pause and
// cancel requests from other threads stop. The composition root builds one;
// tests may stand in their own answers to the two requests.
class Downloader {
 public:
  Downloader() = default;
  virtual ~Downloader() = default;
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Downloads `url` to `dest` (folders created as needed). On success `dest`
  // holds the whole file and no partial file is left. `progress` sees the
  // partial file's size: its size at the start, then each growth, then the
  // final size. Failures are Io errors; after a pause or a cancel the message
  // is "download cancelled".
  Expected<void, EngineError> download(std::string_view url, const std::filesystem::path& dest, uint64_t max_bytes,
                                       const ProgressSink& progress, const NetworkProxy& proxy,
                                       morva::Clock& clock = morva::system_clock());

  // Stop the running download and keep its partial file for a later resume.
  // Returns at once; false (and nothing changed) when no download runs.
  virtual bool pause_active_download();
  // Stop the running download and delete its partial file. Returns at once;
  // false (and nothing changed) when no download runs.
  virtual bool cancel_active_download();

  detail::DownloadFlags flags() const;

 private:
  // ACTIVE is the one-download-at-a-time claim; pause and cancel store
  // DISCARD_PARTIAL before INTERRUPT, so that a download that sees the
  // interrupt also sees the matching discard value.
  std::atomic<bool> active_{false};
  std::atomic<bool> discard_partial_{false};
  std::atomic<bool> interrupt_{false};
};

// The SHA-256 of the file's bytes as 64 lower-case hexadecimal characters,
// read through one fixed buffer.
Expected<std::string, EngineError> sha256_file(const std::filesystem::path& path);

// ---- shared with the text fetch ------------------------------------------------

// curl built on Schannel failing because the revocation server could not be
// reached.
bool is_schannel_revocation_error(int32_t exit_code, std::string_view stderr_text);

// Of the given environment variables, those set at all (even to an empty
// value), in list order.
std::vector<std::string> collect_set_proxy_env_vars(const std::vector<std::string>& names);

// The message of a failed curl run ("download cancelled", the runner's
// message, or "curl failed for host=... exit=...: stderr='...'" with the
// proxy environment note for network failures).
std::string describe_curl_failure(const CurlFailure& failure, std::string_view url);

// Invalid UTF-8 replaced by U+FFFD.
using morva::text::lossy_utf8;

namespace detail {

// The partial file of a destination: its file name followed by ".part",
// "download.part" when it has no (valid Unicode) file name.
std::filesystem::path partial_path_for(const std::filesystem::path& dest);

}  // namespace detail

}  // namespace morva_win_engine
