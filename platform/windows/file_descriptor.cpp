/*
 * Closes the held descriptor at most once: it is forgotten even when closing fails.
 */
#include "platform/file_descriptor.hpp"

#include <io.h>

namespace morva::platform {

bool UniqueFd::reset() {
  if (fd_ < 0) return true;
  const int rc = ::_close(fd_);
  fd_ = -1;
  return rc == 0;
}

}  // namespace morva::platform
