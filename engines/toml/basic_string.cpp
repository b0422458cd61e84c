/*
 * Builds the quoted form in one pass over the bytes, escaping where TOML needs it and copying the
 * rest.
 */
#include "engines/toml/basic_string.hpp"

#include <fmt/format.h>

namespace morva_toml {

std::string basic_string(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('"');
  for (const char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        // Unsigned, because a UTF-8 byte from 0x80 up can be negative as a char and would pass as
        // below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
          out += fmt::format("\\u{:04X}", byte);
        else
          out.push_back(c);
      }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace morva_toml
