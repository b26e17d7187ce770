/*
 * Formats times as UTC text with integer arithmetic alone. The clock overload and utc_now both end
 * in the UnixTime overload, which splits the seconds into days and time of day, then turns the day
 * count into a date.
 */
#include "offload/timestamp.h"

#include <fmt/format.h>

namespace mk {

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Division truncates toward zero, so -1 / 86400 is 0; this step makes it -1.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::string utc_timestamp(UnixTime t) {
  // The stored form floors toward minus infinity; records drop the fraction toward 1970.
  std::int64_t seconds = t.secs;
  if (seconds < 0 && t.nanos != 0) seconds += 1;
  std::int64_t days = floor_div(seconds, 86400);
  std::int64_t sod = seconds - 86400 * days;
  // Days now count from 0000-03-01, which puts the leap day last in its year. Day 0 gives z =
  // 719468, era 4, yoe 369 and mp 10: January 1970.
  std::int64_t z = days + 719468;
  std::int64_t era = floor_div(z, 146097);
  std::int64_t doe = z - 146097 * era;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  std::int64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, sod / 3600, (sod % 3600) / 60, sod % 60);
}

std::string utc_timestamp(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = floor_div(ns, 1'000'000'000);
  return utc_timestamp(UnixTime{secs, static_cast<std::uint32_t>(ns - secs * 1'000'000'000)});
}

std::string utc_now() { return utc_timestamp(UnixTime::now()); }

}  // namespace mk
