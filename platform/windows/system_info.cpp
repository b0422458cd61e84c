#include "platform/system_info.hpp"

#include "platform/windows/win32.hpp"

namespace morva::platform {
namespace {

std::string machine_name(USHORT machine) {
  switch (machine) {
    case IMAGE_FILE_MACHINE_AMD64: return "x86_64";
    case IMAGE_FILE_MACHINE_ARM64: return "aarch64";
    case IMAGE_FILE_MACHINE_I386: return "i686";
    case IMAGE_FILE_MACHINE_ARMNT: return "armv7l";
    default: return {};
  }
}

}  // namespace

std::string native_machine() {
  // IsWow64Process2 tells the host's own processor even to an emulated
  // process; systems before it know only the native system information.
  using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    if (auto fn =
            reinterpret_cast<IsWow64Process2Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process2")))) {
      USHORT process = 0, native = 0;
      if (fn(GetCurrentProcess(), &process, &native)) return machine_name(native);
    }
  }
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: return "x86_64";
    case PROCESSOR_ARCHITECTURE_ARM64: return "aarch64";
    case PROCESSOR_ARCHITECTURE_INTEL: return "i686";
    default: return {};
  }
}

bool x64_programs_run() {
  if (native_machine() == "x86_64") return true;
  // Windows 10 1709 and later answer whether the emulation of a guest
  // machine is there; earlier systems emulate no x64 at all.
  using GuestSupportedFn = HRESULT(WINAPI*)(USHORT, BOOL*);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return false;
  auto fn = reinterpret_cast<GuestSupportedFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64GuestMachineSupported")));
  BOOL supported = FALSE;
  return fn && SUCCEEDED(fn(IMAGE_FILE_MACHINE_AMD64, &supported)) && supported;
}

}  // namespace morva::platform
