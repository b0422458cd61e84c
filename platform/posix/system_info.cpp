#include "platform/system_info.hpp"

#include <sys/utsname.h>

namespace morva::platform {

std::string native_machine() {
  utsname info{};
  if (uname(&info) != 0) return {};
  return info.machine;
}

}  // namespace morva::platform
