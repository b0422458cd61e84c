#include "platform/system_info.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <string>

namespace morva::platform {

std::string native_machine() {
  utsname info{};
  if (uname(&info) != 0) return {};
  return info.machine;
}

bool x64_programs_run() {
  if (native_machine() == "x86_64") return true;
  // Elsewhere x64 programs run when the kernel hands them to a registered
  // x86-64 interpreter (binfmt_misc) that is switched on.
  std::ifstream entry("/proc/sys/fs/binfmt_misc/qemu-x86_64");
  std::string first;
  return entry && std::getline(entry, first) && first == "enabled";
}

}  // namespace morva::platform
