// libFuzzer entry for the shoot records' reader: any bytes as a member's "state.json" (and as a
// "shoot.json" and a device record). What reads must write back to a text that reads as the same
// record, pretty and compact alike; a crash, an over-read or a record that changes on the way
// round is a fault: it aborts. Built as a fuzzer with clang (scripts/fuzz.sh); the test suite
// replays it over its corpus.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crew/shoot_records.h"

namespace mk {
namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

template <class T, class Read>
void round_trip(std::string_view text, Read read) {
  auto first = read(text);
  if (!first) {
    require(!first.error().empty());
    return;
  }
  const auto written = to_ordered_json(*first);
  for (const std::string& again : {pretty_record_text(written), written.dump()}) {
    auto second = read(again);
    require(second.has_value());
    require(to_ordered_json(*second) == written);
  }
}

}  // namespace

int fuzz_member_state(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<MemberState>(text, read_member_state);
  round_trip<ShootJson>(text, read_shoot_json);
  round_trip<Device>(text, read_device_record);
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_member_state(data, size); }
#endif
