#pragma once
// A stand-in for the system's activation of packaged apps: records every
// activation and answers as the test configured.
#include <optional>
#include <string>
#include <vector>

#include "platform/app_activation.hpp"

namespace morva::testing {

class FakeAppActivator final : public platform::PackagedAppActivator {
 public:
  struct Call {
    std::string aumid;
    std::string arguments;

    bool operator==(const Call&) const = default;
  };

  Expected<uint32_t, platform::ActivationError> activate(std::string_view aumid, std::string_view arguments) override {
    calls.push_back({std::string(aumid), std::string(arguments)});
    if (failure) return std::unexpected(*failure);
    return pid;
  }

  std::vector<Call> calls;
  std::optional<platform::ActivationError> failure;
  uint32_t pid = 4242;
};

}  // namespace morva::testing
