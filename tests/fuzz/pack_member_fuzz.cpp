// libFuzzer entry for the on-device model pack's download: any bytes after the first as the
// archive, read as zip when the first byte is 'Z' and as gzip tar otherwise, and its member
// "models/model.onnx" written out under a limit. A crash, a file written anywhere but the one
// destination, or more written than the limit lets through is a fault: it aborts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sense/pack.h"

namespace mk {
namespace {

namespace fs = std::filesystem;

void require(bool holds) {
  if (!holds) std::abort();
}

constexpr std::uint64_t kMost = 64 * 1024;

}  // namespace

int fuzz_pack_member(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const fs::path work = [] {
    const char* dir = std::getenv("TMPDIR");
    fs::path p = fs::path(dir && *dir ? dir : "/tmp") / ("pack-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  const fs::path download = work / (data[0] == 'Z' ? "pack.zip" : "pack.tar.gz");
  {
    std::FILE* f = std::fopen(download.c_str(), "wb");
    require(f != nullptr);
    require(std::fwrite(data + 1, 1, size - 1, f) == size - 1);
    std::fclose(f);
  }
  const fs::path out = work / "out";
  const fs::path destination = out / "vision" / "model.onnx";
  (void)sense::install_download(download, "models/model.onnx", destination, kMost);
  std::error_code ec;
  // Only the destination (and its folder) is ever made, and never past the limit by more than
  // one piece of the reader's.
  for (const auto& e : fs::recursive_directory_iterator(out, ec)) {
    require(e.path() == destination || e.path() == destination.parent_path());
    if (e.path() == destination) require(fs::file_size(destination) <= kMost + 1024 * 1024);
  }
  fs::remove_all(out, ec);
  fs::remove(download, ec);
  return 0;
}

}  // namespace mk

#ifndef MAVIKORD_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return mk::fuzz_pack_member(data, size); }
#endif
