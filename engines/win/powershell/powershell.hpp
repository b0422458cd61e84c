#pragma once
// Running the embedded PowerShell scripts, and the one way values enter
// them: as PowerShell literals, filled into a script's numbered placeholders
// in a single left-to-right pass.
//
// The interpreter is Windows PowerShell under WINDIR on Windows; on other
// hosts it is the program named by MORVA_POWERSHELL (tests point it at a
// stand-in), and without that variable a run fails as if the program could
// not be started.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "engines/common/process.hpp"
#include "engines/win/error.hpp"

namespace morva_win_engine {

using morva_engine::Command;
using morva_engine::ProcessLimits;
using morva_engine::TimeoutKind;

using morva::Expected;

struct PowerShellError {
  enum class Kind { Failed, TimedOut };

  Kind kind = Kind::Failed;
  std::string message;                       // Failed
  TimeoutKind timeout = TimeoutKind::Total;  // TimedOut

  static PowerShellError failed(std::string m) { return {Kind::Failed, std::move(m), {}}; }
  static PowerShellError timed_out(TimeoutKind k) { return {Kind::TimedOut, {}, k}; }
};

// Failed: its message; TimedOut: "powershell: process exceeded total deadline".
std::string ps_watchdog_error(const PowerShellError& error);

// A PowerShell literal: the only thing a script placeholder accepts.
class PsLiteral {
 public:
  const std::string& text() const { return text_; }
  bool operator==(std::string_view other) const { return text_ == other; }

 private:
  explicit PsLiteral(std::string text) : text_(std::move(text)) {}
  friend PsLiteral ps_quote(std::string_view);
  friend PsLiteral ps_int(int64_t);
  friend PsLiteral ps_bool(bool);
  friend PsLiteral ps_null();
  friend PsLiteral ps_join(std::span<const PsLiteral>, std::string_view);
  friend PsLiteral ps_hashtable(std::initializer_list<std::pair<std::string_view, PsLiteral>>);
  std::string text_;
};

// A single-quoted literal: every character PowerShell reads as a single
// quote (U+0027, U+2018, U+2019, U+201A, U+201B) written twice. Nothing
// inside such a literal is expanded. O'Brien gives 'O''Brien'.
PsLiteral ps_quote(std::string_view text);
PsLiteral ps_int(int64_t value);
PsLiteral ps_bool(bool value);  // $true / $false
PsLiteral ps_null();            // $null
// Literals joined by `separator` (", " for the items of an array).
PsLiteral ps_join(std::span<const PsLiteral> items, std::string_view separator);
// "@{ Key = value; ... }". Keys are identifiers written by the engine itself.
PsLiteral ps_hashtable(std::initializer_list<std::pair<std::string_view, PsLiteral>> members);

// Fills "{0}", "{1}", ... in one pass from left to right: text that a value
// brings in is never looked at again, so a value holding "{1}" stays as it
// is. A placeholder without a value is left unchanged.
std::string fill_script(std::string_view script, std::span<const PsLiteral> values);
std::string fill_script(std::string_view script, std::initializer_list<PsLiteral> values);

// The interpreter to start ("" when the host names none) and the command
// line every PowerShell run uses: -NoProfile -NonInteractive -Command script.
std::string powershell_program();
Command powershell_command(std::string script);

// Runs a script under the caller's limits; its trimmed standard output on
// exit code 0.
Expected<std::string, PowerShellError> run_powershell(std::string_view script, const ProcessLimits& limits,
                                                      morva::Clock& clock = morva::system_clock());

// run_powershell with a 45 s total deadline; every failure is a Capability
// engine error. The output is not parsed.
inline constexpr std::chrono::milliseconds kPowerShellJsonDeadline{45'000};
Expected<std::string, EngineError> run_powershell_json(std::string_view script,
                                                       morva::Clock& clock = morva::system_clock());

// "-NoProfile -NonInteractive -EncodedCommand <base64 of the UTF-16LE
// script>": the argument text for a PowerShell that another script starts.
std::string encoded_command_argument(std::string_view script);

}  // namespace morva_win_engine
