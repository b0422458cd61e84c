/*
 * Builds a new portable host on each call, setting the shell folder only when a data folder is
 * known.
 */
#include "src/app/win/portable_host.hpp"

#include "src/app/store/paths.hpp"

namespace morva {

morva_win_engine::PortableHost manager_portable_host() {
  morva_win_engine::PortableHost host;
  if (const auto data_dir = paths::app_data_dir()) host.shell.folder = *data_dir / kShellRegistrationsDirName;
  return host;
}

}  // namespace morva
