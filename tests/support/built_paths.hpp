#pragma once
// Where this build put the programs and folders that the suites start or
// read. CMake writes their values into one small source file per target in
// the build folder (morva_built_paths, tests/CMakeLists.txt), so that no
// other object of the suites depends on the folder the tree was checked out
// to, and a compiler cache serves a clone in another folder.
namespace morva::testing::built {

// Linked into every suite through the support library.
extern const char powershell_standin[];
extern const char curl_standin[];
extern const char app_standin[];
extern const char install_crash_driver[];
extern const char install_crash_traces[];
extern const char native_tx_crash_driver[];
// The golden files the back end and the interface share.
extern const char golden_dir[];

// Each defined only for the suites that start it.
extern const char oplock_holder[];
// The macOS program stand-ins (tests/support/macos_programs/), in the macOS
// build.
extern const char macos_programs[];
extern const char theme_tx_holder[];
extern const char invoke[];
extern const char asset_fixture[];
extern const char single_instance_peer[];
extern const char manager_exe[];
extern const char screenshot_dir[];
extern const char probe_page_app[];
extern const char silent_page_app[];
extern const char restart_page_app[];
extern const char snapshot_app[];
extern const char boot_failure_app[];
extern const char render_failure_app[];
extern const char demo[];
extern const char fuzz_dir[];
extern const char theme_site[];
// The app stand-in's DevTools side, for the stand-in itself.
extern const char app_standin_devtools[];

}  // namespace morva::testing::built
