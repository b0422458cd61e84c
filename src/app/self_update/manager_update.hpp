#pragma once
// The manager's own update: a signed feed, "latest.json", read from the
// configured endpoints in order; a package downloaded and checked against
// the compiled-in minisign public key; and a hand-over to the installer,
// after which the manager leaves through the approved-quit path.
//
// Every transfer is the system's curl as a child process (an argument
// vector, never a shell) with connect, stall and total time limits, so a
// silent or stalled server always ends in an answer.
//
// The feed (one JSON object):
//
//   {
//     "version": "0.5.4",                      semantic version of the offer
//     "notes": "…" | null,                     release notes (optional)
//     "platforms": {
//       "windows-x86_64": {
//         "url": "https://…/setup.exe",        the package
//         "signature": "…"                     the minisign signature file, base64
//       }
//     }
//   }
//
// Other members are ignored. An offer is an update when its version is
// newer than the running one.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "src/app/store/settings.hpp"
#include "src/core/errors.hpp"

namespace morva {

inline constexpr std::string_view kManagerUpdateLogTarget = "morva_app_manager_lib::app::manager_update";
inline constexpr std::string_view kNoManagerUpdate = "No manager update is available.";
inline constexpr std::string_view kManagerUpdateChanged = "管理器更新内容已变化，请重新检查后再确认。";
inline constexpr std::string_view kManagerUpdateBusy = "有操作正在进行，请等待完成后再更新管理器。";

// The self-updater's part of the compiled-in configuration.
struct UpdaterConfig {
  std::vector<std::string> endpoints;  // feed addresses, tried in this order
  std::string pubkey_base64;           // the minisign public key file, as one base64 text
};

// The time limits of one transfer. A transfer slower than one byte a second
// for `stall` ends, and so does any transfer at `total`.
struct TransferLimits {
  std::chrono::seconds connect{15};
  std::chrono::seconds stall{30};
  std::chrono::seconds total{60};
};

struct ManagerUpdateLimits {
  TransferLimits feed{std::chrono::seconds(15), std::chrono::seconds(30), std::chrono::seconds(60)};
  TransferLimits package{std::chrono::seconds(15), std::chrono::seconds(60), std::chrono::seconds(1800)};
};

// The feed key of the host's packages: "windows-x86_64" or "windows-aarch64".
std::string manager_update_target(HostArch arch);

// One offer of the feed that is newer than the running manager.
struct ManagerUpdateRelease {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::string package_url;
  std::string signature;  // base64 of the minisign signature file
};

// Starts the installation of a package whose signature has been checked.
// On Windows the installer replaces the running program, so the manager
// leaves right after a successful hand-over.
class ManagerInstaller {
 public:
  virtual ~ManagerInstaller() = default;
  virtual Expected<void, std::string> hand_over(const std::filesystem::path& package,
                                                const ManagerUpdateRelease& release) = 0;
};

class ManagerUpdater;

// The updater's settings before it is built: the configuration, the running
// version, the proxy and the time limits.
class ManagerUpdaterBuilder {
 public:
  enum class Proxy { Default, Off, Url };

  ManagerUpdaterBuilder(UpdaterConfig config, std::string current_version, std::string target);

  // No proxy at all, whatever the environment says.
  ManagerUpdaterBuilder& no_proxy();
  // Every transfer through this proxy.
  ManagerUpdaterBuilder& proxy(std::string url);
  ManagerUpdaterBuilder& limits(ManagerUpdateLimits limits);
  ManagerUpdaterBuilder& curl_program(std::filesystem::path program);

  Proxy proxy_mode() const { return proxy_; }
  const std::string& proxy_url() const { return proxy_url_; }

  // Fails without endpoints, on an endpoint that is no http(s) address, on
  // a public key that does not read, or on a running version that is no
  // semantic version.
  Expected<ManagerUpdater, std::string> build() const;

 private:
  UpdaterConfig config_;
  std::string current_version_;
  std::string target_;
  Proxy proxy_ = Proxy::Default;
  std::string proxy_url_;
  ManagerUpdateLimits limits_;
  std::filesystem::path curl_ = "/usr/bin/curl";
};

class ManagerUpdater {
 public:
  // The first endpoint that answers with a readable feed decides; none when
  // it offers nothing newer. Fails when no endpoint gives a readable feed.
  Expected<std::optional<ManagerUpdateRelease>, std::string> check() const;

  // Downloads the package into a new private folder inside `root` and
  // checks its signature; returns the package's path. Nothing is left
  // behind on failure.
  Expected<std::filesystem::path, std::string> download(const ManagerUpdateRelease& release,
                                                        const std::filesystem::path& root) const;

  const std::string& current_version() const { return current_version_; }

 private:
  friend class ManagerUpdaterBuilder;
  struct Key;
  ManagerUpdater() = default;

  std::vector<std::string> endpoints_;
  std::shared_ptr<const Key> key_;
  std::string current_version_;
  std::string target_;
  std::vector<std::string> proxy_args_;
  ManagerUpdateLimits limits_;
  std::filesystem::path curl_;
};

// What the update commands take from the running application.
struct ManagerUpdateContext {
  UpdaterConfig config;
  std::string current_version;            // the package version, "0.5.3"
  std::string target = "windows-x86_64";  // manager_update_target(host arch)
  ManagerUpdateLimits limits;
  std::filesystem::path curl = "/usr/bin/curl";
  std::filesystem::path download_root;  // empty: the temporary folder
  std::shared_ptr<ManagerInstaller> installer;
  // An operation is active in this process, or another manager process
  // holds the operation lock.
  std::function<bool()> operation_busy;
  // Leaves through the approved-quit path (the quit policy with the user's
  // confirmation already given, then the exit request with code 0); an
  // OperationBusy error when the policy blocks.
  std::function<Expected<void, AppError>()> leave;
};

// The answer of a check that found an update.
struct ManagerUpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> body;

  bool operator==(const ManagerUpdateInfo&) const = default;
  static constexpr auto fields = std::tuple{json::field("version", &ManagerUpdateInfo::version),
                                            json::field("currentVersion", &ManagerUpdateInfo::current_version),
                                            json::nullable_field("body", &ManagerUpdateInfo::body)};
};

// The configured builder: the settings are read afresh and their proxy
// choice applied. A refused custom proxy fails with the URL guard's error.
Expected<ManagerUpdaterBuilder, AppError> manager_updater_builder(const ManagerUpdateContext& context);

// The commands. Both block on the network: run them on the blocking pool.
Expected<std::optional<ManagerUpdateInfo>, AppError> manager_check_update(const ManagerUpdateContext& context);
Expected<void, AppError> manager_install_update(const ManagerUpdateContext& context, std::string_view expected_version,
                                                std::string_view expected_current_version);

// Reads a feed's text for the host's `target`: none when it offers nothing
// newer than `current_version`; fails with "invalid update feed: …" or "the
// update feed offers no package for …".
Expected<std::optional<ManagerUpdateRelease>, std::string> read_update_feed(std::string_view text,
                                                                            std::string_view current_version,
                                                                            std::string_view target);

// Semantic versions (major.minor.patch, pre-release, build), ordered by
// their precedence: -1, 0 or 1; none when either is no version.
std::optional<int> compare_semver(std::string_view a, std::string_view b);

}  // namespace morva
