/*
 * Turns values into PowerShell source text, fills them into scripts and runs the result in a child
 * process. The ps_ builders produce PsLiteral values, fill_script puts their text into a template,
 * and run_powershell runs the finished script under the watchdog. run_powershell_json adds a fixed
 * deadline and converts the errors for engine callers. encoded_command_argument stands apart: it
 * runs nothing and only prepares arguments for a nested PowerShell.
 */
#include "engines/win/powershell/powershell.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/user_env.hpp"

namespace morva_win_engine {

using namespace morva_engine;

namespace text = morva::text;

std::string ps_watchdog_error(const PowerShellError& error) {
  if (error.kind == PowerShellError::Kind::Failed) return error.message;
  // No PowerShell run has a progress probe, so its timeouts are all total.
  return "powershell: process exceeded total deadline";
}

// ---- literals --------------------------------------------------------------

namespace {

bool is_single_quote(char32_t cp) {
  return cp == U'\'' || cp == 0x2018 || cp == 0x2019 || cp == 0x201A || cp == 0x201B;
}

}  // namespace

PsLiteral ps_quote(std::string_view value) {
  std::string out = "'";
  out.reserve(value.size() + 2);
  size_t pos = 0;
  while (pos < value.size()) {
    const size_t start = pos;
    // decode_utf8 moves pos past the character, so the slice below holds its original bytes. A
    // quote is doubled as a whole sequence: U+2019 is the three bytes E2 80 99, and all three are
    // written twice.
    const char32_t cp = text::decode_utf8(value, pos);
    const std::string_view bytes = value.substr(start, pos - start);
    out += bytes;
    if (is_single_quote(cp)) out += bytes;
  }
  out += '\'';
  return PsLiteral(std::move(out));
}

PsLiteral ps_int(int64_t value) { return PsLiteral(std::to_string(value)); }
PsLiteral ps_bool(bool value) { return PsLiteral(value ? "$true" : "$false"); }
PsLiteral ps_null() { return PsLiteral("$null"); }

PsLiteral ps_join(std::span<const PsLiteral> items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i].text();
  }
  return PsLiteral(std::move(out));
}

// Values are inserted as they are, since they are literals already. Name with ps_quote("a") and
// Count with ps_int(2) give @{ Name = 'a'; Count = 2 }.
PsLiteral ps_hashtable(std::initializer_list<std::pair<std::string_view, PsLiteral>> members) {
  std::string out = "@{ ";
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out += "; ";
    first = false;
    out += fmt::format("{} = {}", key, value.text());
  }
  out += " }";
  return PsLiteral(std::move(out));
}

std::string fill_script(std::string_view script, std::span<const PsLiteral> values) {
  std::string out;
  out.reserve(script.size());
  size_t pos = 0;
  while (pos < script.size()) {
    const size_t open = script.find('{', pos);
    if (open == std::string_view::npos) break;
    out.append(script.substr(pos, open - pos));
    size_t digits_end = open + 1;
    size_t index = 0;
    // Reads at most four digits, which keeps index at 9999 or below and rules out overflow. With a
    // fifth digit the closing brace test fails and the text stays as it is.
    while (digits_end < script.size() && morva::text::is_ascii_digit(script[digits_end]) && digits_end - open <= 4) {
      index = index * 10 + static_cast<size_t>(script[digits_end] - '0');
      ++digits_end;
    }
    // PowerShell's own braces need no escaping, because only digits closed by a brace and backed
    // by a value count. With two values "{1}" is replaced, while "{2}" and "{ $x }" are kept.
    const bool placeholder =
        digits_end > open + 1 && digits_end < script.size() && script[digits_end] == '}' && index < values.size();
    if (placeholder) {
      out += values[index].text();
      pos = digits_end + 1;
    } else {
      out += '{';
      // Steps over the brace alone, so a placeholder right behind it is still found: "{{0}" with
      // the value 5 becomes "{5".
      pos = open + 1;
    }
  }
  // Appends what follows the last brace, or the whole script if it has none.
  out.append(script.substr(pos));
  return out;
}

std::string fill_script(std::string_view script, std::initializer_list<PsLiteral> values) {
  return fill_script(script, std::span<const PsLiteral>(values.begin(), values.size()));
}

// ---- running ---------------------------------------------------------------

std::string powershell_program() {
#ifdef _WIN32
  if (const auto windir = morva::platform::process_environment_variable("WINDIR")) {
    // A char8_t string makes the path constructor read the bytes as UTF-8 instead of the active
    // code page, so a non-ASCII folder name survives.
    const std::u8string root(windir->begin(), windir->end());
    const auto full = std::filesystem::path(root) / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
    if (morva::platform::exists(full, morva::platform::Links::Follow)) {
      const auto text = full.u8string();
      return std::string(text.begin(), text.end());
    }
  }
  // Without a usable WINDIR the bare name leaves finding the program to the process start.
  return "powershell.exe";
#else
  // Other hosts have no Windows PowerShell; the environment names the
  // program that plays it. Without one, starting it fails like a missing
  // program does.
  return morva::platform::process_environment_variable("MORVA_POWERSHELL").value_or("");
#endif
}

Command powershell_command(std::string script) {
  Command command;
  command.program = powershell_program();
  command.args = {"-NoProfile", "-NonInteractive", "-Command", std::move(script)};
  command.creation_flags = kCreateNoWindow;
  return command;
}

namespace {

std::string decoded_trimmed(std::string_view bytes) { return std::string(text::trim(text::lossy_utf8(bytes))); }

}  // namespace

Expected<std::string, PowerShellError> run_powershell(std::string_view script, const ProcessLimits& limits,
                                                      morva::Clock& clock) {
  const auto output = run_with_watchdog(powershell_command(std::string(script)), limits, nullptr, clock);
  // A timeout keeps its kind so that callers can tell it apart; other process errors become Failed
  // with their text.
  if (!output) {
    if (output.error().kind == ProcessError::Kind::Timeout)
      return std::unexpected(PowerShellError::timed_out(output.error().timeout));
    return std::unexpected(PowerShellError::failed(fmt::format("powershell: {}", output.error().to_string())));
  }
  // On a nonzero exit code the message comes from standard error and standard output is dropped.
  // On success it is the other way round.
  if (output->status != 0)
    return std::unexpected(
        PowerShellError::failed(fmt::format("powershell failed: {}", decoded_trimmed(output->std_err))));
  return decoded_trimmed(output->std_out);
}

Expected<std::string, EngineError> run_powershell_json(std::string_view script, morva::Clock& clock) {
  const ProcessLimits limits{std::nullopt, kPowerShellJsonDeadline};
  auto output = run_powershell(script, limits, clock);
  // Both error kinds are flattened to text here, so a timeout can then be recognised only by its
  // wording.
  if (!output) return std::unexpected(EngineError::capability(ps_watchdog_error(output.error())));
  return std::move(*output);
}

std::string encoded_command_argument(std::string_view script) {
  std::string utf16;
  // Two bytes per input byte is enough: ASCII needs exactly that, and longer UTF-8 sequences need
  // less.
  utf16.reserve(script.size() * 2);
  // Writes the low byte first, as UTF-16LE requires: "A" (0x0041) becomes 41 00.
  const auto put = [&](uint16_t unit) {
    utf16 += static_cast<char>(unit & 0xFF);
    utf16 += static_cast<char>(unit >> 8);
  };
  size_t pos = 0;
  while (pos < script.size()) {
    const char32_t cp = text::decode_utf8(script, pos);
    // Code points beyond 16 bits need a surrogate pair. For U+1F600 the remainder is 0xF600; its
    // upper bits give 0xD83D and its lower ten bits 0xDE00.
    if (cp >= 0x10000) {
      put(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      put(static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      put(static_cast<uint16_t>(cp));
    }
  }
  // Base64 contains no spaces or quotes, so the script needs no further quoting inside the outer
  // one.
  return "-NoProfile -NonInteractive -EncodedCommand " + text::base64_encode(utf16);
}

}  // namespace morva_win_engine
