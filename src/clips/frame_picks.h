#pragma once
// Which frames of a clip its pictures are taken from.
#include <cstdint>
#include <vector>

namespace mk {

// `count` frame indices (1 when count is 0, at most `total`) spread evenly over `total`
// frames, each in the middle of its share; strictly increasing, each below `total`.
std::vector<std::uint64_t> even_frame_indices(std::uint64_t total, std::uint64_t count);

}  // namespace mk
