// Whole app archives through the check that runs before any unpacking.
#include <filesystem>

#include "engines/common/zip_reader.hpp"
#include "engines/mac/package/bundle_checks.hpp"
#include "engines/mac/package/zip_check.hpp"
#include "tests/fuzz/fuzz_scratch.hpp"
#include "tests/fuzz/fuzz_target.hpp"

MORVA_FUZZ_TARGET(mac_zip_check) {
  const std::filesystem::path archive = morva::fuzz::scratch_file("Morva.zip", data);
  const auto total = morva_mac_engine::check_zip_archive(archive);
  if (!total) return;
  FUZZ_CHECK(*total <= morva_mac_engine::kMaxUnpackedBytes);
  // An accepted archive names nothing outside its folder.
  auto opened = morva_engine::ZipArchive::open(archive.string());
  FUZZ_CHECK(opened.has_value());
  for (uint64_t i = 0; i < opened->entry_count(); ++i) {
    const auto name = opened->name(i);
    FUZZ_CHECK(name && morva_mac_engine::simplify_entry_name(*name));
  }
}
