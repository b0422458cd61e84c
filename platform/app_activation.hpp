#pragma once
// Starting a packaged (MSIX) app by its application user model id, the way
// the system's application activation manager does: the app receives the
// argument text as its command line; no environment is passed.
//
// Windows: COM's ApplicationActivationManager on a single-threaded apartment
// held for the call. Other systems have no packaged apps: their activator
// refuses every activation.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace morva::platform {

struct ActivationError {
  // Where the activation failed.
  enum class Stage { InitializeCom, CreateManager, Activate };

  Stage stage = Stage::Activate;
  // InitializeCom: "HRESULT(0x...)"; otherwise the system's message for the
  // code followed by the code in hexadecimal in parentheses.
  std::string text;
};

class PackagedAppActivator {
 public:
  virtual ~PackagedAppActivator() = default;
  // Activates the app; the id of the process that received the activation.
  virtual Expected<uint32_t, ActivationError> activate(std::string_view aumid, std::string_view arguments) = 0;
};

// The system's activator.
PackagedAppActivator& system_app_activator();

}  // namespace morva::platform
