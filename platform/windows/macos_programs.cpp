#include "platform/macos_programs.hpp"

namespace morva::platform {

// Windows has none of the macOS programs and plays none of them: starting
// one fails as a missing program does.
std::string macos_program(std::string_view /*program*/) { return {}; }

// The C runtime's own limit is not what a Gatekeeper assessment needs.
OpenFilesLimit raise_open_files_limit(uint64_t /*wanted*/) { return OpenFilesLimit::AlreadySufficient; }

}  // namespace morva::platform
