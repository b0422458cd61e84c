/*
 * Starts a packaged app through the shell's activation manager, a COM object served from another
 * process. Each call enters a COM apartment, creates the manager, activates and releases it again;
 * an error names the stage that failed. The activator holds no data between calls, so one static
 * instance is shared.
 */
#include "platform/app_activation.hpp"

#include "platform/windows/win32.hpp"

#include <shobjidl.h>

#include <fmt/format.h>

namespace morva::platform {
namespace {

// The cast to unsigned keeps the hex form plain: E_ACCESSDENIED, a negative HRESULT, ends as
// "(0x80070005)".
std::string failure_text(HRESULT hr) {
  return fmt::format("{} (0x{:08X})", win32::system_message(static_cast<DWORD>(hr)), static_cast<uint32_t>(hr));
}

class ActivationManager final : public PackagedAppActivator {
 public:
  Expected<uint32_t, ActivationError> activate(std::string_view aumid, std::string_view arguments) override {
    win32::ComApartment com;
    if (!com.ok())
      return std::unexpected(ActivationError{ActivationError::Stage::InitializeCom, win32::hresult_text(com.result())});
    IApplicationActivationManager* manager = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ApplicationActivationManager, nullptr, CLSCTX_LOCAL_SERVER,
                                  IID_IApplicationActivationManager, reinterpret_cast<void**>(&manager));
    if (FAILED(hr)) return std::unexpected(ActivationError{ActivationError::Stage::CreateManager, failure_text(hr)});
    DWORD pid = 0;
    hr = manager->ActivateApplication(win32::widen(aumid).c_str(), win32::widen(arguments).c_str(), AO_NONE, &pid);
    // Released before the result is looked at, so that both outcomes give the reference back while
    // `com` is still alive.
    manager->Release();
    if (FAILED(hr)) return std::unexpected(ActivationError{ActivationError::Stage::Activate, failure_text(hr)});
    return static_cast<uint32_t>(pid);
  }
};

}  // namespace

PackagedAppActivator& system_app_activator() {
  static ActivationManager activator;
  return activator;
}

}  // namespace morva::platform
