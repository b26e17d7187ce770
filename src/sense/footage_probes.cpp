/*
 * Each measurement runs a tool and passes its output to a parser that needs no process of its own.
 * For camera movement, raw grey frames go to motion_of_frames, which runs best_shift on
 * neighbouring frames and turns the series of shifts into a label. The frame rate comes from
 * ffprobe's standard output, and the sound peak from ffmpeg's error stream. A run that fails
 * becomes an empty result, 0 or false, so a caller can't tell it from a clip with nothing to
 * report. The functions keep no state between calls.
 */
#include "sense/footage_probes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "common/text.h"
#include "sense/tools.h"

namespace mk::sense {
namespace fs = std::filesystem;

// Tries 25 x 25 shifts and scores each by mean absolute grey difference. Rows are trimmed to the
// frame but columns aren't, so a band must leave 12 pixels free on both sides: kWholeBand samples
// columns 14 to 144, which reach 2 to 156 when shifted.
Shift best_shift(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, const Band& band) {
  std::uint64_t best_score = std::numeric_limits<std::uint64_t>::max();
  Shift best{};
  int best_reach = std::numeric_limits<int>::max();
  for (int dy = -12; dy <= 12; ++dy) {
    // The rows whose shifted row lies inside the frame, and so the points this dy compares.
    int first_row = band.first_row;
    while (first_row + dy < 0) first_row += 2;
    // Moving by 2 keeps to the sampling grid. With kWholeBand and dy = 12, row 78 would land on
    // 90, just past the frame, so the last row becomes 76.
    int last_row = band.last_row;
    while (last_row + dy >= kProbeHeight) last_row -= 2;
    if (last_row < first_row) continue;
    const auto count = static_cast<std::uint64_t>((last_row - first_row) / 2 + 1) * static_cast<std::uint64_t>(band.columns);
    if (count <= 200) continue;
    for (int dx = -12; dx <= 12; ++dx) {
      // A shift whose running score already exceeds the best can neither beat nor tie it, so
      // its remaining rows are skipped: this took the 30 motion searches of a ten-minute clip
      // from 1.5 s to 0.6 s (-O2, one core), the part of the analysis ffmpeg doesn't do, and the
      // answer is the full search's.
      std::uint64_t sum = 0;
      bool beaten = false;
      for (int y = first_row; y <= last_row; y += 2) {
        const std::uint8_t* row_a = a.data() + static_cast<std::size_t>(y) * kProbeWidth + band.first_column;
        const std::uint8_t* row_b = b.data() + static_cast<std::size_t>(y + dy) * kProbeWidth + band.first_column + dx;
        for (int c = 0; c < 2 * band.columns; c += 2) sum += static_cast<std::uint64_t>(std::abs(int{row_a[c]} - int{row_b[c]}));
        // The same rounding as the final score, on a sum that can't shrink, so stopping here can't
        // drop a winner.
        if (best_score != std::numeric_limits<std::uint64_t>::max() && sum * 1000 / count > best_score) {
          beaten = true;
          break;
        }
      }
      if (beaten) continue;
      // Dividing by the count lets shifts with trimmed rows compete fairly. The score is in
      // thousandths of a grey level: a sum of 2310 over 2310 points gives 1000.
      const std::uint64_t score = sum * 1000 / count;
      // A plain wall or a clear sky ties on every shift; the nearest to still wins there,
      // otherwise a locked-off shot of one would read as a pan.
      const int reach = std::abs(dx) + std::abs(dy);
      if (score < best_score || (score == best_score && reach < best_reach)) {
        best_score = score;
        best = {dx, dy};
        best_reach = reach;
      }
    }
  }
  return best;
}

MotionResult motion_of_frames(std::string_view raw) {
  const std::size_t n_frames = raw.size() / kProbeFrameBytes;
  if (n_frames < 4) return {};
  // A view into `raw`, not a copy.
  auto frame = [&](std::size_t i) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw.data()) + i * kProbeFrameBytes,
                                         kProbeFrameBytes);
  };
  std::vector<float> xs, ys, zs;
  for (std::size_t i = 0; i + 1 < n_frames; ++i) {
    auto a = frame(i);
    auto b = frame(i + 1);
    // The whole band gives the pan and tilt; the four edge bands serve the zoom measure alone.
    const Shift whole = best_shift(a, b, kWholeBand);
    const Shift left = best_shift(a, b, kLeftBand);
    const Shift right = best_shift(a, b, kRightBand);
    const Shift top = best_shift(a, b, kTopBand);
    const Shift bottom = best_shift(a, b, kBottomBand);
    xs.push_back(static_cast<float>(whole.dx));
    ys.push_back(static_cast<float>(whole.dy));
    // Content spreading out from the centre (a push-in) moves the right and bottom edges out
    // and the left and top ones in, so spreading reads positive.
    zs.push_back(static_cast<float>((static_cast<double>(right.dx - left.dx) / 80.0 +
                                     static_cast<double>(bottom.dy - top.dy) / 45.0) /
                                    2.0));
  }
  const float n = static_cast<float>(xs.size());
  float sx = 0, sy = 0, sz = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    sx += xs[i];
    sy += ys[i];
    sz += zs[i];
  }
  const float mx = sx / n, my = sy / n, mz = sz / n;
  float vx = 0, vy = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    vx += (xs[i] - mx) * (xs[i] - mx);
    vy += (ys[i] - my) * (ys[i] - my);
  }
  // The spread of the shifts around their mean, so a steady pan of 3 pixels a frame has no shake,
  // while dx swinging evenly between +2 and -2 has a shake of 2.
  const float shake = std::sqrt(vx / n + vy / n);
  MotionResult r;
  r.shake = shake;
  // The order decides: shake hides any other movement, and a zoom wins over a pan. What falls
  // between the thresholds, such as a mean dx of 0.4, keeps an empty label.
  if (shake > 1.2f) r.label = "handheld";
  else if (mz > 0.004f) r.label = "push in";
  else if (mz < -0.004f) r.label = "pull out";
  else if (std::abs(mx) >= 0.6f && std::abs(mx) >= std::abs(my)) r.label = "pan";
  else if (std::abs(my) >= 0.6f) r.label = "tilt";
  else if (std::abs(mx) < 0.25f && std::abs(my) < 0.25f && shake < 0.5f) r.label = "static shot";
  return r;
}

std::optional<std::string> motion_probe_frames(const fs::path& ffmpeg, const fs::path& clip, double start, double middle) {
  // A middle of 5 starts the window at 4.4, but a shot starting at 4.8 moves it to 4.8, so frames
  // before the cut don't read as movement. A NaN start sets no such bound.
  const double ss = std::isnan(start) ? std::max(middle - 0.6, 0.0) : std::max({middle - 0.6, start, 0.0});
  // About 12 frames come back on standard output. The scale and the one-byte grey format must
  // agree with kProbeFrameBytes, or motion_of_frames would cut the stream at the wrong places.
  auto run = run_tool({ffmpeg,
                       {"-hide_banner", "-loglevel", "error", "-ss", fmt::format("{:.2f}", ss), "-i", clip.string(), "-t",
                        "1.2", "-an", "-sn", "-vf",
                        fmt::format("fps=10,scale={}:{},format=gray", kProbeWidth, kProbeHeight), "-f", "rawvideo",
                        "-"}},
                      60);
  if (!run) return std::nullopt;
  return std::move(run->out);
}

MotionResult motion_probe(const fs::path& ffmpeg, const fs::path& clip, double start, double middle) {
  auto raw = motion_probe_frames(ffmpeg, clip, start, middle);
  return raw ? motion_of_frames(*raw) : MotionResult{};
}

// "30000/1001" gives about 29.97. A denominator that doesn't read, or is below 1, counts as 1, so
// "0/0" gives 0 and nothing divides by zero.
double frame_rate_of_text(std::string_view text) {
  if (std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    const double num = parse_tool_number(text.substr(0, slash)).value_or(0.0);
    const double den = parse_tool_number(text.substr(slash + 1)).value_or(1.0);
    return num / std::max(den, 1.0);
  }
  return parse_tool_number(text).value_or(0.0);
}

double frame_rate_probe(const fs::path& clip) {
  const fs::path* ffprobe = ffprobe_path();
  if (!ffprobe) return 0;
  // These output options leave the bare value, with no section wrapper or key for the parser to
  // strip.
  auto run = run_tool({*ffprobe,
                       {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=r_frame_rate", "-of",
                        "default=noprint_wrappers=1:nokey=1", clip.string()}},
                      30);
  if (!run) return 0;
  const std::string text = lossy_utf8(run->out);
  return frame_rate_of_text(trim_unicode_white_space(text));
}

bool clipped_in_log(std::string_view err) {
  constexpr std::string_view kKey = "max_volume:";
  for (const std::string& line : tool_lines(err)) {
    std::size_t at = line.find(kKey);
    if (at == std::string::npos) continue;
    std::string_view rest = std::string_view(line).substr(at + kKey.size());
    // If the key occurs twice on one line, the number is taken from between the two.
    if (std::size_t next = rest.find(kKey); next != std::string_view::npos) rest = rest.substr(0, next);
    rest = trim_unicode_white_space(rest);
    while (rest.ends_with("dB")) rest.remove_suffix(2);
    rest = trim_unicode_white_space(rest);
    // -0.1 counts and -0.2 doesn't. A value that doesn't parse is passed over, and later lines can
    // still answer.
    if (auto peak = parse_tool_number(rest); peak && *peak >= -0.1) return true;
  }
  return false;
}

bool clipped_sound_probe(const fs::path& ffmpeg, const fs::path& clip, double duration) {
  // volumedetect reports at info level, so a quieter log level would leave nothing to parse. The
  // time limit grows with the clip: 660 for 600 seconds, and 900 from 840 seconds up.
  auto run = run_tool({ffmpeg,
                       {"-hide_banner", "-nostats", "-loglevel", "info", "-i", clip.string(), "-vn", "-sn", "-af",
                        "volumedetect", "-f", "null", "-"}},
                      tool_limit(std::min(60.0 + duration, 900.0)));
  if (!run) return false;
  return clipped_in_log(run->err);
}

}  // namespace mk::sense
