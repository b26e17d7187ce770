#pragma once
// Which files are still photos, and which are XMP sidecars.
#include <array>
#include <string_view>

namespace mk {

// The still photo extensions, lower case, without dot: the 22 raws (DNG among them) first,
// then the 7 kinds that carry their metadata inside the file.
inline constexpr std::array<std::string_view, 29> STILL_EXTENSIONS = {
    "iiq", "dng", "rwl", "arw", "sr2", "srw", "cr2", "cr3", "crw", "nef", "nrw", "orf", "pef", "raf", "rw2",
    "gpr", "mos", "mef", "erf", "mrw", "fff", "x3f", "jpg", "jpeg", "heic", "heif", "hif", "tif", "tiff"};

// True when the whole text ends in ".xmp", ASCII letters in any case (".XMP", ".Xmp").
bool is_xmp_path(std::string_view path);

}  // namespace mk
