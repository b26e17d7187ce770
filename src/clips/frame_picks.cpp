/*
 * Picks evenly spaced frame numbers, working in double and converting back through
 * saturate_to_u64.
 */
#include "clips/frame_picks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mk {

std::uint64_t saturate_to_u64(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  // Casting 2^64 or more to a 64-bit integer would be undefined behaviour.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::vector<std::uint64_t> even_frame_indices(std::uint64_t total, std::uint64_t count) {
  std::vector<std::uint64_t> out;
  if (total == 0) return out;
  std::uint64_t n = count == 0 ? 1 : std::min(count, total);
  for (std::uint64_t k = 0; k < n; ++k) {
    // Total 10 and n 3 give 1.67, 5 and 8.33, so frames 1, 5 and 8.
    std::uint64_t index = saturate_to_u64(((static_cast<double>(k) + 0.5) / static_cast<double>(n)) * static_cast<double>(total));
    if (out.empty() || out.back() != index) out.push_back(index);
  }
  return out;
}

}  // namespace mk
