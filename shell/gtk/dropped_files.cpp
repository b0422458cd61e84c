#include "shell/gtk/dropped_files.hpp"

#include <glib.h>

namespace morva::shell::gtk {

std::vector<std::string> dropped_file_paths(const char* const* uris) {
  std::vector<std::string> paths;
  for (const char* const* uri = uris; uri && *uri; ++uri) {
    // g_filename_from_uri takes only file URIs and decodes their escapes;
    // a file of another host is no local path.
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(*uri, &host, nullptr);
    const bool local = path && (!host || g_ascii_strcasecmp(host, "localhost") == 0);
    if (local) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

}  // namespace morva::shell::gtk
