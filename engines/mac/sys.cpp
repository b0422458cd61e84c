/*
 * Builds arguments and patterns for the system's programs and turns their finished runs into
 * values. Functions that take a run pass it through ran_cleanly, so a program that did not start
 * and one that failed give the same absent or false answer. Only mac_fetch_text starts a program
 * itself, and it reports each failure as an error instead. MacDownloader stands apart from both:
 * it raises flags that a running download has to watch.
 */
#include "engines/mac/sys.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace morva_mac_engine {

namespace text = morva::text;

namespace {

// Only curl's own limits (60 s for the transfer) end a fetch; this one ends
// a curl that ignores them.
constexpr std::chrono::milliseconds kFetchBackstop{75'000};

bool is_https_address(std::string_view url) {
  const size_t sep = url.find("://");
  return is_fetchable_url(url) && sep != std::string_view::npos && text::ascii_lower(url.substr(0, sep)) == "https";
}

// has_value comes first because a run that did not start holds an error and no status to read.
bool ran_cleanly(const ProgramRun& run) { return run.has_value() && run->status == 0; }

}  // namespace

std::string output_text(std::string_view bytes) { return std::string(text::trim(text::lossy_utf8(bytes))); }

std::string info_plist_path(std::string_view app) { return fmt::format("{}/Contents/Info.plist", app); }

std::vector<std::string> plist_print_args(std::string_view key, std::string_view plist) {
  return {"-c", fmt::format("Print :{}", key), std::string(plist)};
}

std::optional<std::string> plist_value(const ProgramRun& run) {
  if (!ran_cleanly(run)) return std::nullopt;
  std::string value = output_text(run->std_out);
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<uint64_t> parse_bundle_build(std::string_view raw) {
  std::string_view digits = text::trim(raw);
  // Only one plus sign is dropped: "+42" gives 42, "++42" fails at the second plus in the loop,
  // and "+" alone is empty and so absent.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. At value
    // 1844674407370955161 a digit 5 still fits and gives the largest uint64_t; a digit 6 lowers
    // the bound to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string bundle_executable_path(std::string_view app, std::string_view executable) {
  return fmt::format("{}/Contents/MacOS/{}", app, executable);
}

// Splits the output at white space and then chooses: "arm64 x86_64" gives "x86_64", while "arm64
// arm64e" gives "arm64".
std::optional<std::string> lipo_arch(const ProgramRun& run) {
  if (!ran_cleanly(run)) return std::nullopt;
  const std::string listed = text::lossy_utf8(run->std_out);
  std::vector<std::string> pieces;
  size_t pos = 0;
  std::string piece;
  while (pos < listed.size()) {
    const size_t start = pos;
    // Moves pos past one whole character, so start to pos covers all of its bytes when it is
    // appended.
    const char32_t cp = text::decode_utf8(listed, pos);
    if (text::is_unicode_whitespace(cp)) {
      if (!piece.empty()) pieces.push_back(std::exchange(piece, {}));
    } else {
      piece.append(listed, start, pos - start);
    }
  }
  // The last name may end with the output, with no white space after it to push it.
  if (!piece.empty()) pieces.push_back(std::move(piece));
  if (pieces.empty()) return std::nullopt;
  for (const auto& p : pieces)
    if (p == "x86_64") return p;
  return pieces.front();
}

std::string escape_pgrep_pattern(std::string_view literal) {
  constexpr std::string_view kSpecial = "$()*+.?[]\\^{}|";
  std::string out;
  out.reserve(literal.size());
  for (const char c : literal) {
    if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The closing group keeps a longer name from matching: for an executable "App", "App" and "App
// --flag" match but "AppHelper" does not.
std::string running_pattern(std::string_view app, std::string_view executable) {
  return fmt::format("^{}( |$)", escape_pgrep_pattern(bundle_executable_path(app, executable)));
}

std::optional<std::string> translocated_pattern(const std::filesystem::path& app) {
  const std::string name = app.filename().native();
  if (name.empty() || !text::is_valid_utf8(name)) return std::nullopt;
  return fmt::format("/AppTranslocation/.*/{}/Contents/MacOS/", escape_pgrep_pattern(name));
}

// pgrep exits with 1 when nothing matches, so no match and a failed pgrep both read as false.
bool pgrep_matched(const ProgramRun& run) { return ran_cleanly(run); }

bool MacDownloader::request_cancel() {
  const bool active = flags_.active.load();
  if (active) {
    // Raised before interrupt, so a download that sees interrupt also finds the order to discard
    // its partial file.
    flags_.discard_partial.exchange(true);
    flags_.interrupt.exchange(true);
  }
  return active;
}

Expected<std::string, MacUpdateError> mac_fetch_text(std::string_view url, const NetworkProxy& route,
                                                     morva::Clock& clock, std::string_view curl) {
  if (!is_https_address(url))
    return std::unexpected(
        MacUpdateError::io(fmt::format("text URL is not an absolute https address source={}", url_host(url))));
  Command command;
  command.program = std::string(curl);
  command.args = text_fetch_args(route, false, url);
  ProcessLimits limits;
  limits.total_deadline = kFetchBackstop;
  // curl does not apply --max-filesize to a body of unknown length: the
  // runner ends curl one byte past the limit instead of holding the rest.
  limits.max_capture = kMaxTextResponseBytes;
  auto output = run_with_watchdog(command, limits, nullptr, clock);
  if (!output) {
    if (output.error().kind == ProcessError::Kind::Spawn)
      return std::unexpected(MacUpdateError::io(fmt::format("spawn curl: {}", output.error().os_text)));
    return std::unexpected(MacUpdateError::io(fmt::format("curl: {}", output.error().to_string())));
  }
  // Checked before the exit code: past the limit the runner ended curl.
  if (output->limit_exceeded || output->std_out.size() > kMaxTextResponseBytes)
    return std::unexpected(MacUpdateError::io(fmt::format("text response exceeded {} bytes", kMaxTextResponseBytes)));
  if (output->status != 0)
    return std::unexpected(MacUpdateError::io(
        fmt::format("curl failed for {} exit={}: stderr='{}'", url, output->status, output_text(output->std_err))));
  // Bytes that are not UTF-8 fail the fetch here, whereas curl's error text above is only repaired
  // for display.
  if (auto bad = describe_utf8_error(output->std_out)) return std::unexpected(MacUpdateError::io(std::move(*bad)));
  return std::move(output->std_out);
}

}  // namespace morva_mac_engine
