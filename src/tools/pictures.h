#pragma once
// Turning JPEG, PNG and TIFF pictures into small baseline JPEGs for the page and for reports.
// libvips decodes, turns and resamples (Lanczos3); TurboJPEG encodes, so the output is exactly
// a JFIF file with 4:4:4 sampling, the standard tables scaled by the quality and no metadata.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace mk {

// Decoded pictures above this many bytes (width x height x bands x bytes per sample, as the
// header gives them) are refused before any pixel is decoded.
inline constexpr std::uint64_t kMaxDecodedPictureBytes = 536'870'912;

// The quality a shrink uses when its caller gives none.
inline constexpr std::uint8_t kDefaultShrinkQuality = 85;

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// The size a width x height picture takes to fit `max_size` on its longer side: both sides
// scaled by min(M / width, M / height), halves rounded away from zero, each at least 1. A
// picture whose longer side is M or less keeps its size; M = 0 gives 1 x 1.
PictureSize fitted_size(PictureSize size, std::uint32_t max_size);

// The width and height a JPEG, PNG or TIFF header gives, the format taken from the file
// name's extension alone ("jpg", "jpeg", "jfif", "png", "apng", "tif", "tiff", any case).
// None when the file can't be opened, the extension names no such format or the header
// doesn't read in it. No pixel is decoded.
std::optional<PictureSize> picture_header_size(const std::filesystem::path& path);

// An upright picture of 8-bit red, green, blue samples, row by row.
struct RgbPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width x height x 3
};

// Decodes a JPEG, PNG or TIFF (known by its first bytes, else by its extension), turned upright
// by its stored orientation, as 8-bit RGB: grey fills the three channels, alpha is dropped,
// wider samples are scaled to 8 bits. A picture whose decoded size exceeds
// kMaxDecodedPictureBytes is refused from its header. Failures read "couldn't read the
// picture: {reason}". Safe for concurrent use by multiple threads.
Result<RgbPicture> load_picture(const std::filesystem::path& path);

// Resamples to exactly width x height with a linear (triangle) filter whose support widens with
// the reduction on each axis; the picture's own size gives a copy. Both sides must be at least 1.
Result<RgbPicture> resize_linear(const RgbPicture& picture, std::uint32_t width, std::uint32_t height);

// Writes `source` (JPEG, PNG or TIFF, known by its first bytes, else by its extension) as a
// new JPEG at `output`: turned upright by its stored orientation when `apply_orientation`,
// scaled down by fitted_size when `max_size` is given, at `quality` held to 1..100.
// Answers true when the JPEG was written; false otherwise, and then `output` is left as it
// was, or removed when this call had started writing it. Runs on the calling thread.
// Safe for concurrent use by multiple threads.
bool resize_to_jpeg(const std::filesystem::path& source, const std::filesystem::path& output,
                    std::optional<std::uint32_t> max_size, std::uint8_t quality, bool apply_orientation);

// Shrinks each picture in place, in order: with no quality, only pictures whose header gives a
// longer side above `max_size` are rewritten (at kDefaultShrinkQuality); with a quality, every
// picture is tried. A rewritten picture keeps its path (a PNG then holds JPEG data); one that
// can't be rewritten stays byte for byte as it was. The new JPEG is written beside the
// picture under a name unique to the call, created exclusively, and renamed over the
// picture; it is removed whenever it does not replace the picture. Never fails.
// Safe for concurrent use by multiple threads, also on pictures of one folder.
void shrink_picture(const std::vector<std::filesystem::path>& pictures, std::uint32_t max_size,
                    std::optional<std::uint8_t> quality, bool apply_orientation);

}  // namespace mk
