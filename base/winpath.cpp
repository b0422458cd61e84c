#include "base/winpath.hpp"

namespace morva::winpath {
namespace {

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool has_unc_or_device_prefix(std::string_view p) {
  if (p.size() < 3 || !is_separator(p[0]) || !is_separator(p[1])) return false;
  // "\\?\..." (verbatim) and "\\.\..." (device) take backslashes only.
  if ((p[2] == '?' || p[2] == '.') && p.size() >= 4 && p[0] == '\\' && p[1] == '\\' && p[3] == '\\')
    return true;
  // "\\server\share": a non-empty server name after the two separators.
  return !is_separator(p[2]);
}

bool is_absolute(std::string_view p) {
  if (p.size() >= 3 && is_drive_letter(p[0]) && p[1] == ':' && is_separator(p[2])) return true;
  return has_unc_or_device_prefix(p);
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
