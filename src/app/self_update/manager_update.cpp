/*
 * Finds a newer release of the manager in an update feed, downloads its package with a curl child
 * process, checks the package's minisign signature and hands it to an installer. The commands at
 * the end build an updater from the context and the current settings; build() validates the
 * configuration, check() asks the endpoints in turn, and download() returns a path only for a
 * verified package. Installing runs the check again and compares the offer with the versions the
 * caller expected. Below the commands failures travel as plain text, and the commands wrap them
 * into an AppError that names the failed step.
 */
#include "src/app/self_update/manager_update.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/io_error.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "engines/common/process.hpp"
#include "src/app/self_update/minisign.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/core/url_guard.hpp"

namespace morva {

// Defined here so that the class declaration does not need the minisign types. build() puts it
// behind a shared pointer to const, so the decoded key does not change afterwards.
struct ManagerUpdater::Key {
  minisign::PublicKey key;
};

namespace {

// ---------------------------------------------------------------------------
// Semantic versions.

struct SemVer {
  // Major, minor and patch in that order, so the array's own comparison ranks them correctly.
  std::array<uint64_t, 3> core{};
  // The views point into the text given to parse_semver, so a SemVer must not outlive that text.
  std::vector<std::string_view> pre;  // empty: a release
};

// Accepts digits of any length, so a numeric pre-release identifier need not fit into 64 bits; the
// empty text is not numeric.
bool is_numeric(std::string_view id) {
  return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
}

// Reads one part of the version core. "0" passes and "01" does not, and a number beyond 64 bits is
// refused because from_chars reports it as out of range.
std::optional<uint64_t> parse_number(std::string_view text) {
  if (!is_numeric(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Letters, digits and hyphens.
bool is_build_identifier(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!(text::is_ascii_alnum(c) || c == '-')) return false;
  return true;
}

// A pre-release identifier is also free of leading zeros when numeric.
bool is_identifier(std::string_view id) {
  // "007" is therefore valid as build metadata but not as a pre-release identifier, while "0a7" is
  // valid as both because it is not numeric.
  return is_build_identifier(id) && !(is_numeric(id) && id.size() > 1 && id[0] == '0');
}

// Takes the text apart from its end: build metadata, then pre-release, then the three numbers.
// "1.2.0-rc.1+exp-7" has "exp-7" checked and dropped, keeps "rc" and "1" as pre-release
// identifiers and leaves "1.2.0" for the core. Build metadata is not stored, so two versions that
// differ only there compare as equal.
std::optional<SemVer> parse_semver(std::string_view text) {
  // The plus sign must be handled before the hyphen, since build metadata may contain hyphens: in
  // "1.0.0+a-b" the hyphen would otherwise start a pre-release.
  if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (std::string_view id : text::split(text.substr(plus + 1), '.'))
      if (!is_build_identifier(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  SemVer version;
  // The first hyphen is the separator; later ones belong to the identifiers, so "1.0.0-x-y" has
  // the single identifier "x-y".
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : text::split(text.substr(dash + 1), '.')) {
      if (!is_identifier(id)) return std::nullopt;
      version.pre.push_back(id);
    }
    text = text.substr(0, dash);
  }
  const std::vector<std::string_view> parts = text::split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  for (size_t i = 0; i < 3; ++i) {
    auto number = parse_number(parts[i]);
    if (!number) return std::nullopt;
    version.core[i] = *number;
  }
  return version;
}

int compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_num = is_numeric(a), b_num = is_numeric(b);
  if (a_num && b_num) {
    // A longer number is the larger one, so "9" sorts before "10" without conversion and without
    // overflow. At equal length the text order is the numeric order.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a == b ? 0 : (a < b ? -1 : 1);
  }
  if (a_num != b_num) return a_num ? -1 : 1;  // numbers sort before words
  return a == b ? 0 : (a < b ? -1 : 1);
}

// Returns -1, 0 or 1 as a is older than, equal to or newer than b.
int compare(const SemVer& a, const SemVer& b) {
  if (a.core != b.core) return a.core < b.core ? -1 : 1;
  // With equal cores a release ranks above its pre-releases: 1.0.0-rc.1 is older than 1.0.0. Two
  // releases are equal here.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i)
    if (int c = compare_identifiers(a.pre[i], b.pre[i]); c != 0) return c;
  // The shared identifiers are equal at this point, so the shorter list is the older version: "rc"
  // comes before "rc.1".
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

// ---------------------------------------------------------------------------
// curl as a child process.

struct CurlRun {
  int status = 0;  // curl's exit status
  std::string out;
  std::string err;
};

// How long past curl's own total limit the child may run before it is
// killed: curl keeps its limits by itself; this only guards against a curl
// that hangs anyway.
constexpr std::chrono::seconds kWatchdogGrace{10};
// 1048576 bytes, the largest feed body that is passed on to the parser.
constexpr size_t kMaxFeedBytes = 1 << 20;
// 65536 bytes. Besides cutting standard error, this is the standard output allowance of a package
// download, whose body goes to a file.
constexpr size_t kMaxErrorBytes = 64 << 10;

// Runs curl to its end and captures both streams. An error means that it could not be run, was
// stopped by the watchdog or wrote more than max_output; a curl that failed by itself still gives
// a CurlRun, so the caller must look at its status.
Expected<CurlRun, std::string> run_curl(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        std::chrono::seconds total_limit, size_t max_output) {
  namespace engine = morva_engine;
  engine::Command command;
  command.program = program.string();
  command.args = args;
  engine::ProcessLimits limits;
  // With a total limit of 30 s the child is killed after 40 s, which leaves curl time to end by
  // itself and report its own timeout message.
  limits.total_deadline = total_limit + kWatchdogGrace;
  auto output = engine::run_with_watchdog(command, limits);
  if (!output) {
    if (output.error().kind == engine::ProcessError::Kind::Timeout)
      return std::unexpected(fmt::format("curl did not finish within {} s and was stopped (timed out)",
                                         (total_limit + kWatchdogGrace).count()));
    return std::unexpected("cannot run curl: " + output.error().to_string());
  }
  if (output->std_out.size() > max_output)
    return std::unexpected(fmt::format("the answer is larger than {} bytes", max_output));
  // Standard error only feeds failure messages, so it is shortened where an oversized standard
  // output is refused.
  if (output->std_err.size() > kMaxErrorBytes) output->std_err.resize(kMaxErrorBytes);
  return CurlRun{static_cast<int>(output->status), std::move(output->std_out), std::move(output->std_err)};
}

// The failure text of a finished curl: its last message line and status.
std::string curl_failure(const CurlRun& run) {
  // Trimmed before the search for the last newline, as the newline that ends curl's message would
  // otherwise leave an empty last line.
  std::string_view message = text::trim_ascii(run.err);
  if (const size_t newline = message.rfind('\n'); newline != std::string_view::npos)
    message = text::trim_ascii(message.substr(newline + 1));
  if (message.empty()) message = "curl failed";
  return fmt::format("{} (curl exit={})", message, run.status);
}

// Builds the arguments that feed and package transfers share; the caller appends "--url" and, for
// a package, "--output". "--fail" makes an HTTP error status a failed exit, so that a server's
// error page is not taken for the requested content. The speed pair ends a transfer that stays
// below one byte per second for the stall time, well before a long total limit would.
std::vector<std::string> transfer_args(const TransferLimits& limits, const std::vector<std::string>& proxy_args) {
  std::vector<std::string> args = {
      "-q",  // first, so that no .curlrc changes the transfer
      "--silent",
      "--show-error",
      "--fail",
      "--location",
      "--max-redirs",
      "10",
      // Addresses come from the feed: no other protocol, no URL globbing,
      // and a redirect never leads away from TLS.
      "--proto",
      "=http,https",
      "--proto-redir",
      "=https",
      "--globoff",
      "--connect-timeout",
      std::to_string(limits.connect.count()),
      "--speed-limit",
      "1",
      "--speed-time",
      std::to_string(limits.stall.count()),
      "--max-time",
      std::to_string(limits.total.count()),
  };
  args.insert(args.end(), proxy_args.begin(), proxy_args.end());
  return args;
}

// The canonical text of an http(s) address with a host, the form curl is
// given so that it fetches what was checked ("https:3/x" reads as
// "https://0.0.0.3/x" here but not to curl).
std::optional<std::string> web_address(std::string_view text) {
  auto url = parse_web_url(text);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty()) return {};
  return url->serialize();
}
bool is_web_address(std::string_view text) { return web_address(text).has_value(); }

// A whole transfer: curl ran and reported success; its standard output.
Expected<std::string, std::string> run_transfer(const std::filesystem::path& curl, const std::vector<std::string>& args,
                                                const TransferLimits& limits, size_t max_output) {
  auto run = run_curl(curl, args, limits.total, max_output);
  if (!run) return std::unexpected(run.error());
  if (run->status != 0) return std::unexpected(curl_failure(*run));
  return std::move(run->out);
}

// Decodes the feed's signature first, then checks it against the file on disk, so it must run
// after curl has finished writing. Only a decoding failure gets its prefix here; the text from
// verify_file is passed on unchanged.
Expected<void, std::string> verify_package(const minisign::PublicKey& key, std::string_view signature_base64,
                                           const std::filesystem::path& package) {
  auto signature = minisign::decode_signature_setting(signature_base64);
  if (!signature) return std::unexpected("signature verification failed: " + signature.error());
  return minisign::verify_file(key, *signature, package);
}

// One endpoint's offer.
Expected<std::optional<ManagerUpdateRelease>, std::string> fetch_feed(const std::filesystem::path& curl,
                                                                      const std::vector<std::string>& args,
                                                                      const TransferLimits& limits,
                                                                      const std::string& current_version,
                                                                      const std::string& target) {
  // Three outcomes reach check(): a release, an empty optional for a valid feed with nothing
  // newer, and an error. Only the error sends check() on to the next endpoint.
  auto body = run_transfer(curl, args, limits, kMaxFeedBytes);
  if (!body) return std::unexpected(body.error());
  return read_update_feed(*body, current_version, target);
}

// The package's file name: the address's last path segment with unusual
// characters replaced, so that the installer sees the right extension.
std::string package_file_name(std::string_view url) {
  // The query and fragment go first, because a slash inside them would be taken for the last path
  // separator. "/files/setup.exe?from=a/b" thus gives "setup.exe".
  url = url.substr(0, url.find_first_of("?#"));
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is used.
  std::string_view last = url.substr(url.rfind('/') + 1);
  std::string name;
  text::sanitize_file_component(last, name);
  // An empty name becomes "manager-update" and ".exe" becomes "manager-update.exe". The prefix
  // also keeps "." and ".." from naming a folder instead of a file.
  if (name.empty() || name.front() == '.') name = "manager-update" + name;
  return name;
}

// Each call makes a new folder under root, so downloads do not meet each other's files. The caller
// owns the folder and has to remove it.
Expected<std::filesystem::path, std::string> make_private_folder(const std::filesystem::path& root) {
  std::error_code ec;
  // The error is not examined: if root is unusable, mkdtemp fails next and its errno gives the
  // reason.
  std::filesystem::create_directories(root, ec);
  std::string pattern = (root / "morva-manager-update-XXXXXX").string();
  // mkdtemp replaces the X characters in the string itself, so pattern must be writable and holds
  // the final path afterwards. The folder is created with access for its owner alone.
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(fmt::format("create download folder in {}: {}", root.string(), os_error_text(errno)));
  return std::filesystem::path(pattern);
}

// Takes the error_code form so that a failed clean-up does not throw and hide the error the caller
// is about to return.
void remove_quietly(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// The updater's failures carry what curl and the feed's servers said: their
// code is read from that text.
AppError engine(std::string_view context, const std::string& inner) {
  return in_context(ErrorCode::EngineError, context, AppError::engine(inner));
}

}  // namespace

// ---------------------------------------------------------------------------
// The feed.

Expected<std::optional<ManagerUpdateRelease>, std::string> read_update_feed(std::string_view text,
                                                                            std::string_view current_version,
                                                                            std::string_view target) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected("invalid update feed: " + parsed.error());
  const json::Json& feed = *parsed;
  if (!feed.is_object()) return std::unexpected("invalid update feed: " + json::invalid_type(feed, "an object"));

  auto version = json::required(feed, "version", json::read_string);
  if (!version) return std::unexpected("invalid update feed: " + version.error());
  auto notes = json::nullable(feed, "notes", json::read_string);
  if (!notes) return std::unexpected("invalid update feed: notes: " + notes.error());

  // Null means that either version failed to parse. On the way through check() the fault is the
  // feed's, since build() has already refused an unreadable current version.
  const std::optional<int> order = compare_semver(*version, current_version);
  if (!order) return std::unexpected(fmt::format("invalid update feed: version `{}` is no semantic version", *version));
  // Decided before the platforms are read, so a feed without a newer version is a valid answer
  // even if it lists no package for this target. With 2.1.0 installed, a feed at 2.1.0 or 2.0.9
  // ends here.
  if (*order <= 0) return std::optional<ManagerUpdateRelease>();

  const json::Json* platforms = json::find(feed, "platforms");
  // A missing or malformed platforms table leaves entry null and is reported just like a missing
  // target.
  const json::Json* entry = platforms && platforms->is_object() ? json::find(*platforms, target) : nullptr;
  if (!entry || !entry->is_object())
    return std::unexpected(fmt::format("the update feed offers no package for {}", target));
  auto url = json::required(*entry, "url", json::read_string);
  if (!url) return std::unexpected(fmt::format("invalid update feed: {}: url: {}", target, url.error()));
  auto signature = json::required(*entry, "signature", json::read_string);
  if (!signature)
    return std::unexpected(fmt::format("invalid update feed: {}: signature: {}", target, signature.error()));
  const std::optional<std::string> address = web_address(*url);
  if (!address) return std::unexpected(fmt::format("invalid update feed: {}: url is no http(s) address", target));

  return ManagerUpdateRelease{*version, std::string(current_version), *notes, *address, *signature};
}

// A positive result means that a is newer, and null that at least one side is no semantic version.
// The parts compare as numbers, so "1.10.0" against "1.9.0" gives 1.
std::optional<int> compare_semver(std::string_view a, std::string_view b) {
  auto left = parse_semver(a);
  auto right = parse_semver(b);
  if (!left || !right) return std::nullopt;
  return compare(*left, *right);
}

// The text is the key looked up under the feed's "platforms", so it has to match the feed's
// spelling exactly. Whatever is not Arm64 gets the x86_64 package.
std::string manager_update_target(HostArch arch) {
  return arch == HostArch::Arm64 ? "windows-aarch64" : "windows-x86_64";
}

// ---------------------------------------------------------------------------
// Builder and updater.

ManagerUpdaterBuilder::ManagerUpdaterBuilder(UpdaterConfig config, std::string current_version, std::string target)
    : config_(std::move(config)), current_version_(std::move(current_version)), target_(std::move(target)) {}

// Replaces an earlier proxy() call, as proxy() replaces this one: the last call decides.
ManagerUpdaterBuilder& ManagerUpdaterBuilder::no_proxy() {
  proxy_ = Proxy::Off;
  proxy_url_.clear();
  return *this;
}

ManagerUpdaterBuilder& ManagerUpdaterBuilder::proxy(std::string url) {
  proxy_ = Proxy::Url;
  proxy_url_ = std::move(url);
  return *this;
}

ManagerUpdaterBuilder& ManagerUpdaterBuilder::limits(ManagerUpdateLimits limits) {
  limits_ = limits;
  return *this;
}

ManagerUpdaterBuilder& ManagerUpdaterBuilder::curl_program(std::filesystem::path program) {
  curl_ = std::move(program);
  return *this;
}

// Checks the whole configuration before any process is started and reports the first fault it
// finds. The builder is left unchanged, so it can build again.
Expected<ManagerUpdater, std::string> ManagerUpdaterBuilder::build() const {
  if (config_.endpoints.empty()) return std::unexpected(std::string("no update endpoint is configured"));
  for (const std::string& endpoint : config_.endpoints)
    if (!is_web_address(endpoint)) return std::unexpected(fmt::format("invalid update endpoint `{}`", endpoint));
  auto key = minisign::decode_public_key_setting(config_.pubkey_base64);
  if (!key) return std::unexpected("invalid update public key: " + key.error());
  if (!parse_semver(current_version_))
    return std::unexpected(fmt::format("invalid current version `{}`", current_version_));

  ManagerUpdater updater;
  updater.endpoints_ = config_.endpoints;
  updater.key_ = std::make_shared<const ManagerUpdater::Key>(ManagerUpdater::Key{*key});
  updater.current_version_ = current_version_;
  updater.target_ = target_;
  updater.limits_ = limits_;
  updater.curl_ = curl_;
  // Default adds no argument, which leaves curl to the proxy variables of its environment. Off
  // needs the explicit "*" to override those variables for all hosts.
  switch (proxy_) {
    case Proxy::Default: break;
    case Proxy::Off: updater.proxy_args_ = {"--noproxy", "*"}; break;
    case Proxy::Url: updater.proxy_args_ = {"--proxy", proxy_url_}; break;
  }
  return updater;
}

// Asks the endpoints in their configured order and stops at the first usable answer. "Nothing
// newer" counts as one, so later endpoints are fallbacks for failures and are not searched for a
// higher version.
Expected<std::optional<ManagerUpdateRelease>, std::string> ManagerUpdater::check() const {
  std::vector<std::string> failures;
  for (const std::string& endpoint : endpoints_) {
    std::vector<std::string> args = transfer_args(limits_.feed, proxy_args_);
    args.insert(args.end(), {"--url", endpoint});
    auto result = fetch_feed(curl_, args, limits_.feed, current_version_, target_);
    if (result) return result;
    LOG_WARN(kManagerUpdateLogTarget, "manager update feed failed endpoint={} error={}", url_host_for_log(endpoint),
             result.error());
    // Collected so that the final error names each endpoint's host with its own cause, not just
    // the last one tried.
    failures.push_back(fmt::format("{}: {}", url_host_for_log(endpoint), result.error()));
  }
  return std::unexpected(fmt::format("no update endpoint answered: {}", fmt::join(failures, "; ")));
}

// On success the package lies in a folder of its own that now belongs to the caller, who removes
// it through the path's parent. On failure the folder is already gone.
Expected<std::filesystem::path, std::string> ManagerUpdater::download(const ManagerUpdateRelease& release,
                                                                      const std::filesystem::path& root) const {
  auto folder = make_private_folder(root);
  if (!folder) return std::unexpected(folder.error());
  const std::filesystem::path package = *folder / package_file_name(release.package_url);

  std::vector<std::string> args = transfer_args(limits_.package, proxy_args_);
  args.insert(args.end(), {"--output", package.string(), "--url", release.package_url});
  // Curl writes the package to the file, so the limit on standard output can be small whatever the
  // package's size.
  if (auto run = run_transfer(curl_, args, limits_.package, kMaxErrorBytes); !run) {
    remove_quietly(*folder);
    return std::unexpected(fmt::format("download {}: {}", url_host_for_log(release.package_url), run.error()));
  }

  // The path is returned only after this check succeeds, so a caller does not get a package whose
  // signature failed.
  if (auto verified = verify_package(key_->key, release.signature, package); !verified) {
    remove_quietly(*folder);
    return std::unexpected(verified.error());
  }
  LOG_INFO(kManagerUpdateLogTarget, "manager update package verified version={} key_id={}", release.version,
           minisign::key_id_hex(key_->key.key_id));
  return package;
}

// ---------------------------------------------------------------------------
// The commands.

Expected<ManagerUpdaterBuilder, AppError> manager_updater_builder(const ManagerUpdateContext& context) {
  // Read on each call, so a changed proxy setting applies from the next check or install.
  const AppSettings settings = load_settings().settings;
  ManagerUpdaterBuilder builder(context.config, context.current_version, context.target);
  builder.limits(context.limits).curl_program(context.curl);
  switch (settings.proxy_mode) {
    case ProxyMode::System: break;
    case ProxyMode::Direct: builder.no_proxy(); break;
    case ProxyMode::Custom: {
      // A custom address has to pass the settings' own check and then parse as an absolute URI; a
      // failure of either ends the command instead of going on without the proxy. The builder gets
      // the canonical text, not the text as entered.
      std::string canonical = TRY(check_settings_proxy_url(settings.custom_proxy_url, "manager updater"));
      const auto parsed = parse_uri(canonical, UriGrammar::AbsoluteUri);
      if (!parsed) {
        const std::string& reason = parsed.error();
        return std::unexpected(
            with_outside_text(ErrorCode::EngineError, fmt::format("invalid proxy URL: {}", reason), {reason}));
      }
      builder.proxy(std::move(canonical));
      break;
    }
  }
  return builder;
}

// Reports an offer without fetching the package. The package address and signature are left out of
// the result; installing reads them from the feed again.
Expected<std::optional<ManagerUpdateInfo>, AppError> manager_check_update(const ManagerUpdateContext& context) {
  ManagerUpdaterBuilder builder = TRY(manager_updater_builder(context));
  auto updater = builder.build();
  if (!updater) return std::unexpected(engine("build manager updater", updater.error()));
  auto release = updater->check();
  if (!release) return std::unexpected(engine("check manager update", release.error()));
  if (!*release) return std::optional<ManagerUpdateInfo>();
  return ManagerUpdateInfo{(*release)->version, (*release)->current_version, (*release)->notes};
}

Expected<void, AppError> manager_install_update(const ManagerUpdateContext& context, std::string_view expected_version,
                                                std::string_view expected_current_version) {
  // Checking for an update does without these three members, but installing needs them all, so
  // their absence is reported before any network work.
  if (!context.installer || !context.operation_busy || !context.leave)
    return std::unexpected(AppError::internal("the manager's installer is not available"));
  // The installer replaces the running program and the manager leaves after
  // it: never while an operation could be replacing the managed app's files.
  if (context.operation_busy()) return std::unexpected(AppError::operation_busy(std::string(kManagerUpdateBusy)));

  ManagerUpdaterBuilder builder = TRY(manager_updater_builder(context));
  auto updater = builder.build();
  if (!updater) return std::unexpected(engine("build manager updater", updater.error()));
  // The feed is asked again because the caller passes only version texts; the package address and
  // signature come from this fresh answer.
  auto offered = updater->check();
  if (!offered) return std::unexpected(engine("check manager update before install", offered.error()));
  if (!*offered) return std::unexpected(AppError::engine_error(std::string(kNoManagerUpdate)));
  const ManagerUpdateRelease& release = **offered;

  // Stops when the offer or the running version is no longer what the caller expected. If 2.2.0
  // was agreed to and the feed has moved on to 2.3.0, the command ends here, before the download.
  if (text::trim(expected_version) != release.version ||
      text::trim(expected_current_version) != release.current_version)
    return std::unexpected(AppError::stale_expectation(std::string(kManagerUpdateChanged)));

  const std::filesystem::path root =
      context.download_root.empty() ? std::filesystem::temp_directory_path() : context.download_root;
  auto package = updater->download(release, root);
  if (!package) return std::unexpected(engine("install manager update", package.error()));

  // An operation may have started during the download.
  if (context.operation_busy()) {
    // Removes the package's parent, the folder made for this one download, and not the download
    // root.
    remove_quietly(package->parent_path());
    return std::unexpected(AppError::operation_busy(std::string(kManagerUpdateBusy)));
  }
  // Only a failed hand-over removes the folder; after a successful one the package stays on disk
  // for the installer.
  if (auto handed = context.installer->hand_over(*package, release); !handed) {
    remove_quietly(package->parent_path());
    return std::unexpected(engine("install manager update", handed.error()));
  }
  LOG_INFO(kManagerUpdateLogTarget, "manager update handed to the installer version={}", release.version);
  // The result of leaving is the result of the command, so an error here can follow a hand-over
  // that already succeeded.
  return context.leave();
}

}  // namespace morva
