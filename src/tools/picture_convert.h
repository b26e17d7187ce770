#pragma once
// One still picture to a JPEG file: in process for JPEG, PNG and TIFF, through ffmpeg for
// everything else (raws, frames of other kinds), and the text an I/O error is shown with.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace mk {

// How long one ffmpeg conversion may run before it is stopped.
inline constexpr std::chrono::milliseconds kPictureConvertTimeLimit{std::chrono::minutes(5)};

// fit_mode 1 means "fit inside size_limit x size_limit"; any other value keeps the size.
inline constexpr std::uint32_t kFitInside = 1;

// ffmpeg's JPEG quality index (2 best .. 31 worst) for a quality of 0..255: v is 99 for 0,
// 100 - q for 1..100 and 0 above; the index is 2 + floor(29 v / 99). 85 gives 6.
int ffmpeg_jpeg_quality_index(std::uint8_t quality);

// The ffmpeg arguments (after the program) that convert `source` into `output`.
std::vector<std::string> picture_to_jpeg_ffmpeg_args(const std::filesystem::path& source,
                                                     const std::filesystem::path& output, std::uint32_t fit_mode,
                                                     std::uint32_t size_limit, std::optional<std::uint8_t> quality);

// Converts `source` to a JPEG at `output`, quality `quality` or 85. Sources ending "jpg",
// "jpeg", "png", "tif" or "tiff" (any case) go through resize_to_jpeg first, orientation not
// applied; when that fails, or for any other source, ffmpeg at `ffmpeg` (when given) converts
// its first frame, never turned or enlarged. True when the output exists after a conversion
// that succeeded; false on every failure, reported to no one. Blocks up to
// kPictureConvertTimeLimit for ffmpeg. Safe for concurrent use by multiple threads.
bool picture_to_jpeg(const std::filesystem::path& source, const std::filesystem::path& output,
                     std::uint32_t fit_mode, std::uint32_t size_limit, std::optional<std::uint8_t> quality,
                     const std::optional<std::filesystem::path>& ffmpeg);

// The text an I/O error is shown with, on one line: for a system error the system's message
// and " (os error N)", otherwise the error's own description.
std::string io_error_text(const std::error_code& ec);

}  // namespace mk
