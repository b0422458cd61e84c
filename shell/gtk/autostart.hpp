#pragma once
// Start at sign-in as an XDG autostart entry:
// "$XDG_CONFIG_HOME/autostart/<identifier>.desktop", the configuration
// folder being "~/.config" when XDG_CONFIG_HOME is unset or not absolute.
#include <filesystem>
#include <string>
#include <vector>

#include "shell/desktop.hpp"

namespace morva::shell {

// The autostart folder of the current user.
std::filesystem::path xdg_autostart_folder();

// The Exec value that starts `program` with `args`, quoted and escaped as
// desktop entries require.
std::string desktop_exec_line(const std::filesystem::path& program, const std::vector<std::string>& args);

class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(std::string identifier, std::string name, std::filesystem::path program,
               std::vector<std::string> args = {});

  Expected<bool, std::string> is_enabled() override;
  Expected<void, std::string> enable() override;
  Expected<void, std::string> disable() override;

  std::filesystem::path entry_path() const;

 private:
  std::string identifier_;
  std::string name_;
  std::filesystem::path program_;
  std::vector<std::string> args_;
};

}  // namespace morva::shell
