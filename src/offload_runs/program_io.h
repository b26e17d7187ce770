#pragma once
// The file access the program's offload runs use when no test hands in its own.
#include "offload/io/io.h"

namespace mk {

// The system's own Io. In a test build, MAVIKORD_TEST_OFFLOAD_RATE (a whole number of bytes
// per second) slows every read and write of the runs to that speed, or with
// MAVIKORD_TEST_OFFLOAD_SLOW_PATH only those of paths containing that text, so the
// whole-program tests meet a copy that is surely still running when they quit, stop or watch
// it, without cards made large for it; a release build never reads either. Lives as long as
// the process. Any thread.
const Io& program_offload_io();

// Whether this build reads MAVIKORD_TEST_OFFLOAD_RATE and _SLOW_PATH: a test that needs a
// copy slowed skips where they are never read.
bool offload_slowing_allowed();

}  // namespace mk
