// libFuzzer entry for the drone subtitle track (the .SRT a drone or action camera writes beside
// a clip on its card): any bytes as its text. A crash, a point out of time order closer than the
// gap asked for, or a position that isn't a finite number is a fault: it aborts.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "clips/srt_track.h"
#include "tools/clip_text.h"

namespace mk {
namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

int fuzz_srt_track(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto points = parse_srt_track(text, kSrtTrackGapSeconds);
  std::optional<std::int64_t> last;
  for (const auto& p : points) {
    require(std::isfinite(p.lat) && std::isfinite(p.lon));
    const auto at = exif_datetime_seconds(p.time);
    require(at.has_value());
    if (last) require(*at - *last >= kSrtTrackGapSeconds);
    last = at;
  }
  if (auto first = first_gps_position(text)) require(std::isfinite(first->first) && std::isfinite(first->second));
  (void)bracket_field_number(text.substr(0, 256), {"latitude", "lat", "longitude"});
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_srt_track(data, size); }
#endif
