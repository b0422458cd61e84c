/*
 * Stages a complete update source for tests on a loopback server: a manifest, a checksum list and
 * an MSIX package under one feed path. Construction clears the proxy variables, scripts the
 * PowerShell answers and saves settings that point at the server. Publishing then writes a
 * package, derives size and digest from the finished file and routes all three resources, so they
 * agree until a test replaces one of them.
 */
#include "tests/support/release_source.hpp"

#include <fmt/format.h>

#include "engines/win/fetch/authenticode.hpp"
#include "engines/win/fetch/download.hpp"

namespace morva::testing {

namespace {

// Both spellings are listed because environment names are case-sensitive on Linux; a proxy left
// set could divert requests meant for the loopback server.
const char* const kProxyVariables[] = {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "NO_PROXY",
                                       "https_proxy", "http_proxy", "all_proxy", "no_proxy"};

}  // namespace

json::Json maker_signature_answer() {
  // Swaps the first three characters of the expected subject for "CN=", so that subject must begin
  // with a three-character prefix.
  const std::string subject = "CN=" + std::string(morva_win_engine::expected_store_publisher_subject().substr(3));
  return json::Json{{"stdout", json::Json{{"status", "Valid"},
                                          {"statusMessage", "Signature verified."},
                                          {"subject", subject},
                                          {"issuer",
                                           "CN=Microsoft Marketplace CA G 027, O=Microsoft Corporation, "
                                           "L=Redmond, S=Washington, C=US"},
                                          {"thumbprint", "C0FFEE"}}
                                   .dump()}};
}

// The server's folder lies under home's root, so home must be constructed before server.
ReleaseSource::ReleaseSource(std::vector<std::string> stands_in_for)
    : server(home.root() / "server", std::move(stands_in_for)) {
  for (const char* name : kProxyVariables) env.unset(name);
  env.set("PROCESSOR_ARCHITECTURE", "AMD64");
  env.unset("PROCESSOR_ARCHITEW6432");
  powershell.answer("capability-probe", json::Json{{"stdout", capability_answer().dump()}});
  powershell.answer("authenticode-query", maker_signature_answer());
  write_settings();
}

// Replaces only the manifest route, so a test can make it disagree with the package being served.
// An absent length or identity leaves its key out instead of writing null.
void ReleaseSource::publish_manifest(std::optional<uint64_t> content_length, const std::string& moniker,
                                     const std::optional<std::string>& identity, const std::string& version) {
  json::Json windows = {{"version", version}, {"packageMoniker", moniker}, {"architecture", "x64"}};
  if (content_length) windows["contentLength"] = *content_length;
  if (identity) windows["updateManifest"] = {{"packageIdentity", *identity}};
  const json::Json doc = {{"schemaVersion", 2}, {"sources", {{"windows", windows}}}};
  server.route("/feed/latest/manifest", LoopbackResource::bytes(doc.dump()));
}

void ReleaseSource::publish_checksums(const std::string& text) {
  server.route("/feed/latest/checksums", LoopbackResource::bytes(text));
}

std::string ReleaseSource::publish_package(const morva_win_engine::testing::PackageFixture& fixture) {
  return publish(fixture, kReleaseVersion, std::nullopt);
}

std::string ReleaseSource::publish_release(const std::string& version, std::optional<uint64_t> throttle) {
  morva_win_engine::testing::PackageFixture fixture;
  fixture.identity_version = version;
  fixture.app_version = version.substr(0, version.rfind('.'));
  return publish(fixture, version, throttle);
}

std::string ReleaseSource::publish(const morva_win_engine::testing::PackageFixture& fixture, const std::string& version,
                                   std::optional<uint64_t> throttle) {
  const std::string moniker = release_moniker(version);
  // A new file for every release: a download still running keeps the one it reads.
  const std::filesystem::path file = package_file().parent_path() / (moniker + ".msix");
  std::filesystem::create_directories(file.parent_path());
  morva_win_engine::testing::write_msix(file, fixture);
  std::filesystem::copy_file(file, package_file(), std::filesystem::copy_options::overwrite_existing);
  const std::string digest = morva_win_engine::sha256_file(file).value();
  publish_manifest(std::filesystem::file_size(file), moniker, "Tavren.Morva", version);
  // The second line belongs to another file, so a reader must choose the digest by name.
  publish_checksums(fmt::format("{}  {}.msix\n{}  other.zip\n", digest, moniker, std::string(64, '0')));
  // Set before throttle_package, which builds the package route from this path.
  published_ = file;
  throttle_package(throttle);
  return digest;
}

// Replaces the whole package route, so limits left out here are cleared. Before the first publish
// it falls back to package_file().
void ReleaseSource::throttle_package(std::optional<uint64_t> bytes_per_second, std::optional<uint64_t> hold_after) {
  LoopbackResource resource = LoopbackResource::from_file(published_.empty() ? package_file() : published_);
  resource.bytes_per_second = bytes_per_second;
  resource.stall_after = hold_after;
  resource.resume_on_release = true;
  server.route("/feed/latest/win-x64", std::move(resource));
}

// Starts from fresh defaults on each call, so earlier edits are not kept; edit runs last and can
// override any value set here.
void ReleaseSource::write_settings(const std::function<void(AppSettings&)>& edit) {
  AppSettings settings;
  settings.source = UpdateSource::Custom;
  settings.custom_url = base();
  settings.install_root = install_root.string();
  if (edit) edit(settings);
  save_settings(settings).value();
}

}  // namespace morva::testing
