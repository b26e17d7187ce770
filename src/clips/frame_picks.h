#pragma once
// Which frames of a clip its pictures are taken from.
#include <cstdint>
#include <vector>

namespace mk {

// A count from a floating-point figure: 0 for NaN and anything not above 0, the largest
// 64-bit value for anything beyond it, else the figure with its fraction dropped.
std::uint64_t saturate_to_u64(double v);

// `count` frame indices (1 when count is 0, at most `total`) spread evenly over `total`
// frames, each in the middle of its share; strictly increasing, each below `total`.
std::vector<std::uint64_t> even_frame_indices(std::uint64_t total, std::uint64_t count);

}  // namespace mk
