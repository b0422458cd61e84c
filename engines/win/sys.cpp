/*
 * Finds the installed app and starts it. Detection asks PowerShell for a registered package first
 * and falls back to inspecting a folder; either way the result is an InstalledWindowsMorva, whose
 * source, path and package family name later steer the launch. launch_morva_app branches on
 * source: a portable copy becomes a watched child process, anything else is activated by its
 * application user model id. Both routes take their arguments from launch_arguments. Nothing is
 * cached between calls, so the launch looks up the executable or package entry again and can fail
 * even after a successful detection.
 */
#include "engines/win/sys.hpp"

#include <fmt/format.h>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "engines/win/file_checks.hpp"
#include "engines/win/log_targets.hpp"
#include "engines/win/msix/app_version.hpp"
#include "engines/win/msix/msix.hpp"
#include "engines/win/powershell/powershell.hpp"
#include "engines/win/powershell/scripts.hpp"
#include "engines/win/proxy/i18n_proxy.hpp"
#include "platform/fs.hpp"

namespace morva_win_engine {

using namespace morva_engine;

namespace fs = std::filesystem;
namespace json = morva::json;
namespace text = morva::text;

namespace {

// Keeps an absent name apart from a present one in the log: None against Some("None").
std::string debug_option(const std::optional<std::string>& value) {
  return value ? fmt::format("Some({})", text::debug_quoted(*value)) : std::string("None");
}

// The install's last-modified time in whole seconds since 1970 (links
// followed); none when it cannot be read or lies before 1970.
std::optional<uint64_t> installed_at_of(const fs::path& path) {
  const auto written = morva::platform::modified_time(path, morva::platform::Links::Follow);
  if (!written) return std::nullopt;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(written->time_since_epoch()).count();
  // A negative count must stop here, as the cast below would wrap it: -1 would become
  // 18446744073709551615.
  if (seconds < 0) return std::nullopt;
  return static_cast<uint64_t>(seconds);
}

}  // namespace

// ---- finding the installed app ----------------------------------------------------

std::optional<InstalledWindowsMorva> detect_windows_install(const fs::path& root) {
  // The entry executable comes first: without one the folder is refused before its manifest is
  // looked at. The path is kept for the install time further down.
  const auto executable = read_extracted_appx_manifest(root);
  if (!executable) return std::nullopt;

  std::optional<MsixManifestInfo> identity;
  // A manifest that can be read is decisive. If it does not parse or names another identity, the
  // folder is refused, without a second try through the package name; that check is for folders
  // whose manifest gave no text.
  if (const auto manifest = read_manifest_file(root / "AppxManifest.xml")) {
    auto parsed = parse_msix_identity(*manifest);
    if (!parsed) {
      LOG_DEBUG(kSysLogTarget, "portable root at {} has an unparseable AppxManifest.xml ({}); not a Morva install",
                morva::text::path_text(root), parsed.error().to_string());
      return std::nullopt;
    }
    if (parsed->name != kMorvaIdentityName) {
      LOG_DEBUG(kSysLogTarget, "portable root at {} declares identity {} (expected {}); not a Morva install",
                morva::text::path_text(root), parsed->name, kMorvaIdentityName);
      return std::nullopt;
    }
    identity = std::move(*parsed);
  } else {
    const auto name = read_installed_package_name(root);
    // An absent optional differs from any text, so a folder whose package name cannot be read is
    // refused here too.
    if (name != kMorvaPackageName) {
      LOG_DEBUG(kSysLogTarget,
                "portable root at {} has no manifest and its app payload name is {} (expected {}); not a Morva install",
                morva::text::path_text(root), debug_option(name), kMorvaPackageName);
      return std::nullopt;
    }
  }

  InstalledWindowsMorva out;
  out.path = morva::text::path_text(root);
  out.version = identity ? identity->version : std::string(kUnknownPortableVersion);
  // Only a manifest tells the architecture; without one, arch keeps its default.
  if (identity) out.arch = identity->processor_architecture;
  out.source = kSourcePortable;
  // Taken from the executable, whereas find_installed_msix uses the package folder's own time.
  out.installed_at = installed_at_of(*executable);
  if (auto version = read_installed_version(root)) out.version = std::move(*version);
  LOG_DEBUG(kSysLogTarget, "detected portable install path={}", out.path);
  return out;
}

std::optional<InstalledWindowsMorva> find_installed_msix(const fs::path& install_root, morva::Clock& clock) {
  const std::string script = fill_script(scripts::installed_msix_query, {ps_quote(kMorvaIdentityName)});
  // Whatever goes wrong with the query, a portable copy can still be found.
  const auto output = run_powershell_json(script, clock);
  // A failed run and blank output skip the parsing and go straight to the portable search.
  if (output && !text::trim(*output).empty()) {
    // A parse error and a record of the wrong shape are folded into one Expected, so both end in
    // the fallback below.
    const auto value = json::parse(text::trim(*output));
    auto record = value ? InstalledWindowsMorva::from_json(*value)
                        : Expected<InstalledWindowsMorva, std::string>(std::unexpected(value.error()));
    if (record) {
      // The time is replaced even by none, while the version from the query survives when the
      // folder does not reveal a better one.
      record->installed_at = installed_at_of(fs::path(record->path));
      if (auto version = read_installed_version(fs::path(record->path))) record->version = std::move(*version);
      return std::move(*record);
    }
  }
  return detect_windows_install(install_root);
}

// Unlike find_installed_msix, this passes failures on, so a caller can tell "no package
// registered" from "the question could not be answered".
Expected<std::optional<std::string>, EngineError> registered_package_full_name(morva::Clock& clock) {
  const std::string script = fill_script(scripts::registered_package_full_name, {ps_quote(kMorvaIdentityName)});
  const std::string output = TRY(run_powershell_json(script, clock));
  const std::string_view trimmed = text::trim(output);
  // Blank output and a JSON null both mean that no package is registered, which is a success
  // without a value.
  if (trimmed.empty() || trimmed == "null") return std::optional<std::string>{};
  const auto value = json::parse(trimmed);
  auto name = value ? json::read_string(*value) : Expected<std::string, std::string>(std::unexpected(value.error()));
  if (!name)
    return std::unexpected(EngineError::io(fmt::format("parse registered MSIX package full name: {}", name.error())));
  const std::string_view full_name = text::trim(*name);
  // The output can also be a JSON string of nothing but blanks, such as "  "; that counts as no
  // package as well.
  if (full_name.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(full_name));
}

// ---- launching ------------------------------------------------------------------

std::vector<std::string> managed_app_launch_args(uint16_t port, const std::optional<std::string>& pac_url) {
  // Port 9222 gives "--remote-debugging-port=9222", with the endpoint held to the loopback
  // address.
  std::vector<std::string> args = {"--remote-debugging-address=127.0.0.1",
                                   fmt::format("--remote-debugging-port={}", port), std::string(kLaunchLanguageArg)};
  // Tests presence, not content: an empty text still adds "--proxy-pac-url=" with nothing after
  // it.
  if (pac_url) args.push_back("--proxy-pac-url=" + *pac_url);
  return args;
}

std::vector<std::string> launch_arguments(const LaunchOptions& options) {
  // Without a port neither debugging argument is passed, not even the address; language and PAC
  // URL are handled alike on both paths.
  if (options.remote_debugging_port)
    return managed_app_launch_args(*options.remote_debugging_port, options.proxy_pac_url);
  std::vector<std::string> args = {std::string(kLaunchLanguageArg)};
  if (options.proxy_pac_url) args.push_back("--proxy-pac-url=" + *options.proxy_pac_url);
  return args;
}

Command portable_launch_command(const fs::path& executable, const LaunchOptions& options) {
  Command command;
  command.program = executable.string();
  // The arguments stay a list here, one entry each; only the MSIX route joins them into a single
  // text.
  command.args = launch_arguments(options);
  command.creation_flags = kCreateNoWindow;
  // The manager keeps the switch out of its own environment after start, so
  // a value it inherited then must not reach a launch that allows updates.
  if (options.disable_updater)
    command.env.emplace_back(std::string(kUpdaterSwitch), "false");
  else
    command.env_removed.emplace_back(kUpdaterSwitch);
  return command;
}

namespace {

Expected<void, EngineError> launch_portable(const InstalledWindowsMorva& installed, const LaunchOptions& options,
                                            morva::Clock& clock) {
  // Looked up again from the stored path, so a folder that was emptied or moved since detection
  // ends in an error instead of a start.
  const auto executable = read_extracted_appx_manifest(fs::path(installed.path));
  if (!executable)
    return std::unexpected(
        EngineError::io(fmt::format("no app entry executable (Dorvane.exe / Morva.exe) in {}", installed.path)));
  auto outcome = spawn_and_watch_liveness(portable_launch_command(*executable, options), kLaunchLiveness, clock);
  if (!outcome) return std::unexpected(EngineError::io(fmt::format("launch Morva: {}", outcome.error().to_string())));
  // Any exit within the 3000 ms watch is a failed launch, exit code 0 included, because the app is
  // expected to keep running.
  if (outcome->kind == LivenessOutcome::Kind::Exited)
    return std::unexpected(EngineError::io(
        fmt::format("Morva exited immediately after launch (exit={})", exit_code_text(outcome->exit_code))));
  // Running: the app goes on by itself; the handles are let go here.
  return {};
}

// Joins with single spaces and adds no quotes, so {"a", "b"} becomes "a b". An argument must not
// contain spaces itself, or its borders are lost.
std::string join_arguments(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) {
    if (!out.empty()) out += ' ';
    out += arg;
  }
  return out;
}

// The two halves of the application user model id, as the registered package reports them.
struct RegisteredMsixApp {
  std::string package_family_name;
  std::string app_id;
};

// Both keys are required and must be texts. They may still be blank: the caller checks the values,
// this function only the shape.
Expected<RegisteredMsixApp, std::string> read_registered_app(std::string_view output) {
  const json::Json value = TRY(json::parse(output));
  TRY(json::expect_object(value, "struct RegisteredMsixApp"));
  RegisteredMsixApp app;
  app.package_family_name = TRY(json::required(value, "packageFamilyName", json::read_string));
  app.app_id = TRY(json::required(value, "appId", json::read_string));
  return app;
}

std::string_view activation_context(morva::platform::ActivationError::Stage stage) {
  using Stage = morva::platform::ActivationError::Stage;
  switch (stage) {
    case Stage::InitializeCom: return "initialize COM for MSIX activation";
    case Stage::CreateManager: return "create application activation manager";
    case Stage::Activate: return "activate MSIX Morva with arguments";
  }
  // Needed for a value outside the enumerators; it gets the wording of the last stage.
  return "activate MSIX Morva with arguments";
}

}  // namespace

Expected<void, EngineError> activate_msix_app(const InstalledWindowsMorva& installed, std::string_view arguments,
                                              morva::platform::PackagedAppActivator& activator, morva::Clock& clock) {
  // Checked before PowerShell is started, since the family is both a script argument and the value
  // the answer is compared with.
  if (!installed.package_family_name)
    return std::unexpected(EngineError::io("MSIX Morva has no package family name for activation"));
  const std::string& family = *installed.package_family_name;

  const std::string script = fill_script(scripts::msix_app_entry, {ps_quote(kMorvaIdentityName), ps_quote(family)});
  const ProcessLimits limits{std::nullopt, kPowerShellJsonDeadline};
  const auto output = run_powershell(script, limits, clock);
  // A script that fails or overruns its deadline is an install error; the later failures in this
  // function are io errors.
  if (!output) return std::unexpected(EngineError::install(ps_watchdog_error(output.error())));

  auto app = read_registered_app(*output);
  if (!app) return std::unexpected(EngineError::io(fmt::format("parse registered MSIX app entry: {}", app.error())));
  // The package may have been replaced since detection, so the answer must name the same family.
  // Case is ignored because Windows treats package family names that way: "App_AB12" and
  // "app_ab12" match.
  if (!text::iequals_ascii(app->package_family_name, family))
    return std::unexpected(EngineError::io(
        fmt::format("registered MSIX package family changed: expected {}, got {}", family, app->package_family_name)));
  const std::string_view app_id = text::trim(app->app_id);
  if (app_id.empty()) return std::unexpected(EngineError::io("registered MSIX app entry has no application id"));

  // Built from the family as just reported, not the stored spelling: "App_ab12" with id "Main"
  // gives "App_ab12!Main".
  const std::string aumid = fmt::format("{}!{}", app->package_family_name, app_id);
  // Success means that the system accepted the activation and returned a process id. There is no
  // liveness watch as for a portable copy, and the id is only logged.
  const auto pid = activator.activate(aumid, arguments);
  if (!pid)
    return std::unexpected(
        EngineError::io(fmt::format("{}: {}", activation_context(pid.error().stage), pid.error().text)));
  LOG_DEBUG(kSysLogTarget, "activated MSIX Morva with arguments pid={}", *pid);
  return {};
}

Expected<void, EngineError> launch_morva_app(const InstalledWindowsMorva& installed, LaunchOptions options,
                                             morva::platform::PackagedAppActivator& activator, morva::Clock& clock) {
  // Every source other than the portable one takes the activation route, which then insists on a
  // package family name.
  if (installed.source == kSourcePortable) return launch_portable(installed, options, clock);
  // Activation carries arguments but no environment, so disable_updater changes nothing in this
  // call beyond the log line; the setting must already be in the user's environment.
  if (options.disable_updater)
    LOG_DEBUG(kSysLogTarget, "launching MSIX Morva with updater disabled via persisted user environment");
  return activate_msix_app(installed, join_arguments(launch_arguments(options)), activator, clock);
}

std::string i18n_proxy_pac_url(I18nProxy& proxy) {
  const I18nProxyState& state = proxy.state();
  // An empty result means "no proxy". Stored in LaunchOptions as it is, it would count as present
  // and add an empty PAC argument, so callers should leave the option unset instead.
  if (!state.started || state.port == 0) return {};
  return fmt::format("http://127.0.0.1:{}/proxy.pac", state.port);
}

}  // namespace morva_win_engine
