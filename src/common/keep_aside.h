#pragma once
// A damaged document is never simply written over: its bytes are kept beside it first, so the
// rows, devices or marks a repair could still recover are not lost with it.
#include <string>
#include <string_view>

#include "base/result.h"

namespace mk {

// Writes `bytes` (the damaged file's content) to "<path>.damaged-<UTC time>" (a "-2", "-3", …
// joins the name when it is taken) through write_file_locked and answers that name. A copy and
// not a rename: if the caller's new document then fails to be written, the damaged one is still
// in its place and the next try reads what it can of it again. Fails with "Couldn't set aside
// the damaged <what> <path>: <writer's error or 'no free name'>". Safe for concurrent use.
Result<std::string> keep_aside_copy(const std::string& path, std::string_view bytes, std::string_view what);

}  // namespace mk
