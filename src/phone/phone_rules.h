#pragma once
// The rules the phone subsystem and the shoots' member folders share: what a phone identifier
// looks like, which paths a phone may name, where day tracks are, and two readers of member
// records. All pure and safe on any thread, except days_subdir, which lists one folder.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/strict_json.h"

namespace mk {

// Exactly 16 ASCII hexadecimal digits, either case.
bool is_phone_id(std::string_view text);

// Whether a file at this "/"-separated path may be taken from a phone or a member folder:
// hello.json, index.json, or a path under Days, Crew, Photos, Places or Reports whose every
// component is a name Windows can hold too, of at most 255 bytes; 1 to 400 bytes in all.
bool phone_path_allowed(std::string_view path);

// Whether `text` is a day's name as day tracks are named: "YYYY-MM-DD", ASCII digits and two
// "-" (the digits are not checked as a calendar date).
bool is_day_name(std::string_view text);

// The day names (the 10 bytes before ".gpx") in the folder's "Days", ascending byte order;
// empty when "Days" is missing or can't be listed.
std::vector<std::string> days_subdir(const std::filesystem::path& folder);

// An object whose values are plain non-negative integer literals (no sign, fraction or
// exponent) up to 2^64 - 1; a key given twice keeps its later value.
strict::Check read_seq_map(strict::Value v, std::map<std::string, std::uint64_t>& out);
// An object whose values are texts; a key given twice keeps its later value.
strict::Check read_keyed_object_map(strict::Value v, std::map<std::string, std::string>& out);

}  // namespace mk
