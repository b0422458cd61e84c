#include "engines/common/zip_names.hpp"

#include <string>
#include <vector>

#include "base/text.hpp"

namespace morva_engine {
namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool is_drive(std::string_view s) { return s.size() >= 2 && s[1] == ':' && morva::text::is_ascii_alpha(s[0]); }

// Drops one component (up to the next separator, and that separator).
std::string_view drop_component(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && !is_sep(s[i])) ++i;
  return s.substr(i < s.size() ? i + 1 : i);
}

// Removes what makes a Windows path absolute: a verbatim or device prefix
// (\\?\, \\.\, with UNC\server\share or a drive after it), a UNC
// \\server\share, a drive, and the root separators.
std::string_view strip_prefix(std::string_view s) {
  if (s.size() >= 4 && is_sep(s[0]) && is_sep(s[1]) && (s[2] == '?' || s[2] == '.') && is_sep(s[3])) {
    s.remove_prefix(4);
    if (s.size() >= 4 && morva::text::iequals_ascii(s.substr(0, 3), "UNC") && is_sep(s[3])) {
      s = drop_component(drop_component(s.substr(4)));
    } else if (is_drive(s)) {
      s.remove_prefix(2);
    }
  } else if (s.size() >= 2 && is_sep(s[0]) && is_sep(s[1])) {
    s = drop_component(drop_component(s.substr(2)));
  } else if (is_drive(s)) {
    s.remove_prefix(2);
  }
  while (!s.empty() && is_sep(s.front())) s.remove_prefix(1);
  return s;
}

// Windows drops trailing dots and spaces from names, so "..", "... " and
// ". ." all reach the parent folder there.
bool only_dots_and_spaces(std::string_view component) {
  return component.find_first_not_of(". ") == std::string_view::npos;
}

}  // namespace

std::optional<std::filesystem::path> safe_entry_name(std::string_view name, ParentStep parent) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string_view rest = strip_prefix(name);
  std::vector<std::string_view> parts;
  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && !is_sep(rest[end])) ++end;
    const std::string_view component = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (component.empty() || component == ".") continue;
    // A drive after the first component, or an alternate data stream.
    if (component.find(':') != std::string_view::npos) return std::nullopt;
    if (component == ".." && parent == ParentStep::Pop) {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    if (only_dots_and_spaces(component)) return std::nullopt;
    parts.push_back(component);
  }
  if (parts.empty()) return std::nullopt;
  std::filesystem::path out;
  for (const std::string_view part : parts) out /= std::string(part);
  return out;
}

}  // namespace morva_engine
