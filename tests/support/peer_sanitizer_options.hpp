#pragma once
// Included once by each stand-in program (PowerShell, curl, the managed app)
// that the suites start as a peer, many times a test. In the sanitizer build
// a peer's leak scan at exit costs more than the rest of its run, and it
// checks the stand-in, which is no code under test: the peers skip it. The
// code under test keeps every check.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
