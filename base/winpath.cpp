/*
 * Takes path text apart by scanning characters, with no shared state and no disk access. One
 * splitter finds the prefix, the root separator and the names; counting, the root test, the parent
 * and normalizing all build on it, so they agree on where the prefix ends. The absolute tests and
 * the trimming look at the leading characters themselves. The folder key normalizes first and then
 * folds case.
 */
#include "base/winpath.hpp"

#include <vector>

#include "base/text.hpp"

namespace morva::winpath {
namespace {

bool is_drive_letter(char c) { return text::is_ascii_alpha(c); }

// The end of the name that starts at `from`: the next separator, or the end.
size_t name_end(std::string_view p, size_t from) {
  while (from < p.size() && !is_separator(p[from])) ++from;
  return from;
}

// The length of the prefix, 0 when there is none.
size_t prefix_length(std::string_view p) {
  const bool two_separators = p.size() >= 2 && is_separator(p[0]) && is_separator(p[1]);
  // Only backslashes make this form. "//?/C:/x" goes on to the share branch below, with "?" as the
  // server and "C:" as the share.
  if (two_separators && p.size() >= 4 && p[0] == '\\' && p[1] == '\\' && (p[2] == '?' || p[2] == '.') && p[3] == '\\') {
    const std::string_view rest = p.substr(4);
    if (p[2] == '?' && rest.size() >= 4 && rest.substr(0, 3) == "UNC" && is_separator(rest[3])) {
      // "\\?\UNC\server\share"
      const size_t server_end = name_end(p, 8);
      // Takes the share name too: "\\?\UNC\srv\share\x" has its server end at 11 and gives 17.
      // Without a share the prefix ends with the server.
      return server_end < p.size() ? name_end(p, server_end + 1) : server_end;
    }
    if (p[2] == '?' && rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == ':') return 6;
    return name_end(p, 4);
  }
  if (two_separators && p.size() >= 3 && !is_separator(p[2])) {
    // "\\server\share"
    const size_t server_end = name_end(p, 2);
    return server_end < p.size() ? name_end(p, server_end + 1) : server_end;
  }
  if (p.size() >= 2 && is_drive_letter(p[0]) && p[1] == ':') return 2;
  return 0;
}

struct Parts {
  size_t prefix = 0;
  bool root = false;
  size_t names = 0;
  // Where the last name starts; meaningful when `names` is not 0.
  size_t last_name = 0;
};

Parts split(std::string_view p) {
  Parts parts;
  parts.prefix = prefix_length(p);
  size_t at = parts.prefix;
  if (at < p.size() && is_separator(p[at])) {
    parts.root = true;
    ++at;
  }
  while (at < p.size()) {
    if (is_separator(p[at])) {
      ++at;
      continue;
    }
    const size_t end = name_end(p, at);
    // A "." leaves `last_name` on the real name before it: "C:\a\." has one name, starting at 3. A
    // ".." counts as a name here; only normalized resolves it.
    if (p.substr(at, end - at) != ".") {
      ++parts.names;
      parts.last_name = at;
    }
    at = end;
  }
  return parts;
}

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
  // With `drive_at` at 4 this finds the drive behind "\\?\", so "\\?\C:\" keeps all 7 characters.
  // The size test comes first because three characters are read from `drive_at` on.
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

size_t component_count(std::string_view p) {
  const Parts parts = split(p);
  return (parts.prefix ? 1 : 0) + (parts.root ? 1 : 0) + parts.names;
}

bool has_root(std::string_view p) { return split(p).root; }

std::optional<std::string> parent(std::string_view p) {
  const Parts parts = split(p);
  if (parts.names == 0) return std::nullopt;
  const size_t keep = parts.prefix + (parts.root ? 1 : 0);
  size_t end = parts.last_name;
  // Each removed "." can uncover more separators, so both steps repeat. For "C:\a\.\b", `end` goes
  // from 7 to 6, 5 and 4, leaving "C:\a". The dot must stand alone between separators or right
  // after `keep`, so a name such as "a." stays whole.
  while (true) {
    while (end > keep && is_separator(p[end - 1])) --end;
    // A "." before the last name names nothing either.
    const bool dot = end > keep && p[end - 1] == '.' && (end - 1 == keep || is_separator(p[end - 2]));
    if (!dot) break;
    --end;
  }
  return std::string(p.substr(0, end));
}

std::string comparable_text(std::string_view p) {
  std::string out(p);
  for (char& c : out) {
    if (c == '/') c = '\\';
    c = text::to_ascii_lower(c);
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

std::string normalized(std::string_view p) {
  const Parts parts = split(p);
  std::string prefix(p.substr(0, parts.prefix));
  for (char& c : prefix)
    if (c == '/') c = '\\';
  if (prefix.starts_with("\\\\?\\")) {
    // `rest` looks into `prefix`, so the branches below build a new string from it before
    // assigning. The slashes are already turned, so "//?/C:/x" loses its verbatim prefix as well.
    const std::string_view rest = std::string_view(prefix).substr(4);
    if (rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == ':')
      prefix = std::string(rest);
    else if (rest.size() >= 4 && rest.substr(0, 3) == "UNC" && rest[3] == '\\')
      prefix = "\\\\" + std::string(rest.substr(4));
  }

  std::vector<std::string_view> names;
  size_t at = parts.prefix + (parts.root ? 1 : 0);
  while (at < p.size()) {
    if (is_separator(p[at])) {
      ++at;
      continue;
    }
    const size_t end = name_end(p, at);
    const std::string_view name = p.substr(at, end - at);
    if (name == "..") {
      // A ".." is kept only when there is no root and no earlier name to take away: "a\..\..\b"
      // gives "..\b", while "C:\a\..\..\b" gives "C:\b". A kept ".." is never popped by the next
      // one, so "..\.." stays two steps up.
      if (!names.empty() && names.back() != "..")
        names.pop_back();
      else if (!parts.root)
        names.push_back(name);
    } else if (name != ".") {
      names.push_back(name);
    }
    at = end;
  }

  std::string out = prefix;
  if (parts.root) out += '\\';
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += '\\';
    out += names[i];
  }
  return out;
}

bool is_absolute_on_host(std::string_view p) {
  if (is_absolute(p)) return true;
#ifndef _WIN32
  return !p.empty() && p[0] == '/';
#else
  return false;
#endif
}

// The order matters: normalized matches "UNC" in capitals, which lower-casing first would hide.
// "\\?\C:\Apps\x\.." gives "c:\apps".
std::string folder_key(std::string_view p) { return comparable_text(normalized(p)); }

}  // namespace morva::winpath
