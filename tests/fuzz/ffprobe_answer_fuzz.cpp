// libFuzzer entry for ffprobe's answer about a clip on a card (its JSON on standard output, its
// complaints on standard error): any bytes as both. A crash, or a record whose frame rate has a
// zero side, is a fault: it aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "clips/clip_probe.h"

namespace mk {

int fuzz_ffprobe_answer(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // A path with nothing behind it: the record is built from the answer alone.
  const std::string path = "/nonexistent/mavikord-fuzz/C0001.MP4";
  (void)tool_failure_causes(text, path);
  (void)ffprobe_failure_cause(text, path);
  const auto answer = nlohmann::json::parse(text, nullptr, false);
  if (answer.is_discarded()) return 0;
  if (auto r = clip_record_from_ffprobe(path, answer)) {
    if ((r->fpsNum == 0) != (r->fpsDen == 0)) std::abort();
  }
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_ffprobe_answer(data, size); }
#endif
