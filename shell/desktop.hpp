#pragma once
// What the shell offers of the desktop besides the window: start at sign-in,
// opening addresses and folders with the user's programs, the hand-over to
// an installer, and ending or restarting the process.
#include <filesystem>
#include <string>

#include "base/expected.hpp"

namespace morva::shell {

// The program's registration to start when the user signs in.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Expected<bool, std::string> is_enabled() = 0;
  virtual Expected<void, std::string> enable() = 0;
  virtual Expected<void, std::string> disable() = 0;
};

// Opens a web address in the default browser or a folder in the file
// manager, the text passed on unchanged.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Expected<void, std::string> open(const std::string& target) = 0;
};

// Starts a downloaded installer that replaces the running program.
class InstallerHandOver {
 public:
  virtual ~InstallerHandOver() = default;
  virtual Expected<void, std::string> start_installer(const std::filesystem::path& package) = 0;
};

// Ends the application: raises the exit request with this code, which the
// application's exit handler sees before the event loop stops.
class ProcessExit {
 public:
  virtual ~ProcessExit() = default;
  virtual void request_exit(int code) = 0;
  // Ends the application the same way, then starts the program anew in its
  // place with the arguments it was started with.
  virtual void request_restart() = 0;
};

}  // namespace morva::shell
