// libFuzzer entry for exiftool's answers about the files of a card (its JSON list of objects
// on standard output, its messages on standard error): any bytes as both, merged into clip
// records and read as photo records. A crash or a position out of range is a fault: it aborts.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "clips/clip_exiftool.h"
#include "photos/photo_metadata.h"
#include "tools/exiftool.h"

namespace mk {
namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

int fuzz_exiftool_answer(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<ClipRecord> records(3);
  records[0].path = "/c/A001C001.mov";
  records[1].path = "/c/A002.R3D";
  records[2].path = "/c/B001.mp4";
  exiftool_clip_pass(records, [&text](const std::vector<std::string>&) -> Result<ExifRun> {
    ExifRun run;
    run.ok = true;
    run.out = text;
    return run;
  });
  for (const auto& r : records) {
    if (r.lat) require(std::isfinite(*r.lat));
    if (r.lon) require(std::isfinite(*r.lon));
  }
  if (auto p = parse_gps_coordinates(text)) require(std::fabs(p->first) <= 90 && std::fabs(p->second) <= 180);
  if (auto objects = read_exiftool_array(text)) (void)photo_records_from_answer(*objects);
  (void)exiftool_hard_error(text);
  (void)exiftool_update_count(text);
  (void)fold_exiftool_warnings(text);
  (void)exiftool_kept_lines(text);
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_exiftool_answer(data, size); }
#endif
