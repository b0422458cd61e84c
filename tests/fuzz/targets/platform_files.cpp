// The small files that stand in for the user's environment and for the
// shell registrations (the uninstall entry and the Start Menu shortcut):
// the same bytes as each file, read, changed and read back.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "platform/shell_registrations.hpp"
#include "platform/user_env.hpp"
#include "tests/fuzz/fuzz_scratch.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace fs = std::filesystem;
namespace platform = morva::platform;

namespace {

morva::Expected<void, std::string> write_whole(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) return std::unexpected(std::string("write failed"));
  return {};
}

// The names the check looks at: the updater switch and the first texts the
// document itself holds.
std::vector<std::string> names_in(std::string_view data) {
  std::vector<std::string> names = {"MORVA_SPARKLE_ENABLED"};
  const auto document = morva::json::parse(data);
  if (document && document->is_object())
    for (const auto& [key, value] : document->items()) {
      if (names.size() == 6) break;
      if (!key.empty() && key.find('=') == std::string::npos && key.find('\0') == std::string::npos)
        names.push_back(key);
    }
  return names;
}

void user_environment(std::string_view data) {
  const platform::UserEnvironmentStore store{morva::fuzz::scratch_file("user-environment.json", data), write_whole};
  const std::vector<std::string> names = names_in(data);
  std::vector<std::optional<std::string>> before;
  for (const std::string& name : names) before.push_back(platform::persistent_user_environment_variable(store, name));

  // Setting one variable, and then removing it, changes that one alone.
  const std::string& changed = names.back();
  for (const std::optional<std::string_view> value :
       {std::optional<std::string_view>("false"), std::optional<std::string_view>()}) {
    FUZZ_CHECK(platform::set_user_environment_variable(store, changed, value).has_value());
    for (size_t i = 0; i < names.size(); ++i) {
      const auto now = platform::persistent_user_environment_variable(store, names[i]);
      if (names[i] == changed)
        FUZZ_CHECK(now == (value ? std::optional<std::string>(*value) : std::nullopt));
      else
        FUZZ_CHECK(now == before[i]);
    }
  }
}

void uninstall_entry(std::string_view data) {
  const platform::ShellRegistrationRoot root{morva::fuzz::scratch_folder("registrations")};
  fs::create_directories(root.folder / "Uninstall");
  (void)write_whole(root.folder / "Uninstall" / "Morva.json", data);
  const auto entry = platform::read_uninstall_entry(root, "Morva");
  if (!entry) return;
  // What was read is written back and read again unchanged.
  FUZZ_CHECK(platform::write_uninstall_entry(root, "Morva", *entry).has_value());
  FUZZ_CHECK(platform::read_uninstall_entry(root, "Morva") == entry);
}

void shortcut(std::string_view data) {
  const fs::path file = morva::fuzz::scratch_file("Morva.lnk", data);
  const auto read = platform::read_shortcut(file);
  if (!read) return;
  const fs::path copy = morva::fuzz::scratch_root() / "Morva copy.lnk";
  FUZZ_CHECK(platform::write_shortcut(copy, *read).has_value());
  FUZZ_CHECK(platform::read_shortcut(copy) == read);
}

}  // namespace

MORVA_FUZZ_TARGET(platform_files) {
  user_environment(data);
  uninstall_entry(data);
  shortcut(data);
}
