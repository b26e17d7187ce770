#pragma once
// Replays a fuzz entry over its corpus (tests/fuzz/corpus/<name>/) and over deterministic
// mutations of it (bit flips, cut-offs, runs of 0xff), so the test suite catches a crash, an
// over-read or a broken promise without a fuzzer build.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace mk::test {

using FuzzEntry = int (*)(const std::uint8_t*, std::size_t);

inline std::vector<std::string> fuzz_corpus(const std::string& name) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(MAVIKORD_SOURCE_DIR) / "tests/fuzz/corpus" / name))
    out.push_back(read_file(e.path()));
  return out;
}

inline void run_mutations(const std::vector<std::string>& seeds, FuzzEntry entry, int rounds) {
  ASSERT_FALSE(seeds.empty());
  std::mt19937 rng(12345);
  for (const auto& s : seeds) {
    entry(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    for (int i = 0; i < rounds; ++i) {
      std::string m = s;
      switch (rng() % 3) {
        case 0:
          for (int k = 0; k < 4 && !m.empty(); ++k) m[rng() % m.size()] ^= static_cast<char>(1u << (rng() % 8));
          break;
        case 1: m.resize(rng() % (m.size() + 1)); break;
        case 2:
          if (m.size() >= 8) {
            size_t at = 4 + rng() % (m.size() - 7);
            for (int k = 0; k < 4 && at + static_cast<size_t>(k) < m.size(); ++k) m[at + static_cast<size_t>(k)] = '\xff';
          }
          break;
      }
      entry(reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
    }
  }
}

}  // namespace mk::test
