// The entry names of a package that may be written to disk.
#include <filesystem>
#include <optional>
#include <string>

#include "engines/common/zip_names.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

void check_inside(const std::optional<std::filesystem::path>& name) {
  if (!name) return;
  // An accepted name never leaves its folder.
  FUZZ_CHECK(!name->empty());
  FUZZ_CHECK(name->is_relative() && !name->has_root_name() && !name->has_root_directory());
  for (const auto& part : *name) {
    FUZZ_CHECK(part != "..");
    FUZZ_CHECK(part.native().find('\0') == std::string::npos);
    // Nothing Windows reads as a stream, a drive or the parent.
    FUZZ_CHECK(part.native().find(':') == std::string::npos);
    FUZZ_CHECK(part.native().find_first_not_of(". ") != std::string::npos);
  }
  const std::filesystem::path folder = "/target/folder";
  const std::filesystem::path placed = (folder / *name).lexically_normal();
  const auto relative = placed.lexically_relative(folder);
  FUZZ_CHECK(!relative.empty() && *relative.begin() != "..");
}

}  // namespace

// Both readings of "..": refused, and popped as theme packages read it.
MORVA_FUZZ_TARGET(zip_names) {
  check_inside(morva_engine::safe_entry_name(data));
  check_inside(morva_engine::safe_entry_name(data, morva_engine::ParentStep::Pop));
}
