#pragma once
// The program's name, identifier and version as the compiled-in application
// configuration states them.
#include <string_view>

namespace morva {

inline constexpr std::string_view kProductName = "Morva App Manager";
// Names the per-user log folder, among others.
inline constexpr std::string_view kAppIdentifier = "qx.ilvo.morvaappmanager";
inline constexpr std::string_view kPackageVersion = "0.5.3";

}  // namespace morva
