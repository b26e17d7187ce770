/*
 * Builds a free sibling name from the path and the current UTC second, then hands the bytes to the
 * locked writer. A writer's error comes back wrapped in a sentence naming the path.
 */
#include "common/keep_aside.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/atomic_write.h"

namespace mk {

namespace {

std::string utc_stamp_for_name() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

}  // namespace

Result<std::string> keep_aside_copy(const std::string& path, std::string_view bytes, std::string_view what) {
  namespace fs = std::filesystem;
  const std::string base = path + ".damaged-" + utc_stamp_for_name();
  std::string aside = base;
  std::error_code ec;
  // A name whose check fails counts as taken, since its absence isn't known. The first retry is
  // "-2", and after "-1000" the search gives up.
  for (int n = 2; fs::exists(aside, ec) || ec; ++n) {
    if (n > 1000) return fail(fmt::format("Couldn't set aside the damaged {} {}: no free name", what, path));
    aside = fmt::format("{}-{}", base, n);
  }
  if (auto saved = write_file_locked(aside, bytes); !saved)
    return fail(fmt::format("Couldn't set aside the damaged {} {}: {}", what, path, saved.error()));
  return aside;
}

}  // namespace mk
