/*
 * Turns errno values into IoError records that pair a coarse kind with the system's message; an
 * errno without a case of its own keeps its text under IoKind::Other.
 */
#include "base/io_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace morva {

std::string os_error_text(int err) {
  char buf[256];
#ifdef _WIN32
  if (strerror_s(buf, sizeof buf, err) != 0) buf[0] = '\0';
  const char* msg = buf;
#else
  // The GNU strerror_r may return a static string and leave buf untouched, so the result is used,
  // not buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
#endif
  return fmt::format("{} (os error {})", msg, err);
}

IoError io_error_from_errno(int err) {
  IoKind kind = IoKind::Other;
  switch (err) {
    case ENOENT: kind = IoKind::NotFound; break;
    case EACCES:
    case EPERM: kind = IoKind::PermissionDenied; break;
    case EEXIST: kind = IoKind::AlreadyExists; break;
    case EINVAL: kind = IoKind::InvalidInput; break;
    case EINTR: kind = IoKind::Interrupted; break;
    default: break;
  }
  return IoError{kind, os_error_text(err)};
}

IoError io_error(IoKind kind, std::string text) { return IoError{kind, std::move(text)}; }

}  // namespace morva
