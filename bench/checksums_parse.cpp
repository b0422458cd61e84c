// Reading an 8 MiB checksums list, against a plain scan of the same text
// for its line breaks.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/support/best_time.hpp"
#include "engines/win/fetch/checksums.hpp"

namespace {

std::string make_list(size_t bytes) {
  std::string text = "# SHA-256 of every release file\n";
  static const char hex[] = "0123456789abcdef";
  for (uint64_t n = 0; text.size() < bytes; ++n) {
    // The 1 keeps the first seed from being 0, a state the xorshift steps below would never leave.
    uint64_t x = n * 0x9E3779B97F4A7C15ull + 1;
    for (int i = 0; i < 64; ++i) {
      // Each step gives one digit from the low four bits; 64 of them are the length of a SHA-256
      // in hexadecimal.
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      text += hex[x & 15];
    }
    text += fmt::format("  Tavren.Morva_1.4.{}.0_x64__m7r2kq0vx9h3t.msix\n", n);
  }
  return text;
}

}  // namespace

int main() {
  const std::string list = make_list(8 * 1024 * 1024);
  size_t entries = 0;
  const double parse = morva::bench::best_ms(7, [&] {
    const auto read = morva_win_engine::parse_checksums(list);
    // A refused list counts as 0 entries, which fails the check at the end.
    entries = read ? read->size() : 0;
  });
  size_t lines = 0;
  const double scan = morva::bench::best_ms(7, [&] {
    lines = 0;
    const char* end = list.data() + list.size();
    // Each pass resumes just after the break it found; memchr returns null when none is left,
    // which ends the loop.
    for (const char* p = list.data(); (p = static_cast<const char*>(std::memchr(p, '\n', end - p))); ++p) ++lines;
  });
  fmt::print("checksums_parse_8mib: ms={:.2f} entries={} baseline_scan_ms={:.3f} ratio={:.1f}\n", parse, entries, scan,
             parse / std::max(scan, 1e-6));
  // The heading comment has a line break but no entry, hence the 1.
  return entries + 1 == lines ? 0 : 1;
}
