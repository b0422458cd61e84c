#pragma once
// What the macOS engine learns from the system's programs about app bundles
// and processes, and its text fetch through the system's curl.
//
// Each rule here reads one program's run: a macOS build starts the program
// (by its absolute path, no shell, every argument one argument, output
// captured whole, no time limit) and hands the run to the rule. A program
// that could not be started reads as absent or false.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "engines/common/curl_request.hpp"
#include "engines/common/process.hpp"
#include "engines/mac/error.hpp"

namespace morva_mac_engine {

inline constexpr std::string_view kSysLogTarget = "morva_mac_engine::sys";

inline constexpr std::string_view kPlistBuddy = "/usr/libexec/PlistBuddy";
inline constexpr std::string_view kLipo = "/usr/bin/lipo";
inline constexpr std::string_view kPgrep = "/usr/bin/pgrep";
inline constexpr std::string_view kCurl = "/usr/bin/curl";

// One run of a system program: its exit code and captured streams, or why
// it did not start.
using ProgramRun = Expected<ProcessOutput, ProcessError>;

// A captured stream as text: invalid UTF-8 replaced by U+FFFD and Unicode
// white space trimmed at both ends.
std::string output_text(std::string_view bytes);

// ---- Info.plist --------------------------------------------------------------

// "{app}/Contents/Info.plist".
std::string info_plist_path(std::string_view app);
// PlistBuddy's arguments that print one key: "-c", "Print :{key}", the file.
std::vector<std::string> plist_print_args(std::string_view key, std::string_view plist);
// What PlistBuddy printed for the key; absent when it did not run, ended
// with another code than 0, or printed nothing but white space.
std::optional<std::string> plist_value(const ProgramRun& run);

// A CFBundleVersion as a build number: an optional "+" and one or more ASCII
// digits, at most 18446744073709551615, after trimming white space; anything
// else (dots, a minus sign, an empty text) is absent.
std::optional<uint64_t> parse_bundle_build(std::string_view text);

// ---- architecture --------------------------------------------------------------

// "{app}/Contents/MacOS/{executable}".
std::string bundle_executable_path(std::string_view app, std::string_view executable);
// The architecture `lipo -archs` reports for the main executable: "x86_64"
// when any slice is x86_64 (a universal executable counts as Intel), else
// the first one; absent when lipo did not run, failed or printed nothing.
std::optional<std::string> lipo_arch(const ProgramRun& run);

// ---- processes -----------------------------------------------------------------

// `literal` for pgrep's extended regular expressions: a backslash before
// each of $ ( ) * + . ? [ ] \ ^ { } |; everything else unchanged.
std::string escape_pgrep_pattern(std::string_view literal);
// The command line of a process running the bundle's main executable begins
// with its path, followed by a space or the end: "^{path}( |$)".
std::string running_pattern(std::string_view app, std::string_view executable);
// A process running a bundle with the same folder name from below an App
// Translocation folder, at any depth; absent when the path has no last
// component or it is not UTF-8.
std::optional<std::string> translocated_pattern(const std::filesystem::path& app);
// pgrep found a process (exit code 0); false for any other end.
bool pgrep_matched(const ProgramRun& run);

// ---- downloads -----------------------------------------------------------------

// The flags of a macOS package download. Whatever runs one holds `active`
// while it runs, and stops, deleting its partial file, when `interrupt` and
// `discard_partial` are raised.
struct MacDownloadFlags {
  std::atomic<bool> active{false};
  std::atomic<bool> discard_partial{false};
  std::atomic<bool> interrupt{false};
};

// The macOS package downloader: its flags, separate from the Windows
// downloader's. The composition root builds one; tests may stand in their own
// answer to the cancel request.
class MacDownloader {
 public:
  MacDownloader() = default;
  virtual ~MacDownloader() = default;
  MacDownloader(const MacDownloader&) = delete;
  MacDownloader& operator=(const MacDownloader&) = delete;

  MacDownloadFlags& flags() { return flags_; }

  // Asks a running macOS download to stop and discard its partial file
  // (discard first, then interrupt); true when one was running. With none
  // running nothing changes. Callable from any thread.
  virtual bool request_cancel();

 private:
  MacDownloadFlags flags_;
};

// ---- text fetch ----------------------------------------------------------------

// The body of `url` exactly as sent (not trimmed), which must be valid UTF-8
// and at most 8388608 bytes, fetched with `curl` over `route`. Only an
// absolute https address is fetched, and it reaches curl after "--". Every
// failure is an Io error: "spawn curl: …", "text response exceeded 8388608
// bytes", the UTF-8 decoder's text, "curl failed for {url} exit={code}:
// stderr='{stderr}'".
Expected<std::string, MacUpdateError> mac_fetch_text(std::string_view url, const NetworkProxy& route,
                                                     morva::Clock& clock = morva::system_clock(),
                                                     std::string_view curl = kCurl);

}  // namespace morva_mac_engine
