#pragma once
// Company logos that report and branding screens embed in the HTML they compose.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "common/base64.h"

namespace mk {

inline constexpr std::uint64_t kLogoLimit = 512000;  // bytes; exactly this many is accepted

// The logo at the full path `path` as "data:<mime>;base64,<bytes>", the type chosen by the
// extension alone (png, jpg/jpeg, svg in any case). Fails with "Choose a PNG, JPEG or SVG logo.", "Couldn't read the logo: <error>" or "The logo is <n> KB; please use one of
// 500 KB or less." (n = size / 1024). A FIFO or device is refused before any read.
Result<std::string> read_logo(const std::string& path);

}  // namespace mk
