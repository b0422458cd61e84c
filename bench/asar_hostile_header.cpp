// Reading the version from an app.asar whose 16 MiB header was made to be
// expensive: every "{" opens one more object, so no value ever parses and
// each "{" starts a value that runs into the reader's nesting limit. Against
// a genuine header of the same size (a long file listing with package.json
// in it). The best of three reads each.
#include <algorithm>
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "bench/support/best_time.hpp"
#include "engines/win/msix/app_version.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"

namespace fs = std::filesystem;
using namespace morva_win_engine;

namespace {

constexpr size_t kHeaderBytes = 16 * 1024 * 1024 - 64;

std::string hostile_header() {
  std::string json;
  json.reserve(kHeaderBytes);
  while (json.size() + 5 <= kHeaderBytes) json += R"({"a":)";
  return json;
}

std::string genuine_header(const std::string& package) {
  std::string json = R"({"files":{"package.json":{"size":)" + std::to_string(package.size()) +
                     R"(,"offset":"0"},"node_modules":{"files":{)";
  for (size_t n = 0; json.size() < kHeaderBytes - 200; ++n) {
    if (n) json += ',';
    json += fmt::format(R"("module-{}.js":{{"size":{},"offset":"{}","integrity":{{"algorithm":"SHA256"}}}})", n,
                        n % 4096, package.size() + n);
  }
  json += "}}}}";
  return json;
}

}  // namespace

int main() {
  const morva::testing::ScratchDir dir;
  const std::string package = testing::package_json("tavren-morva-electron", "1.4.2");

  testing::Asar hostile;
  hostile.header_json = hostile_header();
  hostile.contents = package;
  testing::write_bytes(dir / "hostile.asar", hostile.bytes());

  testing::Asar genuine;
  genuine.header_json = genuine_header(package);
  genuine.contents = package;
  testing::write_bytes(dir / "genuine.asar", genuine.bytes());

  bool hostile_read = true, genuine_read = false;
  const double hostile_ms =
      morva::bench::best_ms(3, [&] { hostile_read = read_asar_file(dir / "hostile.asar").has_value(); });
  const double genuine_ms =
      morva::bench::best_ms(3, [&] { genuine_read = read_asar_file(dir / "genuine.asar").has_value(); });
  fmt::print("asar_hostile_header: ms={:.1f} genuine_ms={:.1f}\n", hostile_ms, genuine_ms);
  return !hostile_read && genuine_read ? 0 : 1;
}
