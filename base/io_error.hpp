#pragma once
// The operating system's input/output error: a kind and the display text,
// the system's message followed by its number ("No such file or directory
// (os error 2)").
#include <string>

namespace morva {

enum class IoKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidInput,
  InvalidData,
  WriteZero,
  Interrupted,
  Other
};

struct IoError {
  IoKind kind = IoKind::Other;
  std::string text;

  const std::string& message() const { return text; }
};

IoError io_error_from_errno(int err);
IoError io_error(IoKind kind, std::string text);
// The display text of an errno value: "{message} (os error {n})".
std::string os_error_text(int err);

}  // namespace morva
