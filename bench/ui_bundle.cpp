// Size of the web interface as the program carries it: the Brotli-compressed
// scripts and stylesheets of the embedded asset table (the embed step's own
// compression), against a budget of 250 KB, and the largest of them.
//
//   bench_ui_bundle
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "shell/gtk/asset_table.hpp"

namespace {

constexpr double kBudgetKb = 250;

bool is_code(std::string_view path) { return path.ends_with(".js") || path.ends_with(".css"); }

}  // namespace

int main() {
  std::size_t total = 0;
  std::size_t largest = 0;
  for (const morva::shell::EmbeddedAsset& asset : morva::shell::embedded_interface_assets().assets) {
    if (!is_code(asset.path)) continue;
    total += asset.data.size();
    largest = std::max(largest, asset.data.size());
  }
  const double total_kb = double(total) / 1024;
  fmt::print("ui_bundle: js_css_br_kb={:.1f} budget_kb={:.0f} ratio={:.2f} largest_chunk_br_kb={:.1f}\n", total_kb,
             kBudgetKb, total_kb / kBudgetKb, double(largest) / 1024);
  return 0;
}
