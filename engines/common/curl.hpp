#pragma once
// What curl's exit codes mean to the programs that run it: one table for the
// engines that report a failed transfer and for the manager that sorts the
// failure into a code for the interface.
#include <cstdint>

namespace morva::curl {

enum class ExitClass {
  Network,      // proxy and host resolution, connection, TLS and certificates, empty reply, send, receive, login
  Timeout,      // the operation timed out (28)
  Refused,      // the server answered with an error or more than was allowed (22, 63)
  WriteFailed,  // the output could not be written (23)
  Other,
};

ExitClass exit_class(int32_t code);

// Whether the proxy settings could explain the failure: a network failure or
// a timeout.
bool is_network_exit_code(int32_t code);

}  // namespace morva::curl
