#pragma once
// Which stills keep their metadata in an XMP sidecar, and where that sidecar lies. Raw
// stills take one beside them; JPEG, HEIF and TIFF stills carry their metadata inside.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace mk {

// The still-photo extensions, lower case: the 22 raw ones first ("iiq" to "x3f", DNG
// included), then the 7 that hold their own metadata.
inline constexpr std::array<std::string_view, 29> kStillExtensions = {
    "iiq", "dng", "rwl", "arw", "sr2", "srw", "cr2", "cr3", "crw", "nef", "nrw", "orf", "pef", "raf", "rw2",
    "gpr", "mos", "mef", "erf", "mrw", "fff", "x3f", "jpg", "jpeg", "heic", "heif", "hif", "tif", "tiff"};
inline constexpr size_t kRawStillExtensionCount = 22;

// The extension of the last "/"-separated component: the text after its last "." when that
// dot is not the component's first character, fully lower-cased; none otherwise.
std::optional<std::string> still_name_extension(std::string_view path);

bool is_still_extension(std::string_view lower_ext);
bool is_raw_still_extension(std::string_view lower_ext);

// `path` with the extension of its last component replaced by "xmp" (".xmp" appended when it
// has none); folder and stem unchanged.
std::string with_xmp_extension(std::string_view path);

// The sidecar path of a raw still (IMG_0412.CR2 gives IMG_0412.xmp); none for every other
// path. Looks at no file.
std::optional<std::string> sidecar_path_for(std::string_view path);

}  // namespace mk
