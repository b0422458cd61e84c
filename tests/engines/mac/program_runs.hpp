#pragma once
// Runs of the macOS system programs as the rules read them, written the way
// the programs print.
#include <string>

#include "engines/mac/sys.hpp"

namespace morva_mac_engine::testing {

inline ProgramRun ran(uint32_t status, std::string out, std::string err = "") {
  return ProcessOutput{status, std::move(out), std::move(err), false};
}
inline ProgramRun printed(std::string out) { return ran(0, std::move(out)); }
inline ProgramRun not_started() {
  return std::unexpected(ProcessError::spawn("No such file or directory (os error 2)"));
}

}  // namespace morva_mac_engine::testing
