// The fuzz targets without the fuzzer: each target's body over its seed
// corpus (tests/fuzz/corpus/<name>/) and over every input a finding left
// behind (tests/fuzz/regressions/<name>/), so that the ordinary suite keeps
// each finding fixed. A body stops the process when a property fails.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fuzz/fuzz_registry.hpp"
#include "tests/support/built_paths.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path kFuzzDir = morva::testing::built::fuzz_dir;

std::vector<fs::path> inputs(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> target_names() {
  std::vector<std::string> names;
  for (const auto& [name, body] : morva::fuzz::targets()) names.push_back(name);
  return names;
}

class FuzzInputs : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzInputs, EveryKeptInputPasses) {
  const auto body = morva::fuzz::targets().at(GetParam());
  std::vector<fs::path> files = inputs(kFuzzDir / "corpus" / GetParam());
  ASSERT_FALSE(files.empty()) << "no seed corpus for " << GetParam();
  const std::vector<fs::path> regressions = inputs(kFuzzDir / "regressions" / GetParam());
  files.insert(files.end(), regressions.begin(), regressions.end());
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    body(bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, ::testing::ValuesIn(target_names()),
                         [](const auto& info) { return info.param; });

// Every folder of kept inputs belongs to a target of this suite.
TEST(FuzzInputs, EveryInputFolderHasItsTarget) {
  for (const char* kind : {"corpus", "regressions"}) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(kFuzzDir / kind, error))
      EXPECT_TRUE(morva::fuzz::targets().contains(entry.path().filename().string())) << entry.path();
  }
}

}  // namespace
