# The Windows cross-build (preset "windows"): base, the Windows side of the
# platform layer, the runner with its Windows child layer, the PowerShell
# runner, and their tests, run under Wine by
# scripts/test-windows. Only what builds without a library Debian lacks for
# mingw-w64: JSON, fmt and spdlog header-only, Boost's headers; the rest of
# the tree needs OpenSSL, libzip, libsodium, ICU or WebKit and stays out.

# The host's header-only libraries, seen through links so that the host's
# own C library headers stay out of the search path.
set(MORVA_WIN_THIRD_PARTY "${PROJECT_BINARY_DIR}/third_party/include")
file(MAKE_DIRECTORY "${MORVA_WIN_THIRD_PARTY}")
foreach(lib nlohmann fmt spdlog boost)
  if(NOT EXISTS "${MORVA_WIN_THIRD_PARTY}/${lib}")
    file(CREATE_LINK "/usr/include/${lib}" "${MORVA_WIN_THIRD_PARTY}/${lib}" SYMBOLIC)
  endif()
endforeach()
include_directories(SYSTEM "${MORVA_WIN_THIRD_PARTY}")
add_compile_definitions(FMT_HEADER_ONLY SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL UNICODE _UNICODE WIN32_LEAN_AND_MEAN
  NOMINMAX _WIN32_WINNT=0x0A00)
# Unused functions are dropped, so that a library part that needs what this
# build lacks (the address parser) costs only the programs that call it.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)

find_package(Threads REQUIRED)

# base without the address parser (ICU) and the UUID generator (OpenSSL).
morva_sources(BASE_SOURCES base)
list(FILTER BASE_SOURCES EXCLUDE REGEX "/base/(url|uuid)\\.cpp$")
add_library(morva_base STATIC ${BASE_SOURCES})
morva_layer(morva_base ${MORVA_LAYER_base})
target_link_libraries(morva_base PUBLIC Threads::Threads)

morva_sources(PLATFORM_SOURCES platform platform/windows)
add_library(morva_platform STATIC ${PLATFORM_SOURCES})
morva_layer(morva_platform ${MORVA_LAYER_platform})
target_link_libraries(morva_platform PUBLIC morva_base ole32 uuid shell32 advapi32)

# The runner and its Windows child layer (not the zip reader: libzip).
set(ENGINES_COMMON_SOURCES engines/common/process.cpp engines/common/child_process_windows.cpp
  engines/common/curl.cpp)
add_library(morva_engines_common STATIC ${ENGINES_COMMON_SOURCES})
morva_layer(morva_engines_common ${MORVA_LAYER_engines_common})
target_link_libraries(morva_engines_common PUBLIC morva_platform morva_base)

# Of the Windows engine, the engine's error and the PowerShell runner; the
# rest needs libzip, pugixml or OpenSSL.
add_library(morva_win_engine STATIC engines/win/error.cpp engines/win/powershell/powershell.cpp)
morva_layer(morva_win_engine ${MORVA_LAYER_engines_win})
target_link_libraries(morva_win_engine PUBLIC morva_engines_common morva_platform morva_base)

if(MORVA_BUILD_TESTS)
  enable_testing()
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  add_subdirectory(tests/windows)
endif()

# The Windows half of the benchmark wine_runner_exit_latency (make bench).
add_executable(wine_runner_exit_latency bench/windows/runner_exit_latency.cpp)
target_include_directories(wine_runner_exit_latency PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(wine_runner_exit_latency PRIVATE morva_engines_common)
