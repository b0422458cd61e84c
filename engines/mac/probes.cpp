/*
 * Answers questions about installed bundles, running processes and the system by running
 * command-line tools and reading their output. Every tool is started through one function, which
 * blocks until it ends. Failures aren't told apart from missing answers: they come back as an
 * absent value, false or an empty list. Bundle reads build on each other, from a property list key
 * to a checked build number to the list of installs, from which one candidate is chosen.
 */
#include "engines/mac/probes.hpp"

#include <chrono>
#include <system_error>

#include "base/text.hpp"
#include "engines/mac/identity.hpp"
#include "platform/macos_programs.hpp"
#include "platform/user_env.hpp"

namespace morva_mac_engine {

namespace fs = std::filesystem;

namespace {

// The programs are waited for as long as they run; this only keeps the
// runner's deadline out of reach.
constexpr std::chrono::milliseconds kNoLimit = std::chrono::hours(24 * 365 * 100);

// Follows links, so a link to a missing file counts as absent, and so does a path whose status
// can't be read.
bool examinable(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

// With examine_first, a missing property list is answered without starting a process. Without it,
// the tool is run regardless and its result decides.
std::optional<std::string> plist_key(std::string_view app, std::string_view key, bool examine_first) {
  const std::string plist = info_plist_path(app);
  if (examine_first && !examinable(plist)) return std::nullopt;
  return plist_value(run_system_program(kPlistBuddy, plist_print_args(key, plist)));
}

// The -f option matches against the whole command line rather than the process name alone, so a
// pattern can hold the bundle's path. pgrep reads it as a regular expression.
bool pgrep(std::string pattern) { return pgrep_matched(run_system_program(kPgrep, {"-f", std::move(pattern)})); }

}  // namespace

// Arguments are passed as a list, one element each, so a path with spaces stays a single argument.
ProgramRun run_system_program(std::string_view program, std::vector<std::string> args) {
  Command command;
  command.program = morva::platform::macos_program(program);
  command.args = std::move(args);
  command.std_in = std::string();
  ProcessLimits limits;
  limits.total_deadline = kNoLimit;
  return run_with_watchdog(command, limits);
}

std::optional<std::string> read_bundle_executable(std::string_view app) {
  return plist_key(app, "CFBundleExecutable", true);
}

std::optional<std::string> read_bundle_identifier(std::string_view app) {
  return plist_key(app, "CFBundleIdentifier", true);
}

std::optional<std::string> read_bundle_short_version(std::string_view app) {
  return plist_key(app, "CFBundleShortVersionString", true);
}

std::optional<DetectedInstall> read_bundle_version(std::string_view app) {
  // An unreadable identifier also differs from the constant, so both a foreign bundle and a broken
  // one leave here before their build number is read.
  if (read_bundle_identifier(app) != kMorvaBundleIdentifier) return std::nullopt;
  const std::string plist = info_plist_path(app);
  if (!examinable(plist)) return std::nullopt;
  const ProgramRun run = run_system_program(kPlistBuddy, plist_print_args("CFBundleVersion", plist));
  if (!run || run->status != 0) return std::nullopt;
  const auto build = parse_bundle_build(output_text(run->std_out));
  if (!build) return std::nullopt;
  return DetectedInstall{std::string(app), *build};
}

// Takes two runs: the executable's name comes from the property list, then lipo lists the
// architectures of that file. Without a name there is no file to ask about.
std::optional<std::string> bundle_archs(std::string_view app) {
  const auto executable = plist_key(app, "CFBundleExecutable", false);
  if (!executable) return std::nullopt;
  return lipo_arch(run_system_program(kLipo, {"-archs", bundle_executable_path(app, *executable)}));
}

namespace {

// The pattern of the processes running the bundle's main executable, the
// bundle resolved through its links.
std::optional<std::string> app_pattern(const fs::path& app) {
  // If the path can't be resolved, for instance because the app is gone, the path is used as
  // given. The executable is then read from the same path that goes into the pattern, so the two
  // agree.
  std::error_code ec;
  const fs::path resolved = fs::canonical(app, ec);
  const std::string path = morva::text::lossy_utf8((ec ? app : resolved).native());
  const auto executable = read_bundle_executable(path);
  if (!executable) return std::nullopt;
  return running_pattern(path, *executable);
}

}  // namespace

// Also false when the bundle's executable name can't be read, since there is then no pattern to
// search for; false alone doesn't prove that nothing runs.
bool is_app_running(const fs::path& app) {
  auto pattern = app_pattern(app);
  return pattern && pgrep(std::move(*pattern));
}

std::vector<uint32_t> app_process_ids(const fs::path& app) {
  std::vector<uint32_t> pids;
  auto pattern = app_pattern(app);
  if (!pattern) return pids;
  const ProgramRun run = run_system_program(kPgrep, {"-f", std::move(*pattern)});
  if (!pgrep_matched(run)) return pids;
  // pgrep prints one process id per line. The build-number parser serves as the number reader, and
  // the range test comes before the cast because a larger value would be cut to a different
  // process's id.
  for (const std::string_view line : morva::text::split(run->std_out, '\n'))
    if (const auto pid = parse_bundle_build(line); pid && *pid > 0 && *pid <= UINT32_MAX)
      pids.push_back(static_cast<uint32_t>(*pid));
  return pids;
}

// Needs no read of the bundle: the pattern comes from the path alone, without resolving links
// first.
bool is_translocated_instance_running(const fs::path& app) {
  auto pattern = translocated_pattern(app);
  return pattern && pgrep(std::move(*pattern));
}

// A bundle without this key makes PlistBuddy fail, which gives an absent minimum, and
// check_min_system_version lets that pass.
std::optional<std::string> read_min_system_version(std::string_view app) {
  const ProgramRun run =
      run_system_program(kPlistBuddy, plist_print_args("LSMinimumSystemVersion", info_plist_path(app)));
  if (!run || run->status != 0) return std::nullopt;
  return output_text(run->std_out);
}

std::optional<MacosVersion> macos_product_version() {
  return macos_version_from(run_system_program("sw_vers", {"-productVersion"}));
}

std::vector<DetectedInstall> find_morva_installs() {
  // Kept in a local because the search receives only a view of its text. Without HOME the search
  // still runs and is told there is none.
  const auto home = morva::platform::process_environment_variable("HOME");
  return morva_mac_engine::find_morva_installs(home ? std::optional<std::string_view>(*home) : std::nullopt,
                                               [](std::string_view app) -> std::optional<uint64_t> {
                                                 // Bundles with another identifier yield no build
                                                 // here, so the search sees them just like folders
                                                 // without a readable app.
                                                 const auto found = read_bundle_version(app);
                                                 if (!found) return std::nullopt;
                                                 return found->build;
                                               });
}

// Searches afresh on each call, so the choice reflects the disk at that moment and costs several
// tool runs.
std::optional<DetectedInstall> select_install_candidate() {
  return morva_mac_engine::select_install_candidate(find_morva_installs());
}

}  // namespace morva_mac_engine
