/*
 * Keeps the process's one crash hook in an atomic and passes it each point's name, doing nothing
 * while none is installed.
 */
#include "base/crash_point.hpp"

#ifdef MORVA_CRASH_POINTS
#include <atomic>

namespace morva {
namespace {

std::atomic<CrashHook>& hook() {
  static std::atomic<CrashHook> installed{nullptr};
  return installed;
}

}  // namespace

void set_crash_hook(CrashHook installed) { hook().store(installed); }

void crash_point(std::string_view name) {
  if (const CrashHook installed = hook().load()) installed(name);
}

}  // namespace morva
#endif
