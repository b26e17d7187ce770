// libFuzzer entry for the zip directory reader: any bytes as the tail of a bundle and as its
// central directory. A crash, an over-read, or a place or name outside what the bytes can hold
// is a fault: it aborts. Built as a fuzzer with clang (scripts/fuzz.sh); the test suite replays
// it over its corpus.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crew/zip_directory.h"

namespace mk {
namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

int fuzz_zip_directory(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto place = find_zip_directory(bytes, size)) {
    require(place->offset <= size && place->size <= size - place->offset);
    auto entries = parse_zip_directory(bytes.substr(place->offset, place->size), place->entries);
    if (entries) {
      std::size_t names = 0;
      for (const auto& e : *entries) names += e.name.size();
      require(entries->size() == place->entries && names + 46 * entries->size() <= place->size);
    }
  }
  // The whole input as a directory of as many entries as its first byte says.
  if (size > 0) {
    auto entries = parse_zip_directory(bytes.substr(1), data[0]);
    if (entries) require(entries->size() == data[0]);
  }
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_zip_directory(data, size); }
#endif
