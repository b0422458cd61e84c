#include "platform/user_env.hpp"

#include <cstdlib>

#include "base/json.hpp"
#include "platform/whole_file.hpp"

namespace morva::platform {
namespace {

// The store's object; a missing file is an empty one. A file that is no JSON
// object of texts counts as empty too: only this program writes it, and the
// writer keeps the replaced copy beside it.
json::Json read_store(const std::filesystem::path& file) {
  const auto text = read_whole_file(file);
  if (!text) return json::Json::object();
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) return json::Json::object();
  json::Json out = json::Json::object();
  for (const auto& [key, value] : parsed->items())
    if (value.is_string()) out[key] = value;
  return out;
}

}  // namespace

std::optional<std::string> process_environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

Expected<void, std::string> set_user_environment_variable(const UserEnvironmentStore& store, std::string_view name,
                                                          std::optional<std::string_view> value) {
  if (name.empty() || name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return std::unexpected("invalid environment variable name");
  if (value && value->find('\0') != std::string_view::npos)
    return std::unexpected("invalid environment variable value");
  if (!store.write_file) return std::unexpected("no writer for the user environment");

  json::Json variables = read_store(store.file);
  const std::string key(name);
  if (value)
    variables[key] = std::string(*value);
  else
    variables.erase(key);
  return store.write_file(store.file, json::pretty(variables));
}

std::optional<std::string> persistent_user_environment_variable(const UserEnvironmentStore& store,
                                                                std::string_view name) {
  const json::Json variables = read_store(store.file);
  const json::Json* value = json::find(variables, name);
  if (!value) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace morva::platform
