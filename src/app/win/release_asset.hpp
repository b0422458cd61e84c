#pragma once
// One package resolved for a historical install, from a release asset of
// the mirror repository or from a file on disk, and the proofs that bind it:
// the release's checksum file lists the asset with the digest the release
// API reports, and the file on disk has that digest.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "src/app/win/release_catalog.hpp"
#include "src/core/errors.hpp"

namespace morva {

struct ResolvedPackage {
  std::string release_tag;
  std::string version;
  std::string asset_name;
  // Empty for a local file.
  std::string download_url;
  // 64 lower-case hexadecimal digits.
  std::string sha256;
  std::optional<std::string> published_at;
  std::optional<std::string> package_version;
  std::optional<std::string> checksum_url;
  uint64_t size = 0;
  PackageArchitecture architecture = PackageArchitecture::X64;
  PackageFormat format = PackageFormat::Msix;

  bool operator==(const ResolvedPackage&) const = default;
};

// The answer of historical_pick_local_package.
struct HistoricalPackage {
  std::string path;
  std::string file_name;
  uint64_t size = 0;
  std::string release_tag;
  std::string version;
  std::string asset_name;
  PackageArchitecture architecture = PackageArchitecture::X64;
  PackageFormat format = PackageFormat::Msix;
  std::optional<std::string> package_version;

  bool operator==(const HistoricalPackage&) const = default;
  static constexpr auto fields =
      std::tuple{json::field("path", &HistoricalPackage::path),
                 json::field("fileName", &HistoricalPackage::file_name),
                 json::field("size", &HistoricalPackage::size),
                 json::field("releaseTag", &HistoricalPackage::release_tag),
                 json::field("version", &HistoricalPackage::version),
                 json::field("assetName", &HistoricalPackage::asset_name),
                 json::field("architecture", &HistoricalPackage::architecture),
                 json::field("format", &HistoricalPackage::format),
                 json::nullable_field("packageVersion", &HistoricalPackage::package_version)};
};

// The largest package file accepted, inclusive.
inline constexpr uint64_t kMaxHistoricalPackageBytes = 2'147'483'648;

// The file names of the release's checksum files.
inline constexpr std::string_view kWindowsChecksumAsset = "SHA256SUMS-windows.txt";
inline constexpr std::string_view kMacosChecksumAsset = "SHA256SUMS-macos.txt";
inline constexpr std::string_view kGenericChecksumAsset = "SHA256SUMS.txt";

// Asks the release API again for release `tag` and applies every rule of
// the catalog to asset `asset_name`; finds the release's checksum file.
Expected<ResolvedPackage, AppError> select_release_asset(std::string_view tag, std::string_view asset_name,
                                                         PackagePlatform platform, PackageArchitecture architecture,
                                                         const CodeHost& host, const ReleaseFetcher& fetch);

// `found` when there is one, else the first asset named "SHA256SUMS.txt".
const GithubAsset* find_generic_checksum_asset(const GithubAsset* found, const std::vector<GithubAsset>& assets);

// The release's checksum file lists the asset with its digest (the first
// line of that name counts); a release without one passes.
Expected<void, AppError> verify_release_checksum(const ResolvedPackage& package, const ReleaseFetcher& fetch);

// The file's SHA-256 when it equals `expected` (in either case).
Expected<std::string, AppError> verify_installer_sha256(const std::filesystem::path& path, std::string_view expected);

// A package file on disk, described as a release would be: "local-signed-"
// and the version as its tag, its file name as the asset name.
Expected<ResolvedPackage, AppError> describe_local_package(const std::filesystem::path& path, std::string_view version,
                                                           PackageArchitecture architecture, PackageFormat format,
                                                           std::optional<std::string> package_version);

HistoricalPackage picked_package_response(const std::filesystem::path& picked, const ResolvedPackage& package);

}  // namespace morva
