#include "base/winpath.hpp"

namespace morva::winpath {
namespace {

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool has_unc_or_device_prefix(std::string_view p) {
  if (p.size() < 3 || !is_separator(p[0]) || !is_separator(p[1])) return false;
  // "\\?\..." (verbatim) and "\\.\..." (device) take backslashes only.
  if ((p[2] == '?' || p[2] == '.') && p.size() >= 4 && p[0] == '\\' && p[1] == '\\' && p[3] == '\\') return true;
  // "\\server\share": a non-empty server name after the two separators.
  return !is_separator(p[2]);
}

bool is_absolute(std::string_view p) {
  if (p.size() >= 3 && is_drive_letter(p[0]) && p[1] == ':' && is_separator(p[2])) return true;
  return has_unc_or_device_prefix(p);
}

std::string trim_trailing_separators(std::string_view p) {
  // The part no trimming may reach: "\\?\" or "\\.\" and a drive after
  // it, a drive with its separator, or one leading separator.
  size_t keep = 0;
  size_t drive_at = 0;
  if (p.size() >= 4 && p[0] == '\\' && p[1] == '\\' && (p[2] == '?' || p[2] == '.') && p[3] == '\\') {
    keep = 4;
    drive_at = 4;
  }
  if (p.size() > drive_at + 2 && is_drive_letter(p[drive_at]) && p[drive_at + 1] == ':' &&
      is_separator(p[drive_at + 2])) {
    keep = drive_at + 3;
  } else if (keep == 0 && !p.empty() && is_separator(p[0])) {
    keep = 1;
  }
  size_t end = p.size();
  while (end > keep && is_separator(p[end - 1])) --end;
  return std::string(p.substr(0, end));
}

bool is_absolute_on_host(std::string_view p) {
  if (is_absolute(p)) return true;
#ifndef _WIN32
  return !p.empty() && p[0] == '/';
#else
  return false;
#endif
}

}  // namespace morva::winpath
