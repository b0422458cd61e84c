#include "platform/file_descriptor.hpp"

#include <io.h>

namespace morva::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    (void)reset();
    fd_ = other.release();
  }
  return *this;
}

bool UniqueFd::reset() {
  if (fd_ < 0) return true;
  const int rc = ::_close(fd_);
  fd_ = -1;
  return rc == 0;
}

}  // namespace morva::platform
