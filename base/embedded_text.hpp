#pragma once
// One text file compiled into the program byte for byte
// (cmake/embed_files.cmake): its name and its bytes.
#include <string_view>

namespace morva {

struct EmbeddedText {
  std::string_view name;  // the file name without its last extension
  std::string_view text;
};

}  // namespace morva
