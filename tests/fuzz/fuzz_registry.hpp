#pragma once
// The fuzz targets linked into the ordinary test suite, by name.
#include <map>
#include <string>
#include <string_view>

namespace morva::fuzz {

using TargetBody = void (*)(std::string_view data);

inline std::map<std::string, TargetBody>& targets() {
  static std::map<std::string, TargetBody> all;
  return all;
}

inline bool register_target(const char* name, TargetBody body) {
  targets().emplace(name, body);
  return true;
}

}  // namespace morva::fuzz
