#pragma once
// The test bridge's macOS mode (--macos, in a bridge of the macos preset):
// the back end is the macOS build and its macOS programs are the stand-ins
// (tests/support/macos_programs/), in a state folder of the session; the
// page is told it runs on a Mac. Its control requests:
//   {"cmd": "macBundle", "name": "Morva.app", "facts": {...}}  an app bundle in the
//                         home's Applications folder (replacing one of that name);
//                         answers {path}
//   {"cmd": "macPackage", "format": "dmg" | "zip", "facts": {...}}  a package of such
//                         a bundle in the home's Downloads folder; answers {path}
//   {"cmd": "macRuns"}    {runs: [{program, args, updaterSwitch}], processes: [...],
//                         updateChecks: the update checks answered so far}
// A facts's members, each optional: identifier, version, shortVersion, archs,
// team (null: ad-hoc), gatekeeper ("accepted", "rejected", "too-many-files"),
// minSystem, intact.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "src/main/services.hpp"
#include "tests/support/macos_programs/standin.hpp"

namespace morva::testing {

class MacosMode {
 public:
  // The stand-ins in "{root}/macos", for a session whose HOME is `home`.
  MacosMode(const std::filesystem::path& root, std::filesystem::path home);

  // The back end's services: nothing of the Windows engine reaches the
  // system, and the code host's release list is a loopback port nothing
  // listens on, so that no request leaves the machine. The update check
  // finds the detected copy up to date; the other macOS jobs are not part of
  // this build.
  ManagerServices services() const;

  // What the web view presents itself as on a Mac.
  static std::string_view user_agent();

  // The answer of one of this mode's requests; none for any other `cmd`.
  std::optional<Expected<json::Json, std::string>> handle(std::string_view cmd, const json::Json& request);

 private:
  MacPrograms programs_;
  std::filesystem::path home_;
  std::shared_ptr<std::atomic<uint64_t>> update_checks_;
};

}  // namespace morva::testing
