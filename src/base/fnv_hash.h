#pragma once
// FNV-1a over bytes, 64 bits: a short stable digest for names of cache files and sockets.
// Not for anything an attacker could steer into a collision.
#include <cstdint>
#include <string_view>

namespace mk {

inline std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace mk
