#pragma once
// How one load of a state file went; settings.json and provenance.json
// report in this same form.
#include <optional>
#include <string>
#include <string_view>

namespace morva {

enum class LoadStatus { Ok, Recovered, Corrupt };

inline std::string_view to_string(LoadStatus status) {
  switch (status) {
    case LoadStatus::Ok: return "ok";
    case LoadStatus::Recovered: return "recovered";
    case LoadStatus::Corrupt: return "corrupt";
  }
  return "ok";
}

struct SettingsLoadOutcome {
  LoadStatus status = LoadStatus::Ok;
  // User-facing notes, joined with "；" in the order they arose.
  std::optional<std::string> detail;
  // The `source` text exactly as found, when it named no known source.
  std::optional<std::string> unknown_source;
  bool backup_available = false;
};

// Appends a note to a detail: "a" then "a；b".
inline void append_detail(std::optional<std::string>& detail, std::string_view message) {
  if (!detail) {
    detail = std::string(message);
  } else {
    *detail += "\xEF\xBC\x9B";  // U+FF1B FULLWIDTH SEMICOLON
    *detail += message;
  }
}

}  // namespace morva
