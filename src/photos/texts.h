#pragma once
// Every sentence the photo commands say to the page, in one place.
#include <string_view>

namespace mk::photos_text {

// exiftool refuses a whole run when one argument holds a line break, so such a file is left
// out alone instead of failing the batch it would have joined; "<path>" comes first.
inline constexpr std::string_view kLineBreakInName = " has a line break in its name";

// The page's stage name in "scan-progress".
inline constexpr std::string_view kStage = "photos";

}  // namespace mk::photos_text
