#include "engines/win/msix/installed.hpp"

namespace morva_win_engine {

namespace json = morva::json;

json::Json InstalledWindowsMorva::to_json() const { return json::to_json(*this); }

Expected<InstalledWindowsMorva, std::string> InstalledWindowsMorva::from_json(const json::Json& value) {
  return json::from_json<InstalledWindowsMorva>(value);
}

}  // namespace morva_win_engine
