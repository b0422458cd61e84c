// A manager start for the single-instance tests:
//   single_instance_peer <folder> <activation> <report file>
// The first start writes "primary" to the report file, waits for one
// activation and appends "activated <text>"; a later start hands its
// activation over and exits 0. Failures exit 3.
#include <fstream>
#include <iostream>

#include "shell/gtk/single_instance.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  auto role = morva::shell::acquire_single_instance(argv[1], argv[2]);
  if (!role) {
    std::cerr << role.error() << "\n";
    return 3;
  }
  if (std::holds_alternative<morva::shell::HandedOver>(*role)) return 0;
  if (const auto* failed = std::get_if<morva::shell::HandOverFailed>(&*role)) {
    std::cerr << failed->reason << "\n";
    return 3;
  }
  auto& listener = std::get<0>(*role);
  {
    std::ofstream(std::string(argv[3]) + ".tmp") << "primary\n";
    std::filesystem::rename(std::string(argv[3]) + ".tmp", argv[3]);
  }
  if (!listener->wait_for_activation(std::chrono::seconds(30))) return 4;
  for (const std::string& activation : listener->take_activations())
    std::ofstream(argv[3], std::ios::app) << "activated " << activation << "\n";
  return 0;
}
