/*
 * Reads the record from JSON by handing the struct to the shared reader template.
 */
#include "engines/win/msix/installed.hpp"

namespace morva_win_engine {

namespace json = morva::json;

Expected<InstalledWindowsMorva, std::string> InstalledWindowsMorva::from_json(const json::Json& value) {
  return json::from_json<InstalledWindowsMorva>(value);
}

}  // namespace morva_win_engine
