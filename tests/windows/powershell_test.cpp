// The PowerShell runner on Windows: the interpreter under WINDIR, its
// switches and the script as one argument. The interpreter is the test
// child under the name powershell.exe, which echoes its arguments.
#include "engines/win/powershell/powershell.hpp"

#include <gtest/gtest.h>

#include "tests/windows/support.hpp"

namespace morva_win_engine {
namespace {

using morva::wintest::ScratchDir;

std::string utf8_path(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// WINDIR for the life of the object; the old value comes back after.
class WindirOverride {
 public:
  explicit WindirOverride(const std::optional<std::filesystem::path>& windir) {
    wchar_t old[32767];
    const DWORD n = GetEnvironmentVariableW(L"WINDIR", old, 32767);
    if (n > 0 && n < 32767) old_ = std::wstring(old, n);
    SetEnvironmentVariableW(L"WINDIR", windir ? windir->c_str() : nullptr);
  }
  ~WindirOverride() { SetEnvironmentVariableW(L"WINDIR", old_ ? old_->c_str() : nullptr); }

 private:
  std::optional<std::wstring> old_;
};

struct PowerShellHost {
  ScratchDir dir;
  std::filesystem::path windir = dir / "Windows Dir";
  std::filesystem::path interpreter = windir / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
  PowerShellHost() {
    std::filesystem::create_directories(interpreter.parent_path());
    std::filesystem::copy_file(morva::wintest::child_program(), interpreter);
  }
};

TEST(WindowsPowerShell, RunsTheInterpreterUnderWindirWithTheScriptAsOneArgument) {
  PowerShellHost host;
  WindirOverride windir(host.windir);
  EXPECT_EQ(powershell_program(), utf8_path(host.interpreter));

  // Quotes, newlines and backslashes reach the interpreter as they are.
  const std::string script = "\n$ErrorActionPreference = 'Stop'\nWrite-Output \"C:\\Program Files\\\" {0} 'O''Brien'\\";
  const auto out = run_powershell(script, ProcessLimits{std::nullopt, std::chrono::seconds(60)});
  ASSERT_TRUE(out) << ps_watchdog_error(out.error());
  const std::string expected = "10:-NoProfile\n15:-NonInteractive\n8:-Command\n" + std::to_string(script.size()) + ":" +
                               script;  // trimmed: the last line end is gone
  EXPECT_EQ(*out, expected);

  const auto failed = run_powershell_json("fail:  the error record \r\n");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "capability probe error: powershell failed: the error record");
}

TEST(WindowsPowerShell, WithoutTheInterpreterUnderWindirItIsFoundByName) {
  ScratchDir empty;
  for (const auto& windir :
       {std::optional<std::filesystem::path>(empty.path()), std::optional<std::filesystem::path>()}) {
    WindirOverride over(windir);
    EXPECT_EQ(powershell_program(), "powershell.exe");
  }
}

}  // namespace
}  // namespace morva_win_engine
