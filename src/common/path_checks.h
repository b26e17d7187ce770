#pragma once
// Checks every command makes on its arguments before any work, and small pure helpers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace mk {

// A full path as this program runs: starts with "/" and holds no NUL, CR or LF.
bool is_full_path(std::string_view path);

// The Windows rule: a drive letter, colon and separator; a \\server\share; or the \\?\ and
// \\.\ prefixes. Line breaks are not looked at here.
bool is_windows_full_path(std::string_view path);

// The longest full path this computer can name (PATH_MAX less its NUL): a longer text can't be
// opened or made by any call, so the door refuses it before a body holds it again and again.
inline constexpr std::size_t kLongestPath = 4095;
// How much of a path a sentence names: a path of megabytes echoed whole made every answer that
// long, and each copy of it along the way cost as much again.
inline constexpr std::size_t kShownPathBytes = 300;
// `path` as a sentence shows it: whole up to kShownPathBytes bytes, else that much (never cut
// inside a character) and "…".
std::string shown_path(std::string_view path);

// Fails with "Not a full file path: <path>" for the first path that is not full or is longer
// than kLongestPath, the path shown as shown_path shows it.
Status require_full_path(const std::string& path);
Status require_full_path(const std::optional<std::string>& path);  // absent passes
Status require_full_paths(const std::vector<std::string>& paths);

// The same check under the Windows rule, for records and tests that carry Windows paths.
Status require_full_windows_paths(const std::vector<std::string>& paths);

// The lower-cased extension of the last component; none for "name" or ".gpx",
// "" for "name.". A trailing separator is ignored.
std::optional<std::string> file_extension(std::string_view path);

// Fails with "Mavikord doesn't handle .<ext> files here." unless the extension is listed; a
// name without one fails with "Mavikord doesn't handle files without an extension here:
// choose a .<a>, .<b> or .<c> file."
Status check_file_extension(std::string_view path, const std::vector<std::string>& allowed);

// Days since 1970-01-01 of a "YYYY-MM-DD" text; none when it doesn't read.
std::optional<std::int64_t> parse_ymd_date(std::string_view text);

// null -> "", a string -> its content, anything else -> its compact JSON (however deep it
// nests: written without recursion).
std::string json_text(const nlohmann::json& value);

// The member `key` of an object; null when `obj` is no object or has no such member.
const nlohmann::json& json_member(const nlohmann::json& obj, const char* key);

// Every byte but A-Z a-z 0-9 ! ' ( ) * - . _ ~ as %XX.
std::string percent_encode_path(std::string_view text);

// Windows form: the path equals %SystemDrive% (default C:) after removing trailing
// separators and upper-casing ASCII letters.
bool is_system_drive_windows(std::string_view path);

// This computer's form: the path is the root of the volume that holds "/".
bool is_system_drive(const std::string& path);

}  // namespace mk
