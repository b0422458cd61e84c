#include "src/app/mac/mac_package.hpp"

#include <filesystem>

#include "base/text.hpp"

namespace morva {

std::optional<PackageFormat> local_package_format(std::string_view path) {
  const std::string extension = std::filesystem::path(path).extension().native();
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
    case Kind::DeltaApply:
    case Kind::Io: break;
  }
  std::string display = error.to_string();
  const ErrorCode code = classify_known(display, parse_exit_code(text::lower_for_matching(display)), known);
  return AppError::engine_with(code, std::move(display));
}

}  // namespace morva
