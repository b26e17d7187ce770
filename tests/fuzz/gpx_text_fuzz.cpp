// libFuzzer entry for a GPS track handed to geotagging (a .gpx from a logger, a phone or a
// drive) and exiftool's complaints about the files it tagged: any bytes as both. A crash is a
// fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "geo/geotag.h"

namespace mk {

int fuzz_gpx_text(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)gpx_text_refusal("/t/track.gpx", text);
  (void)exiftool_error_lines(text);
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_gpx_text(data, size); }
#endif
