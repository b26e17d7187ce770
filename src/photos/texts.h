#pragma once
// Every sentence the photo commands say to the page, in one place.
#include <string_view>

namespace mk::photos_text {

// exiftool refuses a whole run when one argument holds a line break, so such a file is left
// out alone instead of failing the batch it would have joined; "<path>" comes first.
inline constexpr std::string_view kLineBreakInName = " has a line break in its name";

// The page's stage name in "scan-progress".
inline constexpr std::string_view kStage = "photos";

// Previews.
inline constexpr std::string_view kBadFileName = "Bad file name";
// "{0}" the photo in its display form, "{1}" the renderer's name.
inline constexpr const char* kNoPreview = "No preview in {0} and {1} couldn't render it.";
inline constexpr const char* kGprNote =
    " GoPro GPR files can't be read by {0}. Copy the matching .JPG from the camera into the same folder and it will "
    "be used instead.";
inline constexpr std::string_view kRenderer = "this computer";
// Every preview call works in a folder of its own inside this one in the output folder.
inline constexpr std::string_view kWorkFolder = ".mavikord-tmp";

// The embedded JPEG cut.
inline constexpr std::string_view kNoUsableEmbedded = "No usable embedded picture.";
inline constexpr std::string_view kPastTheEnd = "The embedded picture runs past the end of the file.";
inline constexpr std::string_view kNotAJpeg = "The embedded picture isn't a JPEG.";
inline constexpr std::string_view kCouldntRead = "Couldn't read ";
inline constexpr std::string_view kUnknownPath = "unknown path";

}  // namespace mk::photos_text
