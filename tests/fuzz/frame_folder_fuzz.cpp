// libFuzzer entry for the frame-folder test: any bytes as the first of two DNG frames.
// Built as a fuzzer with clang (-fsanitize=fuzzer); the test suite runs it over the corpus.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clips/frame_folders.h"

namespace mk {

int fuzz_frame_folder(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = [] {
    std::string t = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/mk-fuzz-frames-XXXXXX");
    if (!::mkdtemp(t.data())) std::abort();
    return t;
  }();
  for (const char* name : {"/a_0001.dng", "/a_0002.dng"}) {
    std::FILE* f = std::fopen((folder + name).c_str(), "wb");
    if (!f) std::abort();
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  (void)frame_folder_format(folder);
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_frame_folder(data, size); }
#endif
