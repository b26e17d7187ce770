#pragma once
// Writing jobs into the library and taking them out. Each change is one transaction on the
// caller's connection: a failed call leaves the library exactly as it was, the job's earlier
// rows included, and a search running meanwhile sees a job whole, before or after.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "library/library_db.h"
#include "library/library_records.h"

namespace mk {

// The time of indexing: whole seconds since 1970 in decimal digits; "0" for a clock set earlier.
std::string library_now_text();

// Works out a file's volume from its path.
using VolumeRule = std::function<std::string(std::string_view path)>;
// The rule on this computer over the mount table as it is now (read once here).
VolumeRule current_volume_rule();

// Deletes the rows of `job_file` in all three tables, full-text rows first while the file rows
// that lead to them still exist. Runs inside the caller's transaction; nothing to delete is no
// failure. Fails with SQLite's text.
Status delete_library_job_rows(const LibraryDb& db, std::string_view job_file);

// Replaces whatever the library holds for the job's file with the job and all its files, in one
// transaction. Answers the number of file records written; fails with SQLite's text.
Result<std::int64_t> index_library_job(const LibraryDb& db, const LibraryJob& job, const std::string& now,
                                       const VolumeRule& volume_rule);

// Takes a job out; a job that isn't there is no failure.
Status remove_library_job(const LibraryDb& db, std::string_view job_file);

// The place text of the full-text row: place, estate, town and country with one space between
// each two, empty ones included.
std::string library_place_text(const LibraryFile& f);

}  // namespace mk
