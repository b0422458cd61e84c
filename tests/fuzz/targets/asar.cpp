// The app.asar header and the package.json read from it, and version texts.
#include <filesystem>
#include <fstream>

#include "base/json.hpp"
#include "engines/common/asar.hpp"
#include "engines/win/msix/app_version.hpp"
#include "tests/fuzz/fuzz_scratch.hpp"
#include "tests/fuzz/fuzz_target.hpp"

MORVA_FUZZ_TARGET(asar) {
  const auto start = morva_engine::find_asar_header(data);
  if (start) {
    // The header begins at a "{" from which one JSON value reads.
    FUZZ_CHECK(*start < data.size() && data[*start] == '{');
    FUZZ_CHECK(morva::json::parse_prefix(data.substr(*start)));
  }
  // The package.json's place is only ever found in a header that reads.
  if (morva_engine::asar_package_json_entry(data)) FUZZ_CHECK(start.has_value());
  const auto package = morva_win_engine::parse_package_json(data);
  (void)package;

  const auto parts = morva_win_engine::parse_version_parts(data);
  const uint64_t packed = morva_win_engine::pack_version(data);
  if (!parts) FUZZ_CHECK(packed == 0);

  // The whole input as an archive file.
  const std::filesystem::path file = morva::fuzz::scratch_file("app.asar", data);
  (void)morva_win_engine::read_asar_file(file);
}
