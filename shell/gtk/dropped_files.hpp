#pragma once
// What a drop of files on the web view hands the page: the dropped URIs as
// local paths. WebKit gives the page no paths of its own.
#include <string>
#include <vector>

namespace morva::shell::gtk {

// The local paths of a drop's URI list (null-terminated, or null): GLib
// decodes each "file://" URI; any other URI, and one it cannot decode, is
// left out.
std::vector<std::string> dropped_file_paths(const char* const* uris);

}  // namespace morva::shell::gtk
