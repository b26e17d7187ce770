/*
 * Picks one Io for the whole process: the plain posix one, or a FaultIo wrapped around it that
 * throttles. The first call of program_offload_io decides from the environment, and later calls
 * return that same object, so changing the variables afterwards has no effect.
 */
#include "offload_runs/program_io.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "offload/io/fault_io.h"
#include "offload/io/posix_io.h"

#ifndef MAVIKORD_TEST_OFFLOAD_RATE_ALLOWED
#error "the build says whether a test may slow the offload runs (MAVIKORD_TEST_OFFLOAD_RATE_ALLOWED=0 or 1)"
#endif

namespace mk {

namespace {

const Io* slowed_io() {
  if (!offload_slowing_allowed()) return nullptr;
  const char* text = std::getenv("MAVIKORD_TEST_OFFLOAD_RATE");
  if (!text || !*text) return nullptr;
  std::string_view s(text);
  std::uint64_t rate = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), rate);
  // The end check refuses trailing text such as "500k", and a number too large for 64 bits comes
  // back as an error; both leave the runs unslowed.
  if (ec != std::errc() || end != s.data() + s.size() || rate == 0) {
    std::fprintf(stderr, "mavikord: MAVIKORD_TEST_OFFLOAD_RATE is not a whole number of bytes per second above 0: %s\n", text);
    return nullptr;
  }
  // Never destroyed: runs still finishing at exit may use it.
  auto* io = new FaultIo(posix_io());
  const char* part = std::getenv("MAVIKORD_TEST_OFFLOAD_SLOW_PATH");
  io->throttle(part ? part : "", rate);
  return io;
}

}  // namespace

bool offload_slowing_allowed() { return MAVIKORD_TEST_OFFLOAD_RATE_ALLOWED != 0; }

const Io& program_offload_io() {
  static const Io* io = [] {
    const Io* slowed = slowed_io();
    return slowed ? slowed : &posix_io();
  }();
  return *io;
}

}  // namespace mk
