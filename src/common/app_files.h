#pragma once
// The page's small named files in the app data folder.
#include <optional>
#include <string>

#include "base/result.h"

namespace mk {

// One or more of A-Z a-z 0-9 "-" "."; not starting with ".".
bool is_app_file_name(const std::string& name);

// The full path of app file `name`; the app data folder exists afterwards.
// Fails with "Bad settings file name", "unknown path", or the system error's text alone.
Result<std::string> app_file_path(const std::string& name);

// The file's bytes exactly as stored, or none when there is no such file. Fails with the
// errors of app_file_path or the system error's text.
Result<std::optional<std::string>> load_app_file_bytes(const std::string& name);

// The same for a settings file, whose whole text must be UTF-8: fails as load_app_file_bytes
// does, or with "stream did not contain valid UTF-8".
Result<std::optional<std::string>> load_app_file(const std::string& name);

// Writes `contents` through the atomic writer.
Status save_app_file(const std::string& name, const std::string& contents);

}  // namespace mk
