/*
 * Resolves the track's file path first, so a refused name ends the call before anything is
 * written.
 */
#include "geo/track_files.h"

#include "common/app_files.h"
#include "common/atomic_write.h"

namespace mk {

Result<std::string> track_file_write(const std::string& name, const std::string& contents) {
  MK_ASSIGN(path, app_file_path("track-" + name + ".gpx"));
  MK_TRY(write_file_locked(path, contents));
  return path;
}

}  // namespace mk
