/*
 * Recognises a local package by its file name and finds out what it holds by unpacking it. The
 * inspection extracts the bundle into a staging directory, then checks signature, version,
 * architecture and minimum macOS in that order, stopping at the first refusal. Its wrapper clears
 * the directory once the result is known. Refusals from the engine are translated into the
 * manager's errors on the way.
 */
#include "src/app/mac/mac_package.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "base/text.hpp"
#include "engines/mac/codesign.hpp"
#include "engines/mac/package/extract.hpp"
#include "engines/mac/probes.hpp"

namespace morva {

std::optional<PackageFormat> local_package_format(std::string_view path) {
  const std::string extension = std::filesystem::path(path).extension().native();
  // The extension includes its dot, so "Morva.DMG" gives ".DMG" and then "dmg". The size check
  // turns away a bare "." and an empty extension, on which substr(1) would throw.
  if (extension.size() < 2 || !text::is_valid_utf8(extension)) return std::nullopt;
  const std::string lower = text::ascii_lower(std::string_view(extension).substr(1));
  if (lower == "dmg") return PackageFormat::Dmg;
  if (lower == "zip") return PackageFormat::Zip;
  return std::nullopt;
}

AppError unsupported_local_package() { return AppError::internal("请选择从 GitHub Release 下载的 DMG 或 ZIP 文件"); }

AppError to_app_error(const morva_mac_engine::PackageError& error) {
  using Kind = morva_mac_engine::PackageError::Kind;
  return error.kind == Kind::FreeSpace ? AppError::internal(error.text) : AppError::engine(error.text);
}

AppError to_app_error(const morva_mac_engine::MacUpdateError& error) {
  // A kind whose display prefix names a group stands for it; the others, and
  // whatever the tools wrote inside, are read from the text.
  using Kind = morva_mac_engine::MacUpdateError::Kind;
  std::optional<ErrorCode> known;
  switch (error.kind) {
    case Kind::AppcastParse:
    case Kind::NoUsableItems: known = ErrorCode::Artifact; break;
    case Kind::Signature: known = ErrorCode::Signature; break;
    // These kinds leave known empty, so the code has to come from the text and the exit code found
    // in it.
    case Kind::DeltaApply:
    case Kind::Io: break;
  }
  std::string display = error.to_string();
  // Classified before the text is moved into the error below. The exit code is sought in a lowered
  // copy, so the user still sees the original case.
  const ErrorCode code = classify_known(display, parse_exit_code(text::lower_for_matching(display)), known);
  return AppError::engine_with(code, std::move(display));
}

namespace {

Expected<InspectedMacPackage, AppError> inspect_unpacked(const std::filesystem::path& file, PackageFormat format,
                                                         ReleaseArch expected, const std::filesystem::path& staging) {
  namespace mac = morva_mac_engine;
  const std::filesystem::path bundle = staging / "Morva.app";
  const auto unpacked = format == PackageFormat::Zip ? mac::install_from_zip(file, staging, bundle)
                                                     : mac::install_from_dmg(file, staging, bundle);
  if (!unpacked) return std::unexpected(to_app_error(unpacked.error()));
  // The gate comes before the bundle's details are read, so a version or architecture is reported
  // only for a bundle that passed it.
  if (auto gate = mac::codesign_gate(bundle); !gate)
    return std::unexpected(
        AppError::engine(fmt::format("本地安装包代码签名/公证验证失败: {}", gate.error().to_string())));
  const std::string app = text::lossy_utf8(bundle.native());
  auto version = mac::read_bundle_short_version(app);
  if (!version) return std::unexpected(AppError::engine("无法读取本地 Morva 安装包版本"));
  const auto archs = mac::bundle_archs(app);
  // Architectures that cannot be read and ones that parse_arch does not know end in the same
  // refusal.
  const auto arch = archs ? parse_arch(*archs) : std::nullopt;
  if (!arch) return std::unexpected(AppError::engine("无法识别本地 Morva 安装包架构"));
  if (*arch != expected)
    return std::unexpected(AppError::engine(
        fmt::format("本地安装包架构 {} 与所选设备架构 {} 不一致", to_string(*arch), to_string(expected))));
  if (auto checked = mac::check_min_system_version(mac::read_min_system_version(app), mac::macos_product_version());
      !checked)
    return std::unexpected(to_app_error(checked.error()));
  return InspectedMacPackage{std::move(*version), *arch, format};
}

}  // namespace

Expected<InspectedMacPackage, AppError> inspect_package_in_staging(const std::filesystem::path& file,
                                                                   PackageFormat format, ReleaseArch expected,
                                                                   const std::filesystem::path& staging) {
  auto inspected = inspect_unpacked(file, format, expected, staging);
  std::error_code ec;
  // The whole directory goes, so the caller must pass one that holds nothing else of value. With
  // the error code a failed removal does not throw, and the inspection's result is returned
  // regardless.
  std::filesystem::remove_all(staging, ec);
  return inspected;
}

}  // namespace morva
