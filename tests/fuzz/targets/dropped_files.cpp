// The files of a drop on the web view: each line of the input is one URI of
// the drop's list, read into local paths as the window hands them the page.
#include <glib.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "shell/gtk/dropped_files.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

using morva::shell::gtk::dropped_file_paths;

std::vector<std::string> paths_of(const std::vector<std::string>& uris) {
  std::vector<const char*> list;
  for (const std::string& uri : uris) list.push_back(uri.c_str());
  list.push_back(nullptr);
  return dropped_file_paths(list.data());
}

}  // namespace

MORVA_FUZZ_TARGET(dropped_files) {
  std::vector<std::string> uris;
  for (const auto line : morva::text::split(data, '\n')) uris.emplace_back(line);
  const std::vector<std::string> paths = paths_of(uris);

  // Each URI gives at most one path, whatever its neighbours are.
  std::vector<std::string> one_by_one;
  for (const std::string& uri : uris) {
    const std::vector<std::string> own = paths_of({uri});
    FUZZ_CHECK(own.size() <= 1);
    one_by_one.insert(one_by_one.end(), own.begin(), own.end());
  }
  FUZZ_CHECK(paths == one_by_one);

  for (const std::string& path : paths) {
    // A local, absolute path, and the file URI of that path reads back as it.
    FUZZ_CHECK(path.starts_with('/'));
    FUZZ_CHECK(path.find('\0') == std::string::npos);
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    FUZZ_CHECK(uri != nullptr);
    FUZZ_CHECK(paths_of({uri}) == std::vector<std::string>{path});
    g_free(uri);
  }
  // A URI of another host is no local file.
  for (const std::string& uri : uris) {
    if (uri.find('\0') != std::string::npos) continue;
    FUZZ_CHECK(paths_of({"file://elsewhere.example" + (uri.starts_with('/') ? uri : "/" + uri)}).empty());
  }
}
