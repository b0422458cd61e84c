// The install journal's cost and its recovery.
//
// install_tx_overhead: a journalled portable install of a 50 MiB app (the
// journal observer, its four writes and the finishing) against the bare
// engine install of the same package in the same run; medians of five
// updates each. install_recovery: one start-up recovery of 20 journals cut
// off after the old copy was moved aside. install_tx_soak: 500 journalled
// installs in a row, and what they leave behind.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "engines/win/portable/portable.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/win/install_recovery.hpp"
#include "src/app/win/install_tx.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"

namespace fs = std::filesystem;
using namespace morva_win_engine;
using Steady = std::chrono::steady_clock;

namespace {

constexpr size_t kMiB = 1024 * 1024;

double ms_since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One update: bare, or with the journal the manager keeps around it.
double install_ms(const fs::path& package, const fs::path& root, const PortableHost& host, bool journalled) {
  const auto start = Steady::now();
  if (!journalled) {
    if (!install_portable(package, root, CloseRunning::No, Relaunch::No, nullptr, host)) return -1;
    return ms_since(start);
  }
  morva::PortableTxContext context;
  const PortableInstallObserver observer = [&](PortableInstallEvent event) {
    return morva::portable_install_tx_observer(context, event);
  };
  if (!install_portable(package, root, CloseRunning::No, Relaunch::No, observer, host)) return -1;
  if (!morva::finalize_install_transaction(std::move(context.slot)).empty()) return -1;
  return ms_since(start);
}

// The entries of a folder whose names satisfy `wanted`.
template <class Wanted>
size_t entries(const fs::path& folder, Wanted wanted) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (wanted(it->path().filename().string())) ++n;
  return n;
}

}  // namespace

int main() {
  // Only the figures go to standard output.
  morva::log::logger().set_level(spdlog::level::warn);
  morva::testing::IsolatedHome home;
  PortableHost host;
  host.shell.folder = home.data_dir() / "shell";

  // A stored 50 MiB blob beside the app.
  std::string blob(50 * kMiB, '\0');
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>((i * 2654435761u) >> 13);
  testing::PackageFixture fixture;
  fixture.extra.emplace_back("resources/blob.bin", std::move(blob), std::nullopt, true);
  const fs::path package = home.root() / "app.msix";
  testing::write_msix(package, fixture);

  const fs::path root = home.root() / "Apps" / "Morva";
  std::vector<double> bare, journalled;
  if (install_ms(package, root, host, false) < 0) {
    std::printf("install_tx_overhead: failed\n");
    return 1;
  }
  for (int i = 0; i < 5; ++i) {
    bare.push_back(install_ms(package, root, host, false));
    journalled.push_back(install_ms(package, root, host, true));
  }
  const double b = median(bare), j = median(journalled);
  std::printf("install_tx_overhead: ratio=%.3f bare_ms=%.1f journalled_ms=%.1f\n", j / b, b, j);

  // 20 journals cut off after the old copy moved aside, each at a managed
  // copy of its own: each recovery moves a payload in and removes a backup.
  const fs::path apps = home.root() / "Recover";
  morva::ProvenanceStore records;
  for (int i = 0; i < 20; ++i) {
    const fs::path parent = apps / fmt::format("{}", i);
    const fs::path install = parent / "Morva";
    morva::new_managed_record(records, install.string(), 1, morva::record_source::kManagerInstalledPortable);
    auto t = morva::begin_install_transaction(morva::InstallKind::WindowsPortable, install, fs::path(), fs::path(),
                                              true, std::nullopt);
    if (!t) return 1;
    const fs::path backup = parent / ("Morva.rollback-" + t->id);
    const fs::path payload = parent / ".morva-app-manager-staging" / ("portable-" + t->id) / "payload";
    t->backup_path = backup.string();
    t->new_path = payload.string();
    testing::write_portable_install(backup);
    testing::write_portable_install(payload);
    if (!morva::set_install_step(*t, morva::InstallStep::OldMoved)) return 1;
  }
  if (!morva::save_provenance(records)) return 1;
  const auto start = Steady::now();
  const auto summary = morva::recover_install_transactions(std::nullopt);
  std::printf("install_recovery: journals=%llu ms=%.1f continued=%llu\n",
              static_cast<unsigned long long>(summary.scanned), ms_since(start),
              static_cast<unsigned long long>(summary.continued));

  // 500 small journalled installs in a row.
  const fs::path small = home.root() / "small.msix";
  testing::write_msix(small);
  const fs::path soak_root = home.root() / "Soak" / "Morva";
  size_t failed = 0;
  for (int i = 0; i < 500; ++i)
    if (install_ms(small, soak_root, host, true) < 0) ++failed;
  const auto any = [](const std::string&) { return true; };
  std::printf(
      "install_tx_soak: installs=500 failed=%zu journals_left=%zu staging_left=%zu backups_left=%zu\n", failed,
      entries(home.data_dir() / "install-transactions",
              [](const std::string& name) { return name.ends_with(".json"); }),
      entries(soak_root.parent_path() / ".morva-app-manager-staging", any),
      entries(soak_root.parent_path(), [](const std::string& name) { return name.starts_with("Morva.rollback"); }));
  return 0;
}
