#pragma once
// File contents of a package as an app or a theme has them: the files of
// even index incompressible, the others a repeated text.
#include <cstdint>
#include <string>
#include <string_view>

namespace morva::bench {

inline std::string mixed_content(size_t index, size_t size, std::string_view text) {
  std::string bytes(size, '\0');
  uint64_t state = 0x9E3779B97F4A7C15ull ^ index;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (index % 2 == 0) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      bytes[i] = static_cast<char>(state);
    } else {
      bytes[i] = text[i % text.size()];
    }
  }
  return bytes;
}

}  // namespace morva::bench
