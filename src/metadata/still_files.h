#pragma once
// Which files are still photos, and which are XMP sidecars.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mk {

// The still photo extensions, lower case, without dot: the 22 raws (DNG among them) first,
// then the 7 kinds that carry their metadata inside the file.
inline constexpr std::array<std::string_view, 29> STILL_EXTENSIONS = {
    "iiq", "dng", "rwl", "arw", "sr2", "srw", "cr2", "cr3", "crw", "nef", "nrw", "orf", "pef", "raf", "rw2",
    "gpr", "mos", "mef", "erf", "mrw", "fff", "x3f", "jpg", "jpeg", "heic", "heif", "hif", "tif", "tiff"};
inline constexpr size_t kRawStillExtensionCount = 22;

// The extension of the last component: the text after its last "." when that dot is not the
// component's first character, fully lower-cased; none otherwise.
std::optional<std::string> still_name_extension(std::string_view path);

bool is_still_extension(std::string_view lower_ext);
bool is_raw_still_extension(std::string_view lower_ext);

// Camera raw stills by extension (NEF, CR3, ARW, ...); DNG, JPEG, HEIF and TIFF are not.
bool is_raw_still(std::string_view path);

// True when the whole text ends in ".xmp", ASCII letters in any case (".XMP", ".Xmp").
bool is_xmp_path(std::string_view path);

// The path with the extension of its last component replaced by "xmp" ("A.B.NEF" gives
// "A.B.xmp"), or ".xmp" appended when that component has none.
std::string with_xmp_extension(std::string_view path);

// The XMP sidecar beside a raw still (DNG included), from the path text alone; none for
// JPEG, HEIF, TIFF and every other file.
std::optional<std::string> sidecar_path_for(std::string_view path);

// (path, sidecar) for each path, in order, that names an existing file and takes a sidecar.
std::vector<std::pair<std::string, std::string>> sidecar_pairs(const std::vector<std::string>& paths);

}  // namespace mk
