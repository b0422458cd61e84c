#pragma once
// Test support: a release source of the managed app on the loopback HTTPS
// server, reached by the real curl under the server's public-looking name
// and set as the custom source in settings.json, with the PowerShell
// stand-in answering the capability probe and the signature check.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "src/app/store/settings_store.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/powershell_standin/standin.hpp"
#include "tests/support/scratch.hpp"

namespace morva::testing {

inline constexpr const char* kReleaseMoniker = "Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t";
inline constexpr const char* kReleaseVersion = "1.4.2.0";

// The x64 package moniker of a release version ("1.5.0.0").
inline std::string release_moniker(const std::string& version) {
  return "Tavren.Morva_" + version + "_x64__m7r2kq0vx9h3t";
}

// The probe's answer for a machine that sideloads; `metered` none when the
// connection's cost is not known.
inline json::Json capability_answer(std::optional<bool> metered = false) {
  return json::Json{{"languageMode", "FullLanguage"},
                    {"addAppxPackage", true},
                    {"appxSvcExists", true},
                    {"appxSvcStatus", "Running"},
                    {"appxSvcStartType", "Manual"},
                    {"appInstallerInstalled", true},
                    {"appInstallerVersion", "1.21.3482.0"},
                    {"allowAllTrustedApps", 1},
                    {"allowAllTrustedAppsSource", "HKLM:\\SOFTWARE\\Policies\\Microsoft\\Windows\\Appx"},
                    {"meteredKnown", metered.has_value()},
                    {"metered", metered.value_or(false)},
                    {"networkCostType", metered.value_or(false) ? "Fixed" : "Unrestricted"},
                    {"msixDeploymentKnown", true},
                    {"msixDeploymentOk", true},
                    {"msixDeploymentError", ""}};
}

// The signature of the maker's package, as Windows reports it.
json::Json maker_signature_answer();

struct ReleaseSource {
  IsolatedHome home;
  EnvOverride env;
  LoopbackServer server{home.root() / "server"};
  CurlTestConfig curl{server, home.root()};
  PowerShellStandin powershell{home.root() / "powershell"};
  std::filesystem::path install_root = home.root() / "Programs" / "Morva";

  // `stands_in_for`: the host names of services built into the program
  // (the code host's) that the server answers for too (LoopbackServer).
  explicit ReleaseSource(std::vector<std::string> stands_in_for = {});

  // "https://downloads.morva.test:<port>/feed".
  std::string base() const { return server.named_https_url("/feed"); }
  std::string package_url() const { return base() + "/latest/win-x64"; }

  // The manifest entry of the x64 package; `content_length` none leaves the
  // size out.
  void publish_manifest(std::optional<uint64_t> content_length, const std::string& moniker = kReleaseMoniker,
                        const std::optional<std::string>& identity = "Tavren.Morva",
                        const std::string& version = kReleaseVersion);
  void publish_checksums(const std::string& text);
  // A signed package of the release at package_url(): the file, its digest
  // in the checksums and its size in the manifest. Returns the digest.
  std::string publish_package(const morva_win_engine::testing::PackageFixture& fixture = {});
  // Release `version` ("1.5.0.0") with a package of that version, sent at
  // about `throttle` bytes a second when given. Returns the digest.
  std::string publish_release(const std::string& version, std::optional<uint64_t> throttle = std::nullopt);
  // Release `version` with the package `fixture` describes.
  std::string publish(const morva_win_engine::testing::PackageFixture& fixture, const std::string& version,
                      std::optional<uint64_t> throttle = std::nullopt);
  // Sends the published package at about `bytes_per_second` from the next
  // request on; none sends it at full speed. With `hold_after`, each request
  // gets that many bytes and then waits, its connection open, until
  // server.release_held() has the rest sent.
  void throttle_package(std::optional<uint64_t> bytes_per_second, std::optional<uint64_t> hold_after = std::nullopt);
  // The settings with the custom source, the install root and then `edit`.
  void write_settings(const std::function<void(AppSettings&)>& edit = {});

  std::filesystem::path package_file() const { return home.root() / "release" / "package.msix"; }

 private:
  std::filesystem::path published_;
};

}  // namespace morva::testing
