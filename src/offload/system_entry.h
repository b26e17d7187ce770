#pragma once
// The litter computers leave on cards they mount (index folders, recycle bins, resource
// forks). Such entries are never copied, counted or compared as the camera's files.
#include <string_view>

namespace mk {

// True when any "/"-separated component of `rel` begins with "._" (two bytes at least) or is
// exactly ".Trashes", ".DS_Store", ".fseventsd", "$RECYCLE.BIN", ".Spotlight-V100" or
// "System Volume Information" (case counts). Pure; any thread.
bool is_system_entry(std::string_view rel);

}  // namespace mk
