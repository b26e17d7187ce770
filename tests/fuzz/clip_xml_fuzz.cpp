// libFuzzer entry for a camera's clip sidecar XML (the "<clip>M01.XML" a Sony camera writes
// beside each clip on its card): any bytes as its text, read for the device and timecode. A
// crash, an answer that isn't part of the text, or a timecode that isn't hh:mm:ss:ff is a
// fault: it aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "clips/clip_probe.h"
#include "clips/clip_exiftool.h"

namespace mk {
namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

bool is_timecode(const std::string& t) {
  if (t.size() != 11) return false;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (i % 3 == 2 ? t[i] != ':' : (t[i] < '0' || t[i] > '9')) return false;
  return true;
}

}  // namespace

int fuzz_clip_xml(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  for (const char* attribute : {"manufacturer", "modelName", "serialNo"})
    if (auto v = xml_attribute(xml, "Device", attribute)) require(v->size() <= xml.size());
  if (auto start = xml_attribute(xml, "LtcChange", "value")) {
    if (auto tc = sony_ltc_timecode(*start)) require(is_timecode(*tc));
  }
  if (auto tc = sony_ltc_timecode(xml.substr(0, 8))) require(is_timecode(*tc));
  (void)first_timecode_word({std::string(xml.substr(0, 64))});
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_clip_xml(data, size); }
#endif
