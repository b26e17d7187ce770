#pragma once
// The bytes of the record files of the offloads folder.
#include <string>
#include <optional>

#include "common/result.h"

namespace mk {

// The whole file's bytes; none when it is missing. Fails with the system's error text.
Result<std::optional<std::string>> read_whole_file(const std::string& path);

}  // namespace mk
