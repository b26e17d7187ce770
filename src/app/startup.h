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
#include "app/services.h"

namespace mk {

// Whether one argument is a track to open: lower-cased it ends with ".gpx", it is absolute
// (starts with "/") and it names an existing file, following links, that is not a folder.
bool is_opened_track_arg(std::string_view arg);

// The arguments after the program path that pass is_opened_track_arg, in order, as text
// (invalid UTF-8 replaced by U+FFFD).
std::vector<std::string> opened_track_args(const std::vector<std::string>& argv_with_program);

// A later start handed its arguments (program path first) to this one: append the tracks to
// `opened`, emit "open-files" with just those when there are any, and in every case bring the
// main window forward through `raise_main`. Any thread `events` takes events from; the
// listener of later starts calls it before it answers them.
void on_opened_files(const std::vector<std::string>& argv_with_program, OpenedFiles& opened, EventSink& events,
                     const std::function<void()>& raise_main);

}  // namespace mk
