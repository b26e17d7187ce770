/*
 * Converts a picture to JPEG, first with the in-process resizer for the formats it is tried on,
 * then with ffmpeg. picture_to_jpeg holds that order and answers only true or false, so the cause
 * of a failure is not passed on. Both ways get the same size limit and the same default quality of
 * 85, which ffmpeg_jpeg_quality_index translates to ffmpeg's scale.
 */
#include "tools/picture_convert.h"

#include <fmt/format.h>

#include "common/text.h"
#include "platform/process.h"
#include "platform/sys_error.h"
#include "tools/pictures.h"

namespace mk {

// ffmpeg's scale runs the other way, from 2 (best) to 31 (worst). Quality 85 gives v = 15 and 2 +
// 435 / 99 = 6 in whole numbers; 100 and above give 2, and 0 gives 31, just as 1 does.
int ffmpeg_jpeg_quality_index(std::uint8_t quality) {
  const int v = quality == 0 ? 99 : quality <= 100 ? 100 - quality : 0;
  return 2 + (29 * v) / 99;
}

std::vector<std::string> picture_to_jpeg_ffmpeg_args(const std::filesystem::path& source,
                                                     const std::filesystem::path& output, std::uint32_t fit_mode,
                                                     std::uint32_t size_limit, std::optional<std::uint8_t> quality) {
  // -noautorotate must stand before -i, as it applies to the input; it keeps the pixels in their
  // stored orientation.
  std::vector<std::string> args = {"-v", "error", "-y", "-noautorotate", "-i", source.string(), "-frames:v", "1"};
  if (fit_mode == kFitInside) {
    args.emplace_back("-vf");
    // min() keeps small pictures from being enlarged, and the quotes stop its comma from ending
    // the filter. With a limit of 1000, 4000x3000 becomes 1000x750, while 800x600 stays as it is.
    args.push_back(fmt::format("scale='min({0},iw)':'min({0},ih)':force_original_aspect_ratio=decrease", size_limit));
  }
  args.emplace_back("-q:v");
  args.push_back(std::to_string(ffmpeg_jpeg_quality_index(quality.value_or(85))));
  // ffmpeg's picture writer would read "%d" in the name as a frame number and write elsewhere.
  if (output.native().find('%') != std::string::npos) {
    args.emplace_back("-update");
    args.emplace_back("1");
  }
  args.push_back(output.string());
  return args;
}

bool picture_to_jpeg(const std::filesystem::path& source, const std::filesystem::path& output,
                     std::uint32_t fit_mode, std::uint32_t size_limit, std::optional<std::uint8_t> quality,
                     const std::optional<std::filesystem::path>& ffmpeg) {
  const std::string ext = ascii_lower(source.extension().string());
  if (ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".tif" || ext == ".tiff") {
    // In any other fit mode the size limit is ignored and the picture keeps its size.
    const auto limit = fit_mode == kFitInside ? std::optional<std::uint32_t>(size_limit) : std::nullopt;
    // A failure here is not final: the same file is then offered to ffmpeg.
    if (resize_to_jpeg(source, output, limit, quality.value_or(85), false)) return true;
  }
  if (!ffmpeg) return false;
  std::vector<std::string> argv = {ffmpeg->string()};
  for (auto& a : picture_to_jpeg_ffmpeg_args(source, output, fit_mode, size_limit, quality)) argv.push_back(std::move(a));
  ProcessOptions options;
  options.time_limit = kPictureConvertTimeLimit;
  options.output_cap = 1u << 20;
  const auto run = run_process(argv, options);
  if (!run || !run->succeeded()) return false;
  std::error_code ec;
  // An exit status of success is not enough; the output must also be there.
  return std::filesystem::exists(output, ec);
}

std::string io_error_text(const std::error_code& ec) {
  // Values of both categories are errno numbers here, so they get the same wording as other system
  // errors. Texts from other categories are flattened to one line.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  std::string text = ec.message();
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace mk
