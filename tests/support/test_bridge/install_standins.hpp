#pragma once
// The bridge's install-and-update stand-ins: the release source on the
// loopback HTTPS server (trusted by curl through its own certificate
// authority), the PowerShell stand-in answering the capability probe, the
// signature check and the MSIX deployment, packages whose app is the app
// stand-in, and the control requests a browser test drives them with.
#include <filesystem>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "src/app/win/release_catalog.hpp"
#include "src/main/services.hpp"
#include "tests/support/fake_app_activator.hpp"
#include "tests/support/release_source.hpp"

namespace morva::testing {

class InstallStandins {
 public:
  // Publishes release 1.4.2 and leaves the machine without an install. The
  // code host is the server under its own name and port; with `code_host`
  // (the program's own, for a program that cannot be told another) the
  // server stands in for that host's names instead, which curl's
  // configuration sends to it.
  explicit InstallStandins(std::optional<CodeHost> code_host = std::nullopt);
  ~InstallStandins();
  InstallStandins(const InstallStandins&) = delete;
  InstallStandins& operator=(const InstallStandins&) = delete;

  const IsolatedHome& home() const { return source_.home; }
  IsolatedHome& home() { return source_.home; }
  // The services of the program with the engine's install detection,
  // clean-up and downloader, packaged apps started by a recording activator,
  // and the code host whose release API lists the mirror's releases.
  ManagerServices services();
  // The settings' install root.
  const std::filesystem::path& install_root() const { return source_.install_root; }

  // The control requests of the bridge; each answers its JSON value or why
  // the request cannot be done.
  Expected<json::Json, std::string> publish(const json::Json& request);
  Expected<json::Json, std::string> throttle(const json::Json& request);
  Expected<json::Json, std::string> hold(const json::Json& request);
  // Sends the package requests that wait the rest; answers how many did.
  json::Json release();
  Expected<json::Json, std::string> provenance(const json::Json& request);
  Expected<json::Json, std::string> place(const json::Json& request);
  Expected<json::Json, std::string> capability(const json::Json& request);
  Expected<json::Json, std::string> mirror(const json::Json& request);
  Expected<json::Json, std::string> clear();
  json::Json record() const;

 private:
  // Publishes release `version` ("1.5.0.0") and has the deployment unpack it.
  void publish_package(const std::string& version);
  void answer_deployment(const std::string& version);
  // Sets the package's rate or hold from the request's member `key` and
  // serves the package so from the next request on.
  Expected<json::Json, std::string> pace(const json::Json& request, const char* key, std::optional<uint64_t>& setting);

  ReleaseSource source_;
  CodeHost code_host_;
  FakeAppActivator activator_;
  std::filesystem::path windows_apps_;
  // The folder of the package the deployment installs.
  std::filesystem::path msix_folder_;
  std::string deployed_version_;
  std::filesystem::path launch_log_;
  std::optional<uint64_t> throttle_;
  std::optional<uint64_t> hold_after_;
  json::Json capability_ = capability_answer();
  // The mirror's releases as its listing shows them, newest first.
  json::Json mirror_releases_ = json::Json::array();
};

}  // namespace morva::testing
