/*
 * Closes the owned descriptor and forgets it, so repeated calls are harmless.
 */
#include "platform/file_descriptor.hpp"

#include <unistd.h>

namespace morva::platform {

bool UniqueFd::reset() {
  if (fd_ < 0) return true;
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0;
}

}  // namespace morva::platform
