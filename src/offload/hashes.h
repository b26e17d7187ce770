#pragma once
// The incremental hasher every card read and read-back goes through, and the C4 ID that
// names each ASC MHL manifest in the chain (c4.h).
#include <memory>
#include <string>
#include <string_view>

#include "common/algorithm.h"

namespace mk {

// The running state of one algorithm over one byte stream: xxh64 (XXH64, seed 0), xxh128
// (XXH3 128-bit, seed 0, default secret), md5 and sha1. The result depends only on the bytes
// fed, never on how they were cut. Used from one thread at a time; movable.
class Hasher {
 public:
  explicit Hasher(Algorithm a);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  Algorithm algorithm() const { return algorithm_; }
  // Feeds the next bytes (any length, zero included).
  void update(std::string_view bytes);
  // The lower-case hex text: 16 digits (xxh64), 32 (xxh128, high half first; md5), 40 (sha1).
  // The hasher is spent afterwards.
  std::string finish();

 private:
  struct State;
  Algorithm algorithm_;
  std::unique_ptr<State> state_;
};

// The hash text of `bytes` in one call.
std::string hash_bytes(Algorithm a, std::string_view bytes);

// SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// Appends every byte as two lower-case hex digits.
void append_hex_lower(std::string& out, std::string_view bytes);

}  // namespace mk
