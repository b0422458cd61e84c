// The answers of the PowerShell scripts the engine reads as they come: the
// health check's verdict, the framework precheck, the registered package's
// full name, the registered app entry and the install folder. The first
// byte picks the script; the rest is what the script printed. The answers
// reach the engine through its own runner, from an interpreter that prints
// them back.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.hpp"
#include "base/text.hpp"
#include "engines/common/process.hpp"
#include "engines/win/msix/dependencies.hpp"
#include "engines/win/msix/msix_ops.hpp"
#include "engines/win/sys.hpp"
#include "tests/fuzz/fuzz_scratch.hpp"
#include "tests/fuzz/fuzz_target.hpp"
#include "tests/support/fake_app_activator.hpp"
#include "tests/support/raw_zip.hpp"

namespace fs = std::filesystem;
namespace engine = morva_win_engine;
namespace text = morva::text;

namespace {

// Every script run prints the answer file as it is.
const fs::path& answer_file() {
  static const fs::path file = [] {
    const fs::path answer = morva::fuzz::scratch_root() / "answer";
    const fs::path interpreter =
        morva::fuzz::scratch_file("powershell", "#!/bin/sh\nexec cat '" + answer.string() + "'\n");
    fs::permissions(interpreter, fs::perms::owner_all);
    ::setenv("MORVA_POWERSHELL", interpreter.c_str(), 1);
    return answer;
  }();
  return file;
}

void answer(std::string_view printed) {
  std::ofstream out(answer_file(), std::ios::binary | std::ios::trunc);
  out.write(printed.data(), static_cast<std::streamsize>(printed.size()));
}

// A staged package that declares a framework, so that the precheck asks.
const std::string& staged_package() {
  static const std::string path =
      morva::fuzz::scratch_file("staged.msix", morva::testing::raw_zip_bytes({{"AppxManifest.xml",
                                                                               R"(<?xml version="1.0" encoding="utf-8"?>
<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10">
  <Identity Name="Tavren.Morva" Publisher="CN=00000000-0000-0000-0000-000000000000" Version="1.4.2.0" ProcessorArchitecture="x64" />
  <Dependencies>
    <TargetDeviceFamily Name="Windows.Desktop" MinVersion="10.0.17763.0" MaxVersionTested="10.0.22621.0" />
    <PackageDependency Name="Microsoft.VCLibs.140.00.UWPDesktop" MinVersion="14.0.30704.0" />
  </Dependencies>
</Package>
)",
                                                                               {},
                                                                               0100644}}))
          .string();
  return path;
}

// The pieces of a comma-separated list: trimmed, never empty, no comma.
void check_pieces(const std::vector<std::string>& pieces) {
  for (const std::string& piece : pieces) {
    FUZZ_CHECK(!piece.empty() && piece.find(',') == std::string::npos);
    FUZZ_CHECK(text::trim(piece) == piece);
  }
}

void health(std::string_view printed) {
  const auto value = morva::json::parse(printed);
  if (!value) return;
  const engine::MsixHealthReport report = engine::health_verdict(*value);
  FUZZ_CHECK(report.verified);
  check_pieces(report.missing_dependencies);
  // Healthy exactly when nothing failed, and then every check passed.
  FUZZ_CHECK(report.healthy == report.failure_kind.empty());
  FUZZ_CHECK(report.healthy == report.reason.empty());
  if (report.healthy)
    FUZZ_CHECK(report.package_registered && report.status_ok && report.aumid_resolved &&
               report.missing_dependencies.empty() && report.activation_ok);
  // The report the interface gets is written whatever the answer held.
  FUZZ_CHECK(!morva::json::compact(morva::json::to_json(report)).empty());
}

void precheck(std::string_view printed) {
  answer(printed);
  const engine::MsixDependencyPrecheck result = engine::precheck_msix_dependencies(staged_package());
  check_pieces(result.missing);
  // Only a probe that ran and found frameworks missing says no.
  FUZZ_CHECK(result.satisfied == result.missing.empty());
  if (!result.probed) FUZZ_CHECK(result.satisfied);
  if (result.probed) FUZZ_CHECK(morva::json::parse(text::trim(text::lossy_utf8(printed))).has_value());
  FUZZ_CHECK(result.satisfied || result.message.starts_with("required framework packages are not installed: "));
}

void full_name(std::string_view printed) {
  answer(printed);
  const auto name = engine::registered_package_full_name();
  if (!name) {
    FUZZ_CHECK(name.error().message.starts_with("parse registered MSIX package full name: "));
    return;
  }
  if (*name) FUZZ_CHECK(!(*name)->empty() && text::trim(**name) == **name);
}

void app_entry(std::string_view printed) {
  answer(printed);
  static const std::string family = "Tavren.Morva_m7r2kq0vx9h3t";
  engine::InstalledWindowsMorva installed{
      "C:\\Program Files\\WindowsApps\\Tavren.Morva", "1.4.2.0", "x64", "msix", family, 1700000000};
  morva::testing::FakeAppActivator activator;
  const auto activated = engine::activate_msix_app(installed, "--lang=zh-CN", activator);
  // The system is asked only for the app of the expected family, by its
  // family and trimmed, non-empty application id.
  FUZZ_CHECK(activator.calls.size() == (activated ? 1u : 0u));
  if (!activated) return;
  const std::string& aumid = activator.calls[0].aumid;
  const size_t bang = aumid.find('!');
  FUZZ_CHECK(bang != std::string::npos && text::iequals_ascii(aumid.substr(0, bang), family));
  const std::string_view app_id = std::string_view(aumid).substr(bang + 1);
  FUZZ_CHECK(!app_id.empty() && text::trim(app_id) == app_id);
  FUZZ_CHECK(activator.calls[0].arguments == "--lang=zh-CN");
}

// The install folder the script names is the root that the images of the
// processes to close are compared with: the folder is inside itself, and a
// drive folder's files and subfolders are inside it whatever their case.
void install_folder(std::string_view printed) {
  const std::string folder(text::trim(text::lossy_utf8(printed)));
  if (folder.empty() || folder == "no-package" || folder == "no-location") return;
  const morva_engine::PathForm root = morva_engine::comparison_form(folder);
  if (root.text.empty()) return;
  FUZZ_CHECK(morva_engine::form_within(root, root));
  const bool drive_folder = folder.size() >= 3 && std::isalpha(static_cast<unsigned char>(folder[0])) &&
                            folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/');
  if (!drive_folder) return;
  FUZZ_CHECK(root.separator == '\\');
  FUZZ_CHECK(morva_engine::form_within(morva_engine::comparison_form(folder + "\\Morva.exe"), root));
  FUZZ_CHECK(morva_engine::form_within(morva_engine::comparison_form(folder + "/Resources/X.node"), root));
  FUZZ_CHECK(morva_engine::paths_equal(folder, text::ascii_lower(folder)));
}

}  // namespace

MORVA_FUZZ_TARGET(powershell_answers) {
  if (data.empty()) return;
  const std::string_view printed = data.substr(1);
  switch (static_cast<unsigned char>(data.front()) % 5) {
    case 0: health(printed); break;
    case 1: precheck(printed); break;
    case 2: full_name(printed); break;
    case 3: app_entry(printed); break;
    case 4: install_folder(printed); break;
  }
}
