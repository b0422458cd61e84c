#pragma once
// The bridge's theme mode: the skin catalog's two mirrors as loopback HTTPS
// servers (trusted by curl) serving an index, packages and WebP previews
// that the test publishes; theme packages and developer themes written in
// code into the session's home; and the app stand-in installed as a managed
// portable copy, started with or without its DevTools port. The control
// requests of a browser test drive them.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "src/main/services.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/skin_mirrors.hpp"
#include "tests/support/spawned.hpp"

namespace morva::testing {

class ThemeStandins {
 public:
  // Installs the app stand-in and records it in the settings and the
  // managed records, before the application reads them; the catalog is
  // empty until a skin is published.
  explicit ThemeStandins(IsolatedHome& home);
  ~ThemeStandins();
  ThemeStandins(const ThemeStandins&) = delete;
  ThemeStandins& operator=(const ThemeStandins&) = delete;

  // The services with the theme store reading the mirrors above and a theme
  // service whose DevTools waits suit a browser test.
  ManagerServices services();

  // Ends the theme daemon of `theme` before the runtime it runs on goes:
  // its theme channel is closed and its end awaited.
  static void end_daemon(ThemeService& theme, const boost::asio::any_io_executor& executor);

  // One control request; none when `cmd` is not one of the theme mode's.
  std::optional<Expected<json::Json, std::string>> request(std::string_view cmd, const json::Json& request);

 private:
  Expected<json::Json, std::string> package(const json::Json& request);
  Expected<json::Json, std::string> dev_theme(const json::Json& request);
  Expected<json::Json, std::string> publish(const json::Json& request);
  Expected<json::Json, std::string> tamper(const json::Json& request);
  Expected<json::Json, std::string> mirrors(const json::Json& request);
  Expected<json::Json, std::string> app(const json::Json& request);
  json::Json record() const;
  // Serves the index of the published skins on both mirrors, or a failure
  // while they are down.
  void serve_index();
  void stop_app();

  IsolatedHome& home_;
  SkinMirrorServers mirrors_;
  std::filesystem::path packages_;
  std::filesystem::path dev_themes_;
  std::filesystem::path app_root_;
  std::filesystem::path launch_log_;
  // The published skins by id, in the order first published.
  std::vector<std::string> order_;
  std::map<std::string, json::Json> skins_;
  bool down_ = false;
  std::optional<Spawned> app_;
};

}  // namespace morva::testing
