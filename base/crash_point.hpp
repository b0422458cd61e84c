#pragma once
// Named places where a run that dies leaves state behind on disk: a journal
// half-written, a folder renamed and the next one not yet. Builds for
// testing (MORVA_CRASH_POINTS) let a test program install a hook that ends
// the process at one of them, so that a fresh process can prove its
// recovery; in every other build a crash point is nothing at all.
#include <string_view>

namespace morva {

#ifdef MORVA_CRASH_POINTS
inline constexpr bool kCrashPointsBuilt = true;

// Called with the point's name each time a run passes it; it may end the
// process. Installed once by the test program before any work starts.
using CrashHook = void (*)(std::string_view name);
void set_crash_hook(CrashHook hook);

void crash_point(std::string_view name);
#else
inline constexpr bool kCrashPointsBuilt = false;

inline void crash_point(std::string_view) {}
#endif

}  // namespace morva
