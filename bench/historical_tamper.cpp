// Every tampered release asset is refused before anything changes: the
// install root, settings.json and the user-environment file keep their bytes.
#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "engines/win/fetch/download.hpp"
#include "engines/win/msix/app_version.hpp"
#include "src/app/store/user_env.hpp"
#include "src/app/win/engine_install_probe.hpp"
#include "src/app/win/historical_install.hpp"
#include "src/app/win/staging.hpp"
#include "tests/support/engine_downloads.hpp"
#include "tests/support/release_listing.hpp"
#include "tests/support/release_source.hpp"

namespace fs = std::filesystem;

namespace {

// Every file under `root` with its bytes, as one text.
std::string tree_bytes(const fs::path& root) {
  std::string out;
  std::error_code ec;
  // A missing root gets its own text, so that creating even an empty folder there shows up as a
  // change.
  if (!fs::exists(root, ec)) return "<none>";
  // The path goes in ahead of the bytes, so a renamed file counts as a change just as an edited
  // one does. Folders inside the root are not recorded themselves.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) out += entry.path().string() + "\n" + morva::testing::read_file(entry.path());
  return out;
}

// Refuses every install: a proof that lets a tampered package through
// reaches it and is counted.
class RefusingRoute final : public morva::InstallRoute {
 public:
  morva::Expected<morva::WinPerformResult, morva::AppError> install_msix_with_portable_fallback(
      morva::InstallProbe&, morva::InstallContext&) override {
    // main compares against this exact message to tell a package that got through the checks from
    // one that was refused, so the two strings must stay the same.
    return std::unexpected(morva::AppError::internal("reached the install routine"));
  }
  // Reports success without doing anything, so this call cannot be the cause of a refusal.
  morva::Expected<void, morva::AppError> apply_morva_self_update_policy(bool) override { return {}; }
};

}  // namespace

// Sets up one portable install with its provenance record and one good package, then spoils a
// single thing per case and checks both that the install fails before the route and that the files
// stay as they were.
int main() {
  using namespace morva;
  testing::ReleaseSource source;
  morva_win_engine::testing::write_portable_install(source.install_root);
  ProvenanceStore store = load_provenance().store;
  new_managed_record(store, source.install_root.string(), morva_win_engine::pack_version("1.4.2"), "manager");
  (void)save_provenance(store);
  const fs::path package = source.home.root() / "mirror" / testing::kMirrorAsset;
  morva_win_engine::testing::write_msix(package);
  const std::string bytes = testing::read_file(package);
  const std::string path =
      "/fennick/morva-app-mirror/releases/download/morva-app-1.4.2/" + std::string(testing::kMirrorAsset);

  // This description fits the served package: size and digest come from the same file. Each case
  // starts from it, so a refusal can be put down to the one thing that case altered.
  ResolvedPackage resolved;
  resolved.release_tag = testing::kMirrorTag;
  resolved.version = "1.4.2";
  resolved.asset_name = testing::kMirrorAsset;
  resolved.download_url = source.server.named_https_url(path);
  resolved.sha256 = morva_win_engine::sha256_file(package).value();
  resolved.package_version = "1.4.2.0";
  resolved.size = bytes.size();

  EngineInstallProbe probe;
  RefusingRoute route;
  testing::EngineDownloads engine;
  WindowsUpdateRequest request;
  request.install_root = source.install_root.string();
  const HistoricalWinExpectation expected{source.install_root.string(), "1.4.2", "portable"};
  // Joins the install root, settings.json and the shell folder into one text, so a single
  // comparison covers all three.
  auto snapshot = [&] {
    return tree_bytes(source.install_root) + testing::read_file(source.home.data_dir() / "settings.json") +
           tree_bytes(source.home.data_dir() / "shell");
  };
  // A case spoils either what the server or the signature query answers, or a field of the
  // description it is handed. The last three leave download and signature alone and alter only the
  // version, the package version or the architecture.
  const std::vector<std::function<void(ResolvedPackage&)>> tampers = {
      [&](ResolvedPackage&) {
        std::string flipped = bytes;
        // Flipping one bit in the middle keeps the length, so the size still matches and only the
        // content differs.
        flipped[flipped.size() / 2] ^= 1;
        source.server.route(path, testing::LoopbackResource::bytes(flipped));
      },
      [&](ResolvedPackage& p) { p.size += 1; },
      [&](ResolvedPackage& p) { p.sha256 = std::string(64, '0'); },
      [&](ResolvedPackage&) {
        // Bytes, size and digest all still match here; the signature status is the only thing
        // wrong.
        source.powershell.answer("authenticode-query", json::Json{{"stdout", json::Json{{"status", "HashMismatch"},
                                                                                        {"statusMessage", ""},
                                                                                        {"subject", "CN=x"},
                                                                                        {"issuer", "CN=y"},
                                                                                        {"thumbprint", ""}}
                                                                                 .dump()}});
      },
      [&](ResolvedPackage& p) { p.version = "1.4.1"; },
      [&](ResolvedPackage& p) { p.package_version = "1.4.2.1"; },
      [&](ResolvedPackage& p) { p.architecture = PackageArchitecture::Arm64; },
  };
  size_t refused = 0, changed = 0;
  for (const auto& tamper : tampers) {
    // The good package and the good signature answer are put back first, because some cases
    // replace them and would otherwise spoil the next one. The download cache is dropped too, so
    // that a package fetched for an earlier case does not stand in for this download.
    source.server.route(path, testing::LoopbackResource::bytes(bytes));
    source.powershell.answer("authenticode-query", testing::maker_signature_answer());
    (void)discard_download_cache();
    // A copy, so that an altered field does not carry over into later cases.
    ResolvedPackage chosen = resolved;
    tamper(chosen);
    // Taken after the tampering, so only the install call lies between the two snapshots.
    const std::string before = snapshot();
    const auto result =
        install_historical_package(route, probe, engine.downloads, chosen, std::nullopt, request, expected, {});
    // Both a successful install and the route's own error leave the case uncounted, as either
    // means that the checks let the package through.
    if (!result && result.error().message != "reached the install routine") ++refused;
    if (snapshot() != before) ++changed;
  }
  fmt::print("historical_tamper: cases={} refused={} changed={}\n", tampers.size(), refused, changed);
  // Passes only when all seven cases were refused and none changed a file.
  return refused == tampers.size() && changed == 0 ? 0 : 1;
}
