#pragma once
// From process start to the running window: the track files the program was opened with,
// the hand-off from a later start, and the two commands the page uses for them.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/events.h"
#include "common/guarded.h"

namespace mk {

// The .gpx paths the program was opened with, in arrival order; emptied by
// take_opened_files. Process-wide; safe for concurrent use by multiple threads.
Guarded<std::vector<std::string>>& opened_files();

// Whether one argument is a track to open: lower-cased it ends with ".gpx", it is absolute
// (starts with "/") and it names an existing file, following links, that is not a folder.
bool is_opened_track_arg(std::string_view arg);

// The arguments after the program path that pass is_opened_track_arg, in order, as text
// (invalid UTF-8 replaced by U+FFFD).
std::vector<std::string> opened_track_args(const std::vector<std::string>& argv_with_program);

// A later start handed its arguments (program path first) to this one: append the tracks,
// emit "open-files" with just those when there are any, and in every case bring the main
// window forward through `raise_main`. Runs on the event-loop thread.
void on_opened_files(const std::vector<std::string>& argv_with_program, EventSink& events,
                     const std::function<void()>& raise_main);

// The program's resource folder: MAVIKORD_RESOURCE_DIR, else "resources" beside the program,
// else the source tree's when run from a build folder. None when none exists.
std::optional<std::filesystem::path> resource_dir();

}  // namespace mk
