/*
 * Runs codesign and spctl on a bundle and lets separate verdict functions judge the results, so
 * the rules themselves start no process. codesign_gate chains them: each result passes through
 * logged, which writes a failure to the log, and then through TRY, which ends the gate with that
 * error. The tools get the bundle's full path, while the log lines carry only its display name.
 */
#include "engines/mac/codesign.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "engines/mac/identity.hpp"
#include "engines/mac/probes.hpp"
#include "platform/macos_programs.hpp"

namespace morva_mac_engine {

namespace text = morva::text;

namespace {

// A program that never started says nothing about the bundle, so this is an Io error and not a
// Signature one.
std::unexpected<MacUpdateError> spawn_failure(std::string_view program, const ProcessError& error) {
  return std::unexpected(MacUpdateError::io(fmt::format("spawn {}: {}", program, error.os_text)));
}

}  // namespace

// A path with a trailing slash has an empty last component and therefore also gets the fallback
// name.
std::string gate_display_name(const std::filesystem::path& bundle) {
  const std::string name = bundle.filename().native();
  return !name.empty() && text::is_valid_utf8(name) ? name : "Morva.app";
}

Expected<void, MacUpdateError> codesign_verify_verdict(const ProgramRun& run) {
  if (!run) return spawn_failure("codesign", run.error());
  if (run->status == 0) return {};
  return std::unexpected(
      MacUpdateError::signature(fmt::format("codesign verify failed: {}", output_text(run->std_err))));
}

// A missing identifier is refused like a wrong one. The chat app's identifier fails the same
// comparison and only adds a note to the message.
Expected<void, MacUpdateError> bundle_identity_verdict(const std::optional<std::string>& identifier) {
  if (!identifier) return std::unexpected(MacUpdateError::signature("bundle has no readable CFBundleIdentifier"));
  if (*identifier == kMorvaBundleIdentifier) return {};
  const std::string_view note = *identifier == kChatBundleIdentifier
                                    ? " (this is Dorvane Classic — a different product this tool never manages)"
                                    : "";
  return std::unexpected(MacUpdateError::signature(
      fmt::format("CFBundleIdentifier mismatch: got {}, expected {}{}", *identifier, kMorvaBundleIdentifier, note)));
}

// codesign prints the signature's details on standard error. A run that failed usually lacks the
// wanted line and so ends in the error below. An ad-hoc signature prints "TeamIdentifier=not set",
// which is returned as the team "not set" and left for team_verdict to refuse.
Expected<std::string, MacUpdateError> codesign_team_identifier(const ProgramRun& run) {
  if (!run) return spawn_failure("codesign", run.error());
  constexpr std::string_view kKey = "TeamIdentifier=";
  const std::string details = text::lossy_utf8(run->std_err);
  for (std::string_view line : text::split(details, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The line is a view into the local `details`, so the result has to be an owned copy.
    if (line.starts_with(kKey)) return std::string(text::trim(line.substr(kKey.size())));
  }
  return std::unexpected(MacUpdateError::signature("no TeamIdentifier in signature"));
}

Expected<void, MacUpdateError> team_verdict(std::string_view team) {
  if (team == kMakerTeamIdentifier) return {};
  return std::unexpected(MacUpdateError::signature(
      fmt::format("TeamIdentifier mismatch: got {}, expected {}", team, kMakerTeamIdentifier)));
}

// Both refusals are Signature errors, but running out of open files says nothing about the bundle
// itself, so it gets a text with a way forward. The search runs on a lower-case copy, and the
// message quotes the original output.
Expected<void, MacUpdateError> gatekeeper_verdict(const ProgramRun& run, std::string_view bundle) {
  if (!run) return spawn_failure("spctl", run.error());
  if (run->status == 0) return {};
  const std::string raw = output_text(run->std_err);
  if (text::contains(text::ascii_lower(raw), "too many open files"))
    return std::unexpected(MacUpdateError::signature(fmt::format(
        "Gatekeeper assessment could not complete because macOS reported too many open files while checking {}. No "
        "files were replaced; raise the macOS maxfiles limit or close file-heavy apps and retry. raw='{}'",
        bundle, raw)));
  return std::unexpected(MacUpdateError::signature(fmt::format("Gatekeeper rejected bundle: {}", raw)));
}

namespace {

// Hands the step back unchanged, value or error, so that a call can sit directly inside TRY.
template <typename T>
Expected<T, MacUpdateError> logged(Expected<T, MacUpdateError> step, std::string_view what, const std::string& name) {
  if (!step) LOG_ERROR(kCodesignLogTarget, "{} failed path={} error={}", what, name, step.error().to_string());
  return step;
}

}  // namespace

Expected<void, MacUpdateError> codesign_gate(const std::filesystem::path& bundle) {
  const std::string name = gate_display_name(bundle);
  const std::string path = text::lossy_utf8(bundle.native());
  LOG_INFO(kCodesignLogTarget, "codesign Gatekeeper gate start path={}", name);
  // Verification comes first because the later `-dv` run only displays what the signature states.
  // The team it prints means something only once the signature is known to be intact.
  TRY(logged(codesign_verify_verdict(run_system_program(kCodesign, {"--verify", "--deep", "--strict", path})),
             "codesign gate", name));
  TRY(logged(bundle_identity_verdict(read_bundle_identifier(path)), "bundle identity gate", name));
  const std::string team = TRY(logged(
      codesign_team_identifier(run_system_program(kCodesign, {"-dv", "--verbose=2", path})), "codesign gate", name));
  TRY(logged(team_verdict(team), "codesign gate", name));
  // Has to happen before spctl starts, since a child process inherits its limits at launch. A
  // failed raise does not end the gate: the assessment runs anyway, and gatekeeper_verdict
  // explains a resulting shortage.
  if (morva::platform::raise_open_files_limit(kGatekeeperOpenFiles) ==
      morva::platform::OpenFilesLimit::AlreadySufficient)
    LOG_DEBUG(kCodesignLogTarget, "process file descriptor soft limit already sufficient for Gatekeeper");
  TRY(logged(gatekeeper_verdict(run_system_program(kSpctl, {"--assess", "--type", "execute", path}), path),
             "Gatekeeper gate", name));
  LOG_INFO(kCodesignLogTarget, "codesign Gatekeeper gate passed path={} team={}", name, team);
  return {};
}

}  // namespace morva_mac_engine
