// The paths a drop of files on the web view hands the page: file URIs
// decoded by GLib, every other URI left out.
#include "shell/gtk/dropped_files.hpp"

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace morva::shell::gtk {
namespace {

// `what` describes the case and also becomes part of the test's name, so it must stay unique once
// other characters are replaced by underscores.
struct DropCase {
  const char* what;
  std::vector<const char*> uris;
  std::vector<std::string> paths;
};

class DroppedFiles : public ::testing::TestWithParam<DropCase> {};

TEST_P(DroppedFiles, KeepsLocalFilesOnly) {
  // A copy, because the parameter is const and the list still needs its end mark. The null pointer
  // added next ends the array, as in GLib's string lists; the case without URIs passes just that
  // null.
  std::vector<const char*> uris = GetParam().uris;
  uris.push_back(nullptr);
  EXPECT_EQ(dropped_file_paths(uris.data()), GetParam().paths);
}

INSTANTIATE_TEST_SUITE_P(
    Uris, DroppedFiles,
    ::testing::Values(DropCase{"plain", {"file:///home/me/a.morvaskin"}, {"/home/me/a.morvaskin"}},
                      DropCase{"escapes decoded",
                               {"file:///home/me/My%20Skins/%E7%9A%AE%E8%82%A4.morvaskin"},
                               {"/home/me/My Skins/皮肤.morvaskin"}},
                      DropCase{"the local host", {"file://localhost/tmp/b.morvaskin"}, {"/tmp/b.morvaskin"}},
                      DropCase{"other schemes dropped",
                               {"https://example.invalid/c.morvaskin", "file:///tmp/d.png", "data:text/plain,x"},
                               {"/tmp/d.png"}},
                      DropCase{"a remote host dropped", {"file://elsewhere/share/e.morvaskin"}, {}},
                      DropCase{"not a URI", {"/tmp/raw.morvaskin", "file://%"}, {}}, DropCase{"none", {}, {}}),
    [](const ::testing::TestParamInfo<DropCase>& info) {
      // GoogleTest takes only letters, digits and underscores in these names, so "other schemes
      // dropped" becomes other_schemes_dropped. The cast is needed because isalnum is undefined
      // for negative char values.
      std::string name = info.param.what;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// A null list is different from the empty list of the table above, which is a valid pointer to a
// null entry.
TEST(DroppedFilesList, NullIsNoDrop) { EXPECT_TRUE(dropped_file_paths(nullptr).empty()); }

}  // namespace
}  // namespace morva::shell::gtk
