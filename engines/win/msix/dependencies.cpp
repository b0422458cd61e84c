/*
 * Checks before an MSIX install whether the framework packages it depends on are present. The
 * dependencies come from the package's manifest, are reduced to frameworks, and are written as
 * literals into a PowerShell script whose JSON answer lists what is missing. A check that cannot
 * be carried out does not block the install: its result is marked as not probed but satisfied,
 * with a message giving the reason.
 */
#include "engines/win/msix/dependencies.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "engines/win/log_targets.hpp"
#include "engines/win/powershell/powershell.hpp"
#include "engines/win/powershell/scripts.hpp"

namespace morva_win_engine {

namespace json = morva::json;
namespace text = morva::text;

namespace {

// An absent attribute becomes PowerShell's null and not an empty string, so the script can tell
// the two apart.
PsLiteral quoted_or_null(const std::optional<std::string>& value) { return value ? ps_quote(*value) : ps_null(); }

PsLiteral dependency_literal(const MsixPackageDependency& dep) {
  return ps_hashtable({{"Name", ps_quote(dep.name)},
                       {"Publisher", quoted_or_null(dep.publisher)},
                       {"MinVersion", quoted_or_null(dep.min_version)},
                       {"ProcessorArchitecture", quoted_or_null(dep.processor_architecture)}});
}

// The result for a check that gave no answer: no missing packages, not probed, yet satisfied.
MsixDependencyPrecheck not_probed(std::string message) { return {{}, std::move(message), false, true}; }

// The answer's `missing` text split into its comma-separated pieces.
std::vector<std::string> missing_pieces(const json::Json& answer) {
  // Blank pieces are dropped, so an answer of "A, ,B," gives A and B. An answer that is no object,
  // or whose missing member is not text, gives no pieces.
  std::vector<std::string> pieces;
  const json::Json* missing = answer.is_object() ? json::find(answer, "missing") : nullptr;
  if (!missing || !missing->is_string()) return pieces;
  const std::string joined = missing->get<std::string>();
  for (const std::string_view piece : text::split(joined, ',')) {
    const std::string_view trimmed = text::trim(piece);
    if (!trimmed.empty()) pieces.emplace_back(trimmed);
  }
  return pieces;
}

}  // namespace

MsixDependencyPrecheck precheck_msix_dependencies(const std::string& msix_path, morva::Clock& clock) {
  const auto dependencies = read_msix_dependencies(msix_path);
  if (!dependencies) {
    LOG_WARN(kSysLogTarget, "MSIX dependency precheck could not read manifest error={}",
             dependencies.error().to_string());
    return not_probed(fmt::format("could not read staged MSIX dependencies: {}", dependencies.error().to_string()));
  }

  std::vector<PsLiteral> frameworks;
  // Dependencies that are not frameworks are left out and never appear in the result.
  for (const auto& dep : *dependencies)
    if (is_framework_dependency(dep.name)) frameworks.push_back(dependency_literal(dep));
  // With nothing to ask about, the check counts as done and PowerShell is not started.
  if (frameworks.empty()) {
    LOG_INFO(kSysLogTarget, "MSIX dependency precheck completed missing=[]");
    return {{}, {}, true, true};
  }

  // Without the package's own architecture each dependency's own counts.
  const auto identity = read_msix_manifest(msix_path);
  const PsLiteral main_arch = identity ? ps_quote(identity->processor_architecture) : ps_null();
  // The values are passed in order: the list of dependencies first, then the package's
  // architecture.
  const std::string script = fill_script(scripts::msix_dependency_precheck, {ps_join(frameworks, ", "), main_arch});

  constexpr std::string_view kCouldNotRun = "framework dependency probe could not run; proceeding with sideload";
  const auto output = run_powershell_json(script, clock);
  if (!output) return not_probed(std::string(kCouldNotRun));
  // Output that is not JSON is treated like a script that did not run, so a garbled answer is not
  // mistaken for a list of missing packages.
  const auto answer = json::parse(*output);
  if (!answer) return not_probed(std::string(kCouldNotRun));

  MsixDependencyPrecheck result;
  result.probed = true;
  result.missing = missing_pieces(*answer);
  // Only a named missing framework makes the result unsatisfied; the log line and the message
  // carry the same joined list.
  if (!result.missing.empty()) {
    const std::string joined = fmt::format("{}", fmt::join(result.missing, ", "));
    LOG_WARN(kSysLogTarget, "MSIX dependency precheck missing frameworks missing={}", joined);
    result.message = fmt::format("required framework packages are not installed: {}", joined);
    result.satisfied = false;
  }
  return result;
}

}  // namespace morva_win_engine
