#pragma once
// Replacing a file's whole content through a temporary file beside it, for documents whose
// temporary name is fixed by what they are (an export a person may find half-written after a
// power cut) rather than by the program's own writer.
#include <string>
#include <string_view>

#include "base/result.h"

namespace mk {

// In the existing `folder`: removes whatever is named `temp_name` (a leftover, or a link
// planted there: nothing is ever written through it), creates that name anew without following
// links, writes `bytes`, flushes and closes it, renames it over `name` (replacing a file
// there) and flushes the folder. On failure: the system's text alone (os_error_text), the
// temporary removed, and `name` untouched unless only the folder's flush failed.
// REQUIRES: callers that may write one temporary name at once take turns (the name is shared).
Status replace_through_temporary(const std::string& folder, const std::string& temp_name, const std::string& name,
                                 std::string_view bytes);

// The same in the folder open as `folder_fd` (the caller's descriptor, left open).
Status replace_through_temporary_at(int folder_fd, const std::string& temp_name, const std::string& name,
                                    std::string_view bytes);

// What stands at a save's target, links followed, that a rename over it would wrongly replace:
// a folder (the system's EISDIR, as a rename onto a folder fails), or a FIFO, a device or a
// socket (kind notRegular, "it is not a regular file"), which a save would swap for a file
// while whatever reads it (a pipe's reader, a link to a folder's users) is left without it.
// Nothing for a regular file or a name that isn't there. `folder` is a descriptor of the
// target's folder, or AT_FDCWD with a full `name`. One stat; never blocks.
Status check_save_target(int folder, const std::string& name);

}  // namespace mk
