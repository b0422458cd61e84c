/*
 * Gives a browser test a Mac to work on: control requests write app bundles and packages into the
 * session's home, and the back end finds them there through its normal detection. The update check
 * reports a detected copy as current without asking a feed, while the other jobs are passed to an
 * implementation that has them unavailable. A shared counter links the two sides: the jobs raise
 * it on each check and the "macRuns" request reads it.
 */
#include "tests/support/test_bridge/macos_mode.hpp"

#include "src/app/mac/mac_install.hpp"
#include "tests/support/command_harness.hpp"

namespace morva::testing {

namespace fs = std::filesystem;
using json::Json;

namespace {

// Three cases are kept apart: an absent key keeps the default, null clears the value, and a text
// replaces it. So "team": null gives a bundle without a team, while leaving "team" out keeps the
// default one. Another type throws, which read_spec turns into an error.
std::optional<std::string> text_member(const Json& facts, const char* key, std::optional<std::string> fallback) {
  if (!facts.contains(key)) return fallback;
  if (facts[key].is_null()) return std::nullopt;
  return facts[key].get<std::string>();
}

Expected<MacBundleFacts, std::string> read_spec(const Json& request) {
  MacBundleFacts facts;
  // Without facts the bundle is made from the defaults.
  if (!request.contains("facts")) return facts;
  const Json& given = request["facts"];
  if (!given.is_object()) return std::unexpected("\"facts\" must be an object");
  // The JSON getters throw on a wrong type; caught here, a bad member becomes an answer to the
  // request instead of ending the bridge.
  try {
    facts.identifier = text_member(given, "identifier", facts.identifier);
    facts.version = text_member(given, "version", facts.version);
    facts.short_version = text_member(given, "shortVersion", facts.short_version);
    facts.archs = text_member(given, "archs", facts.archs);
    facts.team = text_member(given, "team", facts.team);
    facts.min_system = text_member(given, "minSystem", facts.min_system);
    facts.gatekeeper = given.value("gatekeeper", facts.gatekeeper);
    // A default is used just for an absent key here, so a null is refused as a wrong type, unlike
    // in the text members above.
    facts.intact = given.value("intact", facts.intact);
  } catch (const std::exception& error) {
    return std::unexpected(std::string("a facts member has the wrong type: ") + error.what());
  }
  return facts;
}

// The jobs of the session: the update check finds the detected copy, if any,
// up to date with the feed; every other job is not part of this build.
class UpToDateFeedJobs final : public MacJobs {
 public:
  explicit UpToDateFeedJobs(std::shared_ptr<std::atomic<uint64_t>> checks) : checks_(std::move(checks)) {}

  Expected<MacPlanResponse, AppError> plan(std::optional<uint64_t> simulated_build) override {
    MacPlanResponse response;
    response.appcast_url = "https://127.0.0.1:9/appcast.xml";
    // Detection runs on each check, so a bundle added or replaced during the session is seen by
    // the next one.
    response.installed = detect_mac_install();
    response.simulated_build = simulated_build;
    if (response.installed) {
      // The same number is used as current and latest build, which keeps the plan consistent with
      // being up to date. With an installed build of 250 and a simulated one of 100, both read
      // 100.
      const uint64_t build = simulated_build.value_or(response.installed->build);
      MacUpdatePlan plan;
      plan.up_to_date = true;
      plan.current_build = build;
      plan.latest_build = build;
      plan.latest_short_version = response.installed->short_version;
      response.plan = std::move(plan);
    }
    // Checks that find no installed copy count as well; their response carries no plan.
    checks_->fetch_add(1);
    return response;
  }
  Expected<MacStageResult, AppError> stage(std::optional<uint64_t> simulated_build) override {
    return rest_.stage(simulated_build);
  }
  Expected<MacPerformResult, AppError> perform(const std::string& token,
                                               const MacPerformResumeExpectation& expected) override {
    return rest_.perform(token, expected);
  }
  Expected<MacInstallStatus, AppError> install(const std::string& token, uint64_t target_build,
                                               const std::string& target_version) override {
    return rest_.install(token, target_build, target_version);
  }
  Expected<MacUninstallResult, AppError> uninstall(const std::string& token, bool keep_morva_home) override {
    return rest_.uninstall(token, keep_morva_home);
  }
  Expected<MacInstallStatus, AppError> install_historical(const std::string& token, const MacHistoricalRequest& request,
                                                          MacHistoricalShared& shared) override {
    return rest_.install_historical(token, request, shared);
  }

 private:
  // Shared with MacosMode, because the services own this object while the count is read from the
  // mode.
  std::shared_ptr<std::atomic<uint64_t>> checks_;
  UnavailableMacJobs rest_;
};

}  // namespace

// Both folders are made up front, since the bundle and package requests write straight into them.
MacosMode::MacosMode(const fs::path& root, fs::path home)
    : programs_(root / "macos"), home_(std::move(home)), update_checks_(std::make_shared<std::atomic<uint64_t>>(0)) {
  fs::create_directories(home_ / "Applications");
  fs::create_directories(home_ / "Downloads");
  programs_.set_product_version("14.6.1");
}

ManagerServices MacosMode::services() const {
  ManagerServices services = standin_services();
  services.code_host.api_base = "https://127.0.0.1:9";
  services.code_host.web_host = "127.0.0.1";
  services.code_host.web_port = 9;
  // A new jobs object is made per call, but they share one counter, so the count covers the whole
  // session.
  services.mac_jobs = std::make_unique<UpToDateFeedJobs>(update_checks_);
  return services;
}

std::string_view MacosMode::user_agent() {
  return "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
         "Safari/605.1.15";
}

// The outer optional says whether the command belongs to this mode: none lets the caller try its
// other handlers, while an error inside it is the final answer to the request.
std::optional<Expected<Json, std::string>> MacosMode::handle(std::string_view cmd, const Json& request) {
  if (cmd == "macBundle") {
    auto facts = read_spec(request);
    if (!facts) return std::unexpected(facts.error());
    const std::string name = request.value("name", std::string("Morva.app"));
    if (name.empty() || name.find('/') != std::string::npos) return std::unexpected("\"name\" must be a file name");
    const fs::path app = home_ / "Applications" / name;
    // The old bundle is removed first, so that no file of it is left among the new ones.
    fs::remove_all(app);
    MacPrograms::write_bundle(app, *facts);
    return Json{{"path", app.string()}};
  }
  if (cmd == "macPackage") {
    auto facts = read_spec(request);
    if (!facts) return std::unexpected(facts.error());
    const std::string format = request.value("format", std::string("dmg"));
    const fs::path volume = home_.parent_path() / "macos-volume";
    // The staging folder is reused between requests and emptied each time, so a package holds just
    // the bundle made from its own facts.
    fs::remove_all(volume);
    MacPrograms::write_bundle(volume / "Morva.app", *facts);
    // The version names the file: a short version of "1.5.0" gives "Morva-1.5.0.dmg", and a bundle
    // without one gives "Morva-0.dmg".
    const std::string version = facts->short_version.value_or("0");
    if (format == "dmg") {
      const fs::path image = home_ / "Downloads" / ("Morva-" + version + ".dmg");
      MacPrograms::write_image(image, volume);
      return Json{{"path", image.string()}};
    }
    if (format == "zip") {
      const fs::path archive = home_ / "Downloads" / ("Morva-" + version + ".zip");
      // The archive is built from the bundle's items, whereas the disk image above takes the whole
      // volume folder.
      morva_win_engine::testing::write_zip_items(archive, MacPrograms::bundle_items(volume / "Morva.app"));
      return Json{{"path", archive.string()}};
    }
    return std::unexpected("\"format\" must be \"dmg\" or \"zip\"");
  }
  if (cmd == "macRuns") {
    Json runs = Json::array();
    // A run without an updater switch shows null there, so the member is present in each entry.
    for (const auto& run : programs_.runs())
      runs.push_back(Json{{"program", run.program},
                          {"args", run.args},
                          {"updaterSwitch", run.updater_switch ? Json(*run.updater_switch) : Json()}});
    return Json{{"runs", runs}, {"processes", programs_.processes()}, {"updateChecks", update_checks_->load()}};
  }
  return std::nullopt;
}

}  // namespace morva::testing
