/*
 * Supplies the activator for systems without packaged apps: one shared object without state, whose
 * activate ignores its arguments and reports failure at the CreateManager stage.
 */
#include "platform/app_activation.hpp"

namespace morva::platform {
namespace {

class NoPackagedApps final : public PackagedAppActivator {
 public:
  Expected<uint32_t, ActivationError> activate(std::string_view, std::string_view) override {
    return std::unexpected(
        ActivationError{ActivationError::Stage::CreateManager, "this system has no application activation manager"});
  }
};

}  // namespace

PackagedAppActivator& system_app_activator() {
  static NoPackagedApps activator;
  return activator;
}

}  // namespace morva::platform
