// libFuzzer entry for the sound-file chunk walk: any bytes as a WAV file held in memory.
// Built as a fuzzer with clang (-fsanitize=fuzzer); the test suite runs it over the corpus.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "clips/wav_metadata.h"

namespace mk {

int fuzz_wav_metadata(const std::uint8_t* data, std::size_t size) {
  WavSource src;
  src.size = size;
  src.read_at = [data, size](std::uint64_t at, void* into, std::size_t n) -> std::size_t {
    if (at >= size) return 0;
    std::size_t got = n < size - at ? n : static_cast<std::size_t>(size - at);
    std::memcpy(into, data + at, got);
    return got;
  };
  if (auto meta = read_wav_metadata(src)) (void)bwf_timecode(*meta);
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_wav_metadata(data, size); }
#endif
