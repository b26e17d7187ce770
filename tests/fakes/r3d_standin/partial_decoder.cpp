// A decoder library that lacks most operations, for the loader's refusal.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::int32_t mkr3d_start(const char*, std::uint32_t) {
  return 0;
}
extern "C" __attribute__((visibility("default"))) void mkr3d_finalise() {}
