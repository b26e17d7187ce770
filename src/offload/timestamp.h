#pragma once
// The one formatter of points in time in offload and speed records.
#include <chrono>
#include <cstdint>
#include <string>

#include "offload/io/io.h"

namespace mk {

// "YYYY-MM-DDTHH:MM:SSZ" in UTC (proleptic Gregorian; the year zero-padded to four digits,
// five from 10000 on). The fraction is dropped toward 1970 on both sides: 1.5 s before 1970
// gives 1969-12-31T23:59:59Z. Never fails.
std::string utc_timestamp(UnixTime t);
std::string utc_timestamp(std::chrono::system_clock::time_point t);
// utc_timestamp of the current time.
std::string utc_now();

}  // namespace mk
