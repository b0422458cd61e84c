/*
 * Sorts curl's exit codes into a few classes with one switch, and answers the network question
 * from that same table: 28 gives Timeout and counts as network, 22 gives Refused and does not.
 */
#include "engines/common/curl.hpp"

namespace morva::curl {

ExitClass exit_class(int32_t code) {
  switch (code) {
    case 5:
    case 6:
    case 7:
    case 35:
    case 52:
    case 53:
    case 54:
    case 55:
    case 56:
    case 58:
    case 59:
    case 60:
    case 67:
    case 77:
    case 80:
    case 82:
    case 83:
    case 91: return ExitClass::Network;
    case 28: return ExitClass::Timeout;
    case 22:
    case 63: return ExitClass::Refused;
    case 23: return ExitClass::WriteFailed;
    default: return ExitClass::Other;
  }
}

bool is_network_exit_code(int32_t code) {
  const ExitClass kind = exit_class(code);
  return kind == ExitClass::Network || kind == ExitClass::Timeout;
}

}  // namespace morva::curl
