/*
 * Queries free disk space, compares it with what a step needs and words the refusal, with
 * arithmetic that sticks at the maximum instead of wrapping.
 */
#include "engines/mac/package/space.hpp"

#include <fmt/format.h>

#include "platform/disk.hpp"

namespace morva_mac_engine {

namespace {

constexpr uint64_t kMiB = 1'048'576;
constexpr uint64_t kGiB = 1'073'741'824;

}  // namespace

std::string format_size(uint64_t bytes) {
  // Rounding can reach the next unit's size: one byte under 1 GiB prints as "1024 MiB".
  if (bytes < kGiB) return fmt::format("{:.0f} MiB", static_cast<double>(bytes) / static_cast<double>(kMiB));
  return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / static_cast<double>(kGiB));
}

// A sum that wrapped would look small and pass a space check; the capped one stays too large to
// pass. The subtraction itself can't underflow.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The zero test comes first because it guards the division.
uint64_t saturating_mul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

Expected<uint64_t, PackageError> free_space(const std::filesystem::path& folder) {
  auto free = morva::platform::free_space_at_or_above(folder);
  if (!free) return std::unexpected(PackageError::free_space(fmt::format("读取磁盘剩余空间失败: {}", free.error())));
  return *free;
}

Expected<void, PackageError> ensure_free_space(std::string_view what, uint64_t required,
                                               const std::filesystem::path& folder) {
  const uint64_t available = TRY(free_space(folder));
  // Exactly the required amount is enough; any margin must already be in it.
  if (available >= required) return {};
  return std::unexpected(PackageError::refused(fmt::format("磁盘可用空间不足：{}约需 {}，当前可用 {}。请清理后重试",
                                                           what, format_size(required), format_size(available))));
}

}  // namespace morva_mac_engine
