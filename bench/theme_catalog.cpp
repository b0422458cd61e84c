// The online skin catalog against two loopback mirrors and the real curl,
// each figure against its baseline in the same run, the best of several
// rounds taken in turns:
//   catalog_fetch: ms=X curl_ms=Y ratio=R
//     the catalog of 300 skins read, filtered and sorted, against a bare
//     curl of the same index;
//   catalog_fallback: ms=X direct_ms=Y ratio=R
//     the same with the first mirror refusing connections, against the
//     second mirror asked alone;
//   online_install: mib=50 ms=X bare_ms=Y ratio=R
//     an install of a package of 50 MiB of files (index, download, digest,
//     import into a fresh store), against `curl -o` and `unzip -q` of it;
//   preview_cached: us=X read_us=Y ratio=R children=0
//     a preview of 200 KiB answered from the cache, against reading and
//     base64-encoding the cached file; children counts the programs the
//     cached answers started.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "bench/support/best_time.hpp"
#include "bench/support/mixed_content.hpp"
#include "bench/support/theme_package.hpp"
#include "engines/common/process.hpp"
#include "engines/common/sha256.hpp"
#include "engines/theme/catalog/fetch.hpp"
#include "platform/whole_file.hpp"
#include "src/app/theme/theme_store.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/skin_mirrors.hpp"
#include "tests/support/theme_packages.hpp"

namespace fs = std::filesystem;
using morva::testing::LoopbackResource;

namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kFiles = 200;
constexpr size_t kContentBytes = 50 * kMiB;

std::string index_document(const std::string& package_digest) {
  std::vector<morva::json::Json> skins;
  for (int i = 0; i < 300; ++i)
    skins.push_back(morva::testing::catalog_entry(
        fmt::format("skin-{:03}", (i * 7919) % 300), std::string(64, 'a'), fmt::format("skins/{}.morvaskin", i),
        {{"description", "A skin of the bench, with a description of some length."},
         {"author", "Bench"},
         {"tags", {"dark", "blue"}},
         {"bytes", 20480}}));
  skins.push_back(morva::testing::catalog_entry("bench-theme", package_digest, "pack.morvaskin"));
  return morva::testing::catalog_document(skins);
}

bool run(std::string program, std::vector<std::string> args) {
  const morva_engine::Command command{std::move(program), std::move(args), 0, {}, {}, {}};
  const auto result = morva_engine::run_with_watchdog(command, {std::nullopt, std::chrono::minutes(5)});
  return result && result->status == 0;
}

struct Pair {
  double ours = 1e18, baseline = 1e18;
  bool ok = true;
};

// Both sides `rounds` times in turns, the best of each.
template <class Ours, class Baseline>
Pair in_turns(int rounds, Ours&& ours, Baseline&& baseline) {
  Pair pair;
  for (int round = 0; round < rounds; ++round) {
    const auto side = [&](auto& work, double& best) {
      best = std::min(best, morva::bench::best_ms(1, [&] { pair.ok = work() && pair.ok; }));
    };
    if (round % 2) {
      side(ours, pair.ours);
      side(baseline, pair.baseline);
    } else {
      side(baseline, pair.baseline);
      side(ours, pair.ours);
    }
  }
  return pair;
}

}  // namespace

int main() {
  morva::log::set_target_min_level("morva_app_manager_lib", morva::log::Level::Error);
  morva::log::set_target_min_level("morva_theme_engine", morva::log::Level::Error);
  morva::testing::IsolatedHome home;
  morva::testing::SkinMirrorServers mirrors(home.root() / "mirrors");
  const fs::path package = home.root() / "bench.morvaskin";
  if (!morva::bench::write_theme_package(package, kFiles, kContentBytes)) {
    std::puts("theme_catalog: failed to write the package");
    return 1;
  }
  const std::string package_bytes = morva::testing::read_file(package);
  mirrors.serve_both("index.json", LoopbackResource::bytes(index_document(morva_engine::sha256_hex(package_bytes))));
  mirrors.serve_both("pack.morvaskin", LoopbackResource::from_file(package));
  std::string image = morva::testing::webp_image();
  image += morva::bench::mixed_content(0, 200 * 1024 - image.size(), "");
  mirrors.serve_both("preview.webp", LoopbackResource::bytes(image));

  const morva::ThemeStoreService store(morva::system_theme_folders(), {}, mirrors.mirrors());
  const std::string index_url = mirrors.base(0) + "/index.json";
  const std::string curl = morva_engine::curl_exe_path();

  const Pair fetch = in_turns(
      15, [&] { return store.fetch_skin_catalog().has_value(); },
      [&] {
        return run(curl, {"-sSfL", "--proto", "=https", index_url});
      });
  fmt::print("catalog_fetch: ms={:.2f} curl_ms={:.2f} ratio={:.3f}{}\n", fetch.ours, fetch.baseline,
             fetch.ours / fetch.baseline, fetch.ok ? "" : " failed=1");

  const morva_theme_engine::SkinMirrors refusing{{morva::testing::refusing_base(), mirrors.base(1)}};
  const morva_theme_engine::SkinMirrors second_alone{{mirrors.base(1), morva::testing::refusing_base()}};
  const morva::ThemeStoreService falling_back(morva::system_theme_folders(), {}, refusing);
  const morva::ThemeStoreService direct(morva::system_theme_folders(), {}, second_alone);
  const Pair fallback = in_turns(
      15, [&] { return falling_back.fetch_skin_catalog().has_value(); },
      [&] { return direct.fetch_skin_catalog().has_value(); });
  fmt::print("catalog_fallback: ms={:.2f} direct_ms={:.2f} ratio={:.3f}{}\n", fallback.ours, fallback.baseline,
             fallback.ours / fallback.baseline, fallback.ok ? "" : " failed=1");

  morva::ThemeStoreService installer(morva::system_theme_folders(), {}, mirrors.mirrors());
  const fs::path themes = home.data_dir() / "local-data" / "themes";
  const fs::path bare = home.root() / "bare";
  const Pair install = in_turns(
      4,
      [&] {
        fs::remove_all(themes);
        return installer.install_online_skin("bench-theme").has_value();
      },
      [&] {
        fs::remove_all(bare);
        fs::create_directories(bare);
        return run(curl, {"-sSfL", "--proto", "=https", "-o", (bare / "p.morvaskin").string(),
                          mirrors.base(0) + "/pack.morvaskin"}) &&
               run("unzip", {"-q", (bare / "p.morvaskin").string(), "-d", (bare / "out").string()});
      });
  fmt::print("online_install: mib={} ms={:.1f} bare_ms={:.1f} ratio={:.3f}{}\n", kContentBytes / kMiB, install.ours,
             install.baseline, install.ours / install.baseline, install.ok ? "" : " failed=1");

  // The first call fills the cache; the timed ones are answered from it.
  bool preview_ok = store.fetch_skin_preview("preview.webp", "1.0").has_value();
  const auto cached = store.catalog_preview_path("preview.webp", "1.0");
  const uint64_t children = morva_engine::children_started();
  constexpr int kCalls = 200;
  const Pair preview = in_turns(
      9,
      [&] {
        for (int i = 0; i < kCalls; ++i)
          preview_ok = store.fetch_skin_preview("preview.webp", "1.0").has_value() && preview_ok;
        return preview_ok;
      },
      [&] {
        bool ok = true;
        for (int i = 0; i < kCalls; ++i) {
          const auto bytes = morva::platform::read_whole_file(*cached, morva_theme_engine::kPreviewTransfer.max_bytes);
          ok = bytes && !morva::text::base64_encode(*bytes).empty() && ok;
        }
        return ok;
      });
  fmt::print("preview_cached: us={:.1f} read_us={:.1f} ratio={:.3f} children={}{}\n", preview.ours * 1000 / kCalls,
             preview.baseline * 1000 / kCalls, preview.ours / preview.baseline,
             morva_engine::children_started() - children, preview.ok && preview_ok ? "" : " failed=1");
  return 0;
}
