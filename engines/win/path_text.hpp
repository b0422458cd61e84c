#pragma once
// Paths as texts for records, messages and logs: the path's bytes as
// UTF-8, anything that is not valid UTF-8 replaced by U+FFFD.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/text.hpp"

namespace morva_win_engine {

using morva::text::lossy_utf8;

inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// The last-modified time in whole seconds since 1970 (links followed); none
// when it cannot be read or lies before 1970.
inline std::optional<uint64_t> modified_unix_seconds(const std::filesystem::path& path) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  if (seconds < 0) return std::nullopt;
  return static_cast<uint64_t>(seconds);
}

}  // namespace morva_win_engine
