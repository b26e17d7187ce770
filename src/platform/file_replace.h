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

}  // namespace mk
