#include "tests/support/test_bridge/install_standins.hpp"

#include <signal.h>

#include <fmt/format.h>

#include "base/url.hpp"
#include "engines/win/fetch/download.hpp"
#include "engines/win/msix/app_version.hpp"
#include "src/app/store/paths.hpp"
#include "src/app/store/provenance.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/release_listing.hpp"

namespace morva::testing {

namespace {

namespace fs = std::filesystem;
using json::Json;
using morva_win_engine::testing::kPackagedAppFolder;
using morva_win_engine::testing::packaged_app;
using morva_win_engine::testing::PortableFixture;

// The release's app version is its identity version without the revision.
Expected<std::string, std::string> app_version_of(const Json& request) {
  const Json* version = json::find(request, "version");
  // The type is tested first because get on a non-text value throws instead of giving an error to
  // answer with.
  if (!version || !version->is_string())
    return std::unexpected(std::string("\"version\" must be a text like \"1.5.0\""));
  const std::string text = version->get<std::string>();
  if (std::count(text.begin(), text.end(), '.') != 2 || text.find_first_not_of("0123456789.") != std::string::npos)
    return std::unexpected(fmt::format("\"version\" {} is not three numbers", text));
  return text;
}

// A script's output is text, so the body is serialized and put as a string inside the answer, not
// nested as an object.
Json out(const Json& body) { return Json{{"stdout", json::compact(body)}}; }

// The app version of a release is its identity version without the revision.
std::string app_version_of_release(const std::string& identity_version) {
  return identity_version.substr(0, identity_version.rfind('.'));
}

// The names a server standing in for `host` must answer to: those of its
// release API and of its downloads.
std::vector<std::string> host_names(const std::optional<CodeHost>& host) {
  if (!host) return {};
  std::vector<std::string> names;
  // An API base that does not parse, or has no host, adds no name; the web host is added
  // regardless.
  if (const auto api = parse_web_url(host->api_base); api && api->host) names.push_back(api->host->serialize());
  names.push_back(host->web_host);
  return names;
}

// The member `key` of a request: a positive whole number, or null for none.
Expected<std::optional<uint64_t>, std::string> positive_or_null(const Json& request, const char* key) {
  const Json* value = json::find(request, key);
  // A missing member is refused while an explicit null is accepted, so a misspelt key cannot
  // switch a setting off unnoticed. Zero, negative numbers and fractions are refused too.
  if (!value || !(value->is_null() || (value->is_number_unsigned() && value->get<uint64_t>() > 0)))
    return std::unexpected(fmt::format("\"{}\" must be a positive whole number or null", key));
  return value->is_null() ? std::nullopt : std::optional<uint64_t>(value->get<uint64_t>());
}

}  // namespace

// Members are built in the order the header declares them, and source_ comes first there because
// the code host, the WindowsApps folder and the launch log are all derived from it. Moving it down
// would read an unbuilt object. Without a given code host, the fallback is the loopback server's
// own address and port.
InstallStandins::InstallStandins(std::optional<CodeHost> code_host)
    : source_(host_names(code_host)),
      code_host_(code_host.value_or(CodeHost{source_.server.named_https_url(""), std::string(LoopbackServer::kHost),
                                             source_.server.https_port()})),
      windows_apps_(source_.home.root() / "WindowsApps"),
      launch_log_(source_.home.root() / "launches.jsonl") {
  source_.home.env().set("MORVA_APP_STANDIN_LOG", launch_log_.string()).unset("MORVA_SPARKLE_ENABLED");
  // The package registry: nothing is registered until a deployment writes
  // its record, and a removal deletes it again.
  source_.powershell.answer("installed-msix-query", Json{{"stdout", ""}, {"stdoutFile", "msix-installed.json"}})
      .answer("msix-conflict-probe", out({{"active", false}, {"message", "No conflicting deployment"}}))
      .answer("msix-dependency-precheck", out({{"missing", ""}}))
      .answer("msix-install-folder", Json{{"stdout", "no-package"}})
      .answer("msix-remove",
              Json{{"stdout", json::compact(Json{{"success", true}, {"message", "removed"}, {"notes", {"gone"}}})},
                   {"deleteFiles", {"msix-installed.json"}}})
      .answer("registered-package-full-name", Json{{"stdout", "null"}})
      .answer("msix-health-check", out({{"packageRegistered", true},
                                        {"statusOk", true},
                                        {"status", "Ok"},
                                        {"aumidResolved", true},
                                        {"missingDependencies", ""},
                                        {"activationOk", true},
                                        {"failureKind", ""},
                                        {"activationDetail", ""}}));
  // Runs last, when the members it reads are built. No rate or hold is set yet, so the first
  // release is served unslowed.
  publish_package(kReleaseVersion);
}

// The body runs before the members are destroyed, so the launch log in the session's home can
// still be read. A launch without a whole-number pid is skipped.
InstallStandins::~InstallStandins() {
  // The copies of the app that the session started end with it.
  for (const Json& launch : morva_win_engine::testing::standin_launches(launch_log_))
    if (const Json* pid = json::find(launch, "pid"); pid && pid->is_number_integer()) kill(pid->get<int>(), SIGKILL);
}

// The activator passed in is the member whose calls record() lists later, so this object has to
// outlive the services made from it. The code host is replaced so that release lookups reach the
// loopback server.
ManagerServices InstallStandins::services() {
  ManagerServices services = engine_standin_services(activator_);
  services.code_host = code_host_;
  return services;
}

// The version is the four-part identity version. Publishing takes the rate but not the hold, so a
// hold set by an earlier request is applied again here; otherwise a new release would lose it.
void InstallStandins::publish_package(const std::string& version) {
  source_.publish(packaged_app(version, app_version_of_release(version)), version, throttle_);
  if (hold_after_) source_.throttle_package(throttle_, hold_after_);
  answer_deployment(version);
}

void InstallStandins::answer_deployment(const std::string& version) {
  // The package's files as Windows would unpack them, in a folder of this
  // version's own (so that the install in place keeps its files until the
  // deployment replaces it), and the registration that the query reads once
  // the deployment has run. The deployment takes the app out of the other
  // versions' folders, as Windows removes the version it replaces.
  deployed_version_ = version;
  // The folder name comes from the version, so preparing the same version again targets the same
  // folder.
  msix_folder_ = windows_apps_ / release_moniker(version);
  Json replaced = Json::array();
  std::error_code ec;
  for (fs::directory_iterator it(windows_apps_, ec), end; !ec && it != end; it.increment(ec))
    if (it->path() != msix_folder_)
      for (const fs::path& name : {fs::path("AppxManifest.xml"), fs::path(kPackagedAppFolder) / "Morva.exe"})
        replaced.push_back((it->path() / name).string());
  morva_win_engine::testing::write_deployed_package(msix_folder_, version, app_version_of_release(version));
  // One object feeds both the deployment's own report and the registration file, so the later
  // query agrees with what the deployment said.
  const Json installed = {{"path", msix_folder_.string()},
                          {"version", version},
                          {"arch", "x64"},
                          {"source", "msix"},
                          {"packageFamilyName", "Tavren.Morva_m7r2kq0vx9h3t"}};
  source_.powershell.answer("msix-deploy", Json{{"stdout", json::compact(Json{{"success", true},
                                                                              {"message", "Add-AppxPackage succeeded"},
                                                                              {"fallbackRecommended", false},
                                                                              {"rawError", nullptr},
                                                                              {"installed", installed}})},
                                                {"createFiles", {{"msix-installed.json", json::compact(installed)}}},
                                                {"deleteFiles", std::move(replaced)}});
}

Expected<Json, std::string> InstallStandins::publish(const Json& request) {
  auto version = app_version_of(request);
  if (!version) return std::unexpected(version.error());
  const std::string identity_version = *version + ".0";
  publish_package(identity_version);
  return Json{{"version", identity_version}, {"packageMoniker", release_moniker(identity_version)}};
}

Expected<Json, std::string> InstallStandins::throttle(const Json& request) {
  return pace(request, "bytesPerSecond", throttle_);
}

Expected<Json, std::string> InstallStandins::hold(const Json& request) {
  return pace(request, "afterBytes", hold_after_);
}

// The value is checked before it is stored, so a refused request leaves the setting as it was.
// Both settings are then sent together, because changing one must keep the other: after a rate of
// 50000 and a hold of 1000, a null rate still leaves the hold of 1000.
Expected<Json, std::string> InstallStandins::pace(const Json& request, const char* key,
                                                  std::optional<uint64_t>& setting) {
  auto value = positive_or_null(request, key);
  if (!value) return std::unexpected(value.error());
  setting = *value;
  source_.throttle_package(throttle_, hold_after_);
  return Json(nullptr);
}

// The count is taken before the release, because afterwards the requests no longer wait. The hold
// setting itself stays, so later package requests wait again until it is set to null.
Json InstallStandins::release() {
  const size_t held = source_.server.held();
  source_.server.release_held();
  return Json{{"released", held}};
}

Expected<Json, std::string> InstallStandins::provenance(const Json& request) {
  const Json* writable = json::find(request, "writable");
  if (!writable || !writable->is_boolean()) return std::unexpected(std::string("\"writable\" must be a boolean"));
  const fs::path path = *provenance_path();
  // A save replaces the store through its ".bak" name; a folder that cannot
  // be replaced under that name makes every save fail, reads still work.
  // The backup that the folder displaces is kept aside and put back.
  const fs::path blocker = fs::path(path.string() + ".bak");
  // The displaced backup gets a name of its own beside the store, so that it can be found again
  // when saving is allowed.
  const fs::path kept = fs::path(path.string() + ".bak.kept");
  std::error_code ec;
  if (writable->get<bool>()) {
    // A plain backup file, or none, means saves are not blocked, so repeating the request changes
    // nothing.
    if (!fs::is_directory(blocker, ec)) return Json(nullptr);
    // The folder has to go before the backup returns, since a file cannot be renamed over a
    // directory.
    fs::remove_all(blocker, ec);
    if (ec) return std::unexpected(fmt::format("cannot remove {}: {}", blocker.string(), ec.message()));
    if (fs::exists(kept, ec)) fs::rename(kept, blocker, ec);
    if (ec) return std::unexpected(fmt::format("cannot restore {}: {}", blocker.string(), ec.message()));
    return Json(nullptr);
  }
  // Already blocked: going on would move the blocking folder itself to the name of the kept
  // backup.
  if (fs::is_directory(blocker, ec)) return Json(nullptr);
  // A store that does not exist yet is saved now, because once the folder stands in the way no
  // save succeeds and reads would have no file.
  if (!fs::exists(path, ec))
    if (auto saved = save_provenance(current_provenance()); !saved) return std::unexpected(saved.error().to_string());
  if (fs::exists(blocker, ec)) fs::rename(blocker, kept, ec);
  if (ec) return std::unexpected(fmt::format("cannot move {} aside: {}", blocker.string(), ec.message()));
  // The inner folder keeps the blocker from being empty; an empty directory could be deleted by a
  // plain remove.
  fs::create_directories(blocker / "keep", ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", blocker.string(), ec.message()));
  return Json(nullptr);
}

// Members are checked before a file is written, so a refused request leaves the disk alone. A
// missing path means the install root, but an explicit null is refused.
Expected<Json, std::string> InstallStandins::place(const Json& request) {
  auto version = app_version_of(request);
  if (!version) return std::unexpected(version.error());
  const Json* path = json::find(request, "path");
  if (path && !path->is_string()) return std::unexpected(std::string("\"path\" must be a text"));
  const Json* managed = json::find(request, "managed");
  if (managed && !managed->is_boolean()) return std::unexpected(std::string("\"managed\" must be a boolean"));
  const fs::path folder = path ? fs::path(path->get<std::string>()) : source_.install_root;
  PortableFixture files;
  files.app_version = *version;
  files.manifest = morva_win_engine::testing::appx_manifest(morva_win_engine::testing::morva_identity(*version + ".0"));
  morva_win_engine::testing::write_portable_install(folder, files);
  if (managed && managed->get<bool>()) {
    // The record is added to the store as it stands, so earlier managed copies stay recorded. The
    // files are already in place by now; if the save fails, the copy remains without a record.
    ProvenanceStore store = current_provenance();
    new_managed_record(store, folder.string(), morva_win_engine::pack_version(*version), "manager-installed");
    if (auto saved = save_provenance(store); !saved) return std::unexpected(saved.error().to_string());
  }
  return Json{{"path", folder.string()}, {"version", *version}};
}

Expected<Json, std::string> InstallStandins::capability(const Json& request) {
  const Json* set = json::find(request, "set");
  if (!set || !set->is_object()) return std::unexpected(std::string("\"set\" must be an object of probe answers"));
  // Changes add up over the session: members set by earlier requests stay, and a null value sets
  // the member to null instead of removing it. A nested object is replaced whole, not merged.
  for (const auto& [key, value] : set->items()) capability_[key] = value;
  source_.powershell.answer("capability-probe", Json{{"stdout", capability_.dump()}});
  return capability_;
}

Expected<Json, std::string> InstallStandins::mirror(const Json& request) {
  auto version = app_version_of(request);
  if (!version) return std::unexpected(version.error());
  const std::string identity_version = *version + ".0";
  const std::string tag = std::string(kReleaseTagPrefix) + *version;
  const std::string asset = release_moniker(identity_version) + ".Msix";
  const std::string sums = "SHA256SUMS-windows.txt";
  const fs::path file = source_.home.root() / "mirror" / tag / asset;
  const auto fixture = packaged_app(identity_version, *version);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", file.parent_path().string(), ec.message()));
  // The package must be on disk before the next steps, which take its digest and size from the
  // file.
  morva_win_engine::testing::write_msix(file, fixture);
  const std::string digest = morva_win_engine::sha256_file(file).value();
  std::string web = "https://" + code_host_.web_host;
  // A code host without a port gets plain https URLs on the default port.
  if (code_host_.web_port) web += fmt::format(":{}", *code_host_.web_port);
  const Json release = release_json(
      tag, Json::array({asset_json(asset, asset_url(web, tag, asset), fs::file_size(file), "sha256:" + digest),
                        asset_json(sums, asset_url(web, tag, sums), 100, std::nullopt)}));
  // Newest means latest requested: a mirror of 1.3.0 after 1.5.0 is listed first.
  mirror_releases_.insert(mirror_releases_.begin(), release);
  const std::string downloads = fmt::format("/{}/releases/download/{}/", kReleaseRepository, tag);
  // The checksum file uses the sha256sum layout, the digest, two spaces and the file name.
  source_.server.route(downloads + sums, LoopbackResource::bytes(fmt::format("{}  {}\n", digest, asset)));
  source_.server.route(downloads + asset, LoopbackResource::from_file(file));
  source_.server.route(fmt::format("/repos/{}/releases/tags/{}", kReleaseRepository, tag),
                       LoopbackResource::bytes(release.dump()));
  // The listing is served as fixed text, so it is written out again in full after each addition.
  source_.server.route(fmt::format("/repos/{}/releases", kReleaseRepository),
                       LoopbackResource::bytes(mirror_releases_.dump()));
  // From here a deployment installs the mirrored version, although the latest-release feed still
  // offers the one published before.
  answer_deployment(identity_version);
  return Json{{"tag", tag}, {"asset", asset}, {"path", file.string()}};
}

// The folders go first and the deployment is prepared afterwards, because its unpacked files lie
// in one of the removed folders. The version prepared is the last one published or mirrored, even
// if an older number. The empty store is saved last, which fails while provenance() blocks saves.
Expected<Json, std::string> InstallStandins::clear() {
  std::error_code ec;
  fs::remove(source_.powershell.folder() / "msix-installed.json", ec);
  for (const fs::path& folder : {source_.install_root, windows_apps_}) {
    fs::remove_all(folder, ec);
    if (ec) return std::unexpected(fmt::format("cannot remove {}: {}", folder.string(), ec.message()));
  }
  // The next deployment unpacks the newest release again.
  answer_deployment(deployed_version_);
  if (auto saved = save_provenance(ProvenanceStore{}); !saved) return std::unexpected(saved.error().to_string());
  return Json(nullptr);
}

Json InstallStandins::record() const {
  Json scripts = Json::array();
  for (const auto& received : source_.powershell.received()) scripts.push_back(received.script);
  Json launches = Json::array();
  for (const Json& launch : morva_win_engine::testing::standin_launches(launch_log_)) {
    // The program and its arguments are copied and the rest left out, such as the pid, which
    // differs from run to run.
    Json shown = Json::object();
    shown["exe"] = launch.value("exe", "");
    shown["args"] = launch.value("args", Json::array());
    launches.push_back(std::move(shown));
  }
  Json activations = Json::array();
  for (const auto& call : activator_.calls) activations.push_back(call.aumid);
  Json record = Json::object();
  record["installRoot"] = source_.install_root.string();
  record["msixFolder"] = msix_folder_.string();
  record["packageRequests"] = source_.server.hits("/feed/latest/win-x64");
  Json ranges = Json::array();
  // One entry per package request, in the order the server lists them, so a resumed download can
  // be told from a fresh one by its range.
  for (const LoopbackRequest& request : source_.server.requests())
    if (request.path == "/feed/latest/win-x64") ranges.push_back(request.header("range"));
  record["packageRanges"] = std::move(ranges);
  // The partial files of downloads kept for a resume.
  Json partials = Json::array();
  std::error_code ec;
  // A staging folder that does not exist leaves the list empty. Directory order is unspecified, so
  // a test should not rely on the order of the names.
  for (fs::recursive_directory_iterator it(paths::staging_dir(), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".part") partials.push_back(it->path().filename().string());
  record["partials"] = std::move(partials);
  record["scripts"] = std::move(scripts);
  record["launches"] = std::move(launches);
  record["activations"] = std::move(activations);
  return record;
}

}  // namespace morva::testing
