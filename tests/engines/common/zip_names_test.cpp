#include "engines/common/zip_names.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace morva_engine {
namespace {

TEST(SafeEntryName, KeepsNamesInsideTheFolderAndRefusesTheRest) {
  struct Case {
    std::string name;
    std::optional<std::string> refused;  // generic form when ".." is refused; none when refused
    std::optional<std::string> popped;   // the same when ".." steps back
  };
  const std::optional<std::string> no;
  const Case cases[] = {
      {"a/b.txt", "a/b.txt", "a/b.txt"},
      {"a\\b.txt", "a/b.txt", "a/b.txt"},
      {"./a/./b", "a/b", "a/b"},
      {"a//b/", "a/b", "a/b"},
      // A leading root or drive is dropped.
      {"/abs.txt", "abs.txt", "abs.txt"},
      {"/abs/x.css", "abs/x.css", "abs/x.css"},
      {"\\lead.txt", "lead.txt", "lead.txt"},
      {"C:\\x\\y.txt", "x/y.txt", "x/y.txt"},
      {"C:x.txt", "x.txt", "x.txt"},
      {"\\\\server\\share\\f.txt", "f.txt", "f.txt"},
      {"\\\\?\\C:\\f.txt", "f.txt", "f.txt"},
      {"//?/UNC/server/share/f.txt", "f.txt", "f.txt"},
      {"\\\\.\\pipe\\f.txt", "pipe/f.txt", "pipe/f.txt"},
      // Climbing: refused, or popped while there is a component to pop.
      {"../outside.txt", no, no},
      {"..\\..\\outside.txt", no, no},
      {"a/../../x", no, no},
      {"a/../b", no, "b"},
      {"a\\b\\..\\..\\c", no, "c"},
      {"a/b/../c/", no, "a/c"},
      {"a/..", no, no},
      // Drives and streams after the start, and names Windows reads as a
      // parent, whichever way ".." is read.
      {"a/C:/x", no, no},
      {"/C:/x", no, no},
      {"ab:c", no, no},
      {"a/b.txt:stream", no, no},
      {"a/.. /x", no, no},
      {".. ", no, no},
      {"a/.../x", no, no},
      {"a/. ./x", no, no},
      {std::string("a\0b", 3), no, no},
      // Nothing left to name.
      {"", no, no},
      {"/", no, no},
      {"C:\\", no, no},
      {"./", no, no},
  };
  for (const auto& c : cases) {
    for (const auto& [parent, expected] :
         {std::pair{ParentStep::Refuse, c.refused}, std::pair{ParentStep::Pop, c.popped}}) {
      const auto safe = safe_entry_name(c.name, parent);
      const char* reading = parent == ParentStep::Pop ? " (popped)" : " (refused)";
      if (expected) {
        ASSERT_TRUE(safe) << c.name << reading;
        EXPECT_EQ(safe->generic_string(), *expected) << c.name << reading;
        EXPECT_TRUE(safe->is_relative()) << c.name << reading;
      } else {
        EXPECT_EQ(safe, std::nullopt) << c.name << reading << " gave " << safe->string();
      }
    }
  }
}

}  // namespace
}  // namespace morva_engine
