/*
 * Maps a program path to the one to run, and raises this process's soft limit on open files. On
 * macOS the path is kept; elsewhere its last component is looked for in a folder named by an
 * environment variable.
 */
#include "platform/macos_programs.hpp"

#include <sys/resource.h>

#include <algorithm>

#include "platform/user_env.hpp"

namespace morva::platform {

std::string macos_program(std::string_view program) {
#ifdef __APPLE__
  return std::string(program);
#else
  const auto folder = process_environment_variable(kMacosProgramsVariable);
  if (!folder || folder->empty()) return {};
  const size_t slash = program.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? program : program.substr(slash + 1);
  // "/usr/bin/tool" gives "tool", while a path ending in a slash has no name and yields an empty
  // result.
  if (name.empty()) return {};
  return *folder + "/" + std::string(name);
#endif
}

OpenFilesLimit raise_open_files_limit(uint64_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return OpenFilesLimit::NotRaised;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return OpenFilesLimit::AlreadySufficient;
  // The hard limit caps the request: soft 256, hard 4096 and wanted 10240 set 4096 and still
  // report Raised.
  const rlim_t target =
      limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(wanted) : std::min<rlim_t>(limit.rlim_max, wanted);
  if (target <= limit.rlim_cur) return OpenFilesLimit::NotRaised;
  limit.rlim_cur = target;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0 ? OpenFilesLimit::Raised : OpenFilesLimit::NotRaised;
}

}  // namespace morva::platform
