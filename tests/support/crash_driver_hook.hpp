#pragma once
// Test support for the crash drivers (tests/support/*_crash_driver/): the
// crash hook the environment asks for. MORVA_CRASH_TRACE names a file that
// gets one line per crash point passed; MORVA_CRASH_AT "name#n" ends the
// process with kCrashedStatus at the n-th pass of that point (the first
// without "#n"), its log flushed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/crash_point.hpp"
#include "base/log.hpp"

namespace morva::testing {

inline constexpr int kCrashedStatus = 86;

namespace crash_driver {

struct Armed {
  std::string name;
  long at = 0;
  long hits = 0;
  std::string trace_file;
};

inline Armed& armed() {
  static Armed state;
  return state;
}

inline void on_crash_point(std::string_view name) {
  Armed& a = armed();
  if (!a.trace_file.empty()) {
    const std::string line = std::string(name) + "\n";
    const int fd = open(a.trace_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!write(fd, line.data(), line.size());
      close(fd);
    }
  }
  if (name == a.name && ++a.hits == a.at) {
    log::logger().flush();
    _exit(kCrashedStatus);
  }
}

}  // namespace crash_driver

// Installs the hook the environment asks for (nothing in a build without
// crash points).
inline void arm_crash_points_from_env() {
  crash_driver::Armed& a = crash_driver::armed();
  if (const char* at = std::getenv("MORVA_CRASH_AT")) {
    const std::string spec(at);
    const size_t hash = spec.rfind('#');
    a.name = spec.substr(0, hash);
    a.at = hash == std::string::npos ? 1 : std::strtol(spec.c_str() + hash + 1, nullptr, 10);
  }
  if (const char* trace = std::getenv("MORVA_CRASH_TRACE")) a.trace_file = trace;
#ifdef MORVA_CRASH_POINTS
  set_crash_hook(&crash_driver::on_crash_point);
#endif
}

// No crash point stops the process or is traced from here on.
inline void disarm_crash_points() {
#ifdef MORVA_CRASH_POINTS
  set_crash_hook(nullptr);
#endif
}

}  // namespace morva::testing
