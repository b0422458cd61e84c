#include "tests/support/test_bridge/theme_mode.hpp"

#include <signal.h>

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "engines/common/sha256.hpp"
#include "engines/theme/cdp/http.hpp"
#include "engines/win/msix/app_version.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/win/engine_install_probe.hpp"
#include "tests/support/async_runner.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/theme_packages.hpp"
#include "tests/support/theme_state.hpp"

namespace morva::testing {

namespace {

namespace fs = std::filesystem;
using json::Json;
using namespace std::string_view_literals;

// Goes into the fixture, its DevTools page address and the provenance record, so that all three
// agree on the version.
constexpr std::string_view kAppVersion = "26.715.3";

// A 1 by 1 PNG image, a theme's own preview.
constexpr std::string_view kPreviewPng =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00"
    "\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\x64\xf8\xcf\x50\x0f\x00\x03\x86\x01\x80\x5a\x34"
    "\x7d\x6b\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82"sv;

// A missing key gives a shared null value, so callers can test the type directly. The reference
// points into the request otherwise and is valid only as long as that is.
const Json& member(const Json& request, std::string_view key) {
  static const Json missing;
  const Json* value = json::find(request, key);
  return value ? *value : missing;
}

// A missing, non-text or empty id is an error, which the commands return before they write a file
// or change the catalog.
Expected<std::string, std::string> theme_id(const Json& request) {
  const Json& id = member(request, "id");
  if (!id.is_string() || id.get<std::string>().empty()) return std::unexpected(std::string("\"id\" must be a text"));
  return id.get<std::string>();
}

// The theme.json members a request gives (name, version, description,
// author, tags, colors), with the preview and a valid morvaTheme section
// when asked.
Json manifest_extra(const Json& request, bool preview) {
  // Values are copied without a type check, so a request can also produce a manifest with a member
  // of the wrong type.
  Json extra = Json::object();
  for (const char* key : {"name", "version", "description", "author", "tags", "colors"})
    if (const Json& value = member(request, key); !value.is_null()) extra[key] = value;
  // The name must match the file that theme_files adds to the package.
  if (preview) extra["previews"] = Json::array({"preview.png"});
  if (const Json& native = member(request, "morvaTheme"); native.is_boolean() && native.get<bool>())
    extra["morvaTheme"] = morva_theme_section();
  return extra;
}

std::vector<ZipItem> theme_files(const std::string& id, const Json& request) {
  // Only a boolean true counts; a text such as "yes" means no preview. The one flag decides both
  // the manifest entry and the file, so they cannot disagree.
  const bool preview = member(request, "preview").is_boolean() && member(request, "preview").get<bool>();
  std::vector<ZipItem> more;
  if (preview) more.push_back({"preview.png", std::string(kPreviewPng)});
  return theme_items(id, manifest_extra(request, preview), std::move(more));
}

// Goes through a scratch file because the writer works on a path. The removal takes an error_code,
// so a failure to delete does not throw.
std::string zip_bytes(const fs::path& scratch, const std::vector<ZipItem>& items) {
  write_zip_items(scratch, items);
  std::string bytes = read_file(scratch);
  std::error_code ec;
  fs::remove(scratch, ec);
  return bytes;
}

// Makes one blocking probe of the app's DevTools port on a runner of its own, so plain synchronous
// code such as the polling in app and stop_app can call it.
bool app_port_answers() {
  AsyncRunner runner(1);
  morva_theme_engine::CdpTimings timings;
  timings.version = std::chrono::milliseconds(500);
  return runner.run(morva_theme_engine::cdp_browser_ws_url(morva_theme_engine::kDevToolsPort, timings));
}

}  // namespace

ThemeStandins::ThemeStandins(IsolatedHome& home)
    : home_(home),
      mirrors_(home.root() / "skin-mirrors"),
      packages_(home.root() / "packages"),
      dev_themes_(home.root() / "dev-themes"),
      app_root_(home.root() / "Programs" / "Morva"),
      launch_log_(home.root() / "launches.jsonl") {
  fs::create_directories(packages_);
  fs::create_directories(dev_themes_);
  // Set before any copy of the app is launched; the same log file later tells stop_app what to
  // kill and record what was started.
  home_.env().set("MORVA_APP_STANDIN_LOG", launch_log_.string()).unset("MORVA_SPARKLE_ENABLED");
  morva_win_engine::testing::PortableFixture fixture;
  fixture.app_version = std::string(kAppVersion);
  // With the version above this gives "settings/app-715.html?appVersion=26.715.3".
  fixture.behaviour =
      json::compact(Json{{"devtoolsPage", fmt::format("settings/app-715.html?appVersion={}", kAppVersion)}});
  morva_win_engine::testing::write_portable_install(app_root_, fixture);
  // Loaded first and saved with one field changed, so the other settings keep their values.
  AppSettings settings = load_settings().settings;
  settings.install_root = app_root_.string();
  MUST(save_settings(settings));
  ProvenanceStore store = load_provenance().store;
  new_managed_record(store, app_root_.string(), morva_win_engine::pack_version(std::string(kAppVersion)),
                     "manager-installed");
  MUST(save_provenance(store));
  // The app's own configuration, which a native theme rewrites.
  if (const char* morva_home = std::getenv("MORVA_HOME"))
    write_file(fs::path(morva_home) / "config.toml", "model = \"vqz-5\"\n\n[desktop]\nfont = 12\n");
  // Nothing is published yet, so the mirrors start with a valid catalog that lists no skins.
  serve_index();
}

ThemeStandins::~ThemeStandins() { stop_app(); }

ManagerServices ThemeStandins::services() {
  ManagerServices services = standin_services();
  services.install_probe = std::make_unique<EngineInstallProbe>();
  // Must exist before the theme service, which is given a reference to it. Returning services
  // moves the pointer, not the store, so that reference stays valid.
  services.theme_store = std::make_unique<ThemeStoreService>(system_theme_folders(), morva_theme_engine::ImportLimits{},
                                                             mirrors_.mirrors());
  ThemeCommandTimings timings;
  // Short pauses keep tests quick: 20 ms between discovery attempts and 100 ms per daemon cycle.
  // The daemon takes over the same cdp timings.
  timings.cdp.discovery_pause = std::chrono::milliseconds(20);
  morva_theme_engine::DaemonTimings daemon;
  daemon.cycle = std::chrono::milliseconds(100);
  daemon.cdp = timings.cdp;
  services.theme = std::make_unique<ThemeService>(*services.theme_store, services.theme_peers(), timings, daemon);
  return services;
}

// Drops the session's sender, then waits until the daemon's side has let go of the status channel.
// The call blocks on a future, so another thread must be running the executor.
void ThemeStandins::end_daemon(ThemeService& theme, const boost::asio::any_io_executor& executor) {
  auto status = boost::asio::co_spawn(
                    executor,
                    [&]() -> boost::asio::awaitable<std::optional<morva_theme_engine::StatusReceiver>> {
                      // The sender and receiver are taken out under the session's lock, so no
                      // other holder sees one without the other.
                      auto held = co_await theme.session().lock();
                      held.session.theme_sender.reset();
                      std::optional<morva_theme_engine::StatusReceiver> receiver =
                          std::move(held.session.status_receiver);
                      // A moved-from optional still counts as filled, so it is emptied explicitly.
                      held.session.status_receiver.reset();
                      co_return receiver;
                    },
                    boost::asio::use_future)
                    .get();
  // No receiver means there is nothing to wait for. Otherwise the wait lasts at most 30 seconds
  // and its outcome is ignored.
  if (status) (void)eventually([&] { return !status->has_senders(); }, std::chrono::seconds(30));
}

// An empty optional means that the command is not one of these; a known command that fails gives
// an error inside the optional.
std::optional<Expected<Json, std::string>> ThemeStandins::request(std::string_view cmd, const Json& request) {
  if (cmd == "themePackage") return package(request);
  if (cmd == "devTheme") return dev_theme(request);
  if (cmd == "publishSkin") return publish(request);
  if (cmd == "tamperSkin") return tamper(request);
  if (cmd == "mirrors") return mirrors(request);
  if (cmd == "app") return app(request);
  if (cmd == "themes") return Expected<Json, std::string>(record());
  return std::nullopt;
}

Expected<Json, std::string> ThemeStandins::package(const Json& request) {
  auto id = theme_id(request);
  if (!id) return std::unexpected(id.error());
  const Json& file = member(request, "file");
  const fs::path path = packages_ / (file.is_string() ? file.get<std::string>() : *id + ".morvaskin");
  // "a.zip" passes; "sub/a.zip" has another parent, and an absolute path replaces packages_
  // altogether, so both are refused.
  if (path.parent_path() != packages_) return std::unexpected(std::string("\"file\" must be a plain file name"));
  const bool broken = member(request, "broken").is_boolean() && member(request, "broken").get<bool>();
  std::vector<ZipItem> items = theme_files(*id, request);
  // A broken package keeps its files one folder down, where the checker
  // looks for no theme.json.
  if (broken)
    for (ZipItem& item : items) item.name = *id + "/" + item.name;
  write_zip_items(path, items);
  return Json{{"path", path.string()}};
}

Expected<Json, std::string> ThemeStandins::dev_theme(const Json& request) {
  auto id = theme_id(request);
  if (!id) return std::unexpected(id.error());
  // The folder is not emptied first: a preview from an earlier call for the same id stays when the
  // next one asks for none.
  const fs::path dir = dev_themes_ / *id;
  for (const ZipItem& item : theme_files(*id, request)) write_file(dir / item.name, item.bytes);
  return Json{{"dir", dir.string()}, {"folder", dev_themes_.string()}};
}

Expected<Json, std::string> ThemeStandins::publish(const Json& request) {
  auto id = theme_id(request);
  if (!id) return std::unexpected(id.error());
  const Json& version = member(request, "version");
  if (!version.is_string()) return std::unexpected(std::string("\"version\" must be a text"));
  // Packed first, because the size and the digest in the catalog entry are taken from these exact
  // bytes.
  const std::string bytes = zip_bytes(home_.root() / "skin-package.tmp", theme_files(*id, request));
  // Id "dusk" with version "1.0.0" gives skins/dusk-1.0.0.morvaskin, so another version gets its
  // own path.
  const std::string pack = fmt::format("skins/{}-{}.morvaskin", *id, version.get<std::string>());
  const std::string preview = fmt::format("previews/{}-{}.webp", *id, version.get<std::string>());
  Json extra = Json::object();
  extra["version"] = version;
  extra["bytes"] = bytes.size();
  extra["preview"] = preview;
  for (const char* key : {"name", "description", "author", "tags", "category", "appearance", "morvaVerified"})
    if (const Json& value = member(request, key); !value.is_null()) extra[key] = value;
  // An id enters the order once; publishing it again replaces its entry and keeps its place in the
  // list.
  if (!skins_.contains(*id)) order_.push_back(*id);
  skins_[*id] = catalog_entry(*id, morva_engine::sha256_hex(bytes), pack, extra);
  mirrors_.serve_both(pack, LoopbackResource::bytes(bytes));
  mirrors_.serve_both(preview, LoopbackResource::bytes(webp_image(true)));
  // Comes last, so the index does not name a package or preview before the mirrors serve it. While
  // the mirrors are switched down it answers 503 instead.
  serve_index();
  return Json{{"pack", pack}, {"preview", preview}, {"sha256", skins_[*id]["sha256"]}};
}

// Replaces the served package but leaves skins_ and the index alone, so the catalog still states
// the digest of the original.
Expected<Json, std::string> ThemeStandins::tamper(const Json& request) {
  auto id = theme_id(request);
  if (!id) return std::unexpected(id.error());
  auto found = skins_.find(*id);
  if (found == skins_.end()) return std::unexpected(fmt::format("no published skin {}", *id));
  // Another package of the same size: only its digest tells it apart.
  const std::string pack = found->second["pack"].get<std::string>();
  std::string bytes(found->second["bytes"].get<size_t>(), 'x');
  mirrors_.serve_both(pack, LoopbackResource::bytes(std::move(bytes)));
  return Json(nullptr);
}

// Only the index changes: packages and previews stay served, and the published skins are kept, so
// switching up again brings the same catalog back.
Expected<Json, std::string> ThemeStandins::mirrors(const Json& request) {
  const Json& up = member(request, "up");
  if (!up.is_boolean()) return std::unexpected(std::string("\"up\" must be a boolean"));
  down_ = !up.get<bool>();
  serve_index();
  return Json(nullptr);
}

Expected<Json, std::string> ThemeStandins::app(const Json& request) {
  const Json& state = member(request, "state");
  // A missing or non-text state becomes an empty text and fails the check below, before a running
  // app is stopped.
  const std::string wanted = state.is_string() ? state.get<std::string>() : "";
  if (wanted != "debug" && wanted != "plain" && wanted != "stopped")
    return std::unexpected(std::string("\"state\" must be \"debug\", \"plain\" or \"stopped\""));
  // The old copy ends first, so going from "debug" to "plain" frees the port and two copies do not
  // overlap.
  stop_app();
  const fs::path exe = app_root_ / "Morva.exe";
  if (wanted == "plain") app_.emplace(exe);
  if (wanted == "debug") {
    app_.emplace(
        exe, std::vector<std::string>{"--remote-debugging-address=127.0.0.1",
                                      "--remote-debugging-port=" + std::to_string(morva_theme_engine::kDevToolsPort)});
    // Returns once the port answers, so the next step of a test can connect. After 60 seconds it
    // gives an error, and the started copy remains until the next stop_app.
    if (!eventually(app_port_answers, std::chrono::seconds(60)))
      return std::unexpected(std::string("the app's endpoint never answered"));
  }
  return Json(nullptr);
}

// Ends the copy held here, then those found through the launch log, and waits up to 30 seconds for
// the port to fall silent. The result of the wait is ignored, so callers go on either way.
void ThemeStandins::stop_app() {
  app_.reset();
  // Copies the manager started itself (a restart with the port, say) end too.
  morva_win_engine::testing::kill_running_standins(launch_log_);
  (void)eventually([] { return !app_port_answers(); }, std::chrono::seconds(30));
}

void ThemeStandins::serve_index() {
  if (down_) {
    // Replaces the index with a 503 answer until mirrors switches it up again.
    mirrors_.serve_both("index.json", LoopbackResource::bytes("unavailable", 503));
    return;
  }
  std::vector<Json> skins;
  // Lists skins in the order of their first publication. The lookup relies on publish giving each
  // id in order_ an entry before it calls this.
  for (const std::string& id : order_) skins.push_back(skins_.at(id));
  mirrors_.serve_both("index.json", LoopbackResource::bytes(catalog_document(skins)));
}

// Reads the launch log anew on each call, so copies started since the last one are included.
Json ThemeStandins::record() const {
  return Json{{"packages", packages_.string()},
              {"devThemes", dev_themes_.string()},
              {"appRoot", app_root_.string()},
              {"launches", morva_win_engine::testing::standin_launches(launch_log_)}};
}

}  // namespace morva::testing
