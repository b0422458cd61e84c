// The entry names of a package that may be written to disk.
#include <filesystem>

#include "engines/win/msix/package_extract.hpp"
#include "tests/fuzz/fuzz_target.hpp"

MORVA_FUZZ_TARGET(zip_names) {
  const auto name = morva_win_engine::safe_entry_name(data);
  if (!name) return;
  // An accepted name never leaves its folder.
  FUZZ_CHECK(!name->empty());
  FUZZ_CHECK(name->is_relative() && !name->has_root_name() && !name->has_root_directory());
  for (const auto& part : *name) {
    FUZZ_CHECK(part != "..");
    FUZZ_CHECK(part.native().find('\0') == std::string::npos);
  }
  const std::filesystem::path folder = "/target/folder";
  const std::filesystem::path placed = (folder / *name).lexically_normal();
  const auto relative = placed.lexically_relative(folder);
  FUZZ_CHECK(!relative.empty() && *relative.begin() != "..");
}
