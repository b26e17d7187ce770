#pragma once
// The Windows Recycle Bin's "$I" records, read as data: a drive that was used on a Windows PC
// carries them in its $Recycle.Bin folder. Pure functions, safe on any thread.
#include <optional>
#include <string>
#include <string_view>

namespace mk {

// The former full path recorded in the bytes of an "$I" file (format versions 1 and 2), as
// UTF-8 with unpaired surrogates as U+FFFD; it ends at its first NUL unit (a first unit NUL
// gives ""). None for a file shorter than 28 bytes, another version, or a version 2 file
// shorter than its path length says.
std::optional<std::string> parse_recycle_info(std::string_view bytes);

// Whether a recorded path names `path`: the same length in bytes, equal with the ASCII
// letters A-Z taken as a-z; every other byte must match exactly.
bool recycle_path_matches(std::string_view recorded, std::string_view path);

}  // namespace mk
