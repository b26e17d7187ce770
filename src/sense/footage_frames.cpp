/*
 * Turns a clip into timed still files by running ffmpeg, then decodes them into pictures.
 * clip_frames tries one pass over the keyframes first and takes their times from the showinfo
 * lines ffmpeg logs; if that gives fewer than two frames, it grabs stills at evenly spread times
 * instead. Both ways hand on files in the work folder with no picture attached, so
 * load_frame_pictures has to run afterwards, while those files still exist. A failed tool run is
 * not an error by itself: what counts is which files are there.
 */
#include "sense/footage_frames.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/text.h"
#include "sense/tools.h"

namespace mk::sense {
namespace fs = std::filesystem;

namespace {

// Limits the longer side to 768 without enlarging, and -2 derives the other side as an even
// number: 1920x1080 becomes 768x432, 1080x1920 becomes 432x768.
constexpr const char* kGrabScale = "scale='if(gt(iw,ih),min(768,iw),-2)':'if(gt(iw,ih),-2,min(768,ih))'";

// The time of one showinfo line, or none when its word doesn't read as a number.
std::optional<double> showinfo_time(const std::string& line) {
  // The line must contain this key, which extract_keyframes checks before calling; the search
  // result is used without a test.
  constexpr std::string_view kKey = "pts_time:";
  std::size_t at = line.find(kKey);
  std::string_view rest = std::string_view(line).substr(at + kKey.size());
  if (std::size_t next = rest.find(kKey); next != std::string_view::npos) rest = rest.substr(0, next);
  auto words = split_unicode_white_space(rest);
  if (words.empty()) return std::nullopt;
  return parse_tool_number(words.front());
}

bool usable_grab(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  auto size = fs::file_size(file, ec);
  return !ec && size > 200;
}

std::string two_decimals(double t) { return fmt::format("{:.2f}", t); }

}  // namespace

// With the default limits a full batch of 20 inputs gets 30 + 2 * 20 = 70 seconds.
std::uint64_t grab_batch_limit(const GrabLimits& limits, std::size_t inputs) {
  return limits.batch_seconds + limits.per_input_seconds * inputs;
}

// A 600 s clip gets 1260 s; from 870 s on the cap of 1800 holds.
std::uint64_t keyframe_limit(double duration) { return tool_limit(std::min(2 * duration + 60, 1800.0)); }

std::string keyframe_filter(double duration) {
  // Spaces the keyframes so that about 240 cover a long clip: 600 s gives one every 2.5 s, while
  // clips up to 120 s stay at the 0.5 s floor.
  const double interval = std::max(duration / 240.0, 0.5);
  return fmt::format("select='isnan(prev_selected_t)+gte(t-prev_selected_t\\,{:.3f})',scale=448:-2,showinfo", interval);
}

std::vector<ClipFrame> extract_keyframes(const fs::path& ffmpeg, const fs::path& clip, double duration,
                                         const fs::path& work) {
  const fs::path folder = work / "k";
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The info log level is needed because showinfo writes its lines there, and vfr stops ffmpeg
  // from repeating frames to fill gaps, which would break the match between log lines and numbered
  // files.
  ToolCommand command{ffmpeg,
                      {"-hide_banner", "-nostats", "-loglevel", "info", "-y", "-skip_frame", "nokey", "-i", clip.string(),
                       "-an", "-sn", "-dn", "-vf", keyframe_filter(duration), "-fps_mode", "vfr", "-q:v", "4",
                       (folder / "k%05d.jpg").string()}};
  auto run = run_tool(command, keyframe_limit(duration));
  if (!run) return {};
  std::vector<ClipFrame> frames;
  // The n-th logged frame is the n-th file; a line whose time doesn't read loses only its own
  // frame, so no later keyframe (and no cut) moves onto its neighbour's time.
  std::size_t n = 0;
  for (const std::string& line : tool_lines(run->err)) {
    if (line.find("Parsed_showinfo") == std::string::npos || line.find("pts_time:") == std::string::npos) continue;
    ++n;
    auto time = showinfo_time(line);
    if (!time) continue;
    fs::path file = folder / fmt::format("k{:05d}.jpg", n);
    if (!fs::is_regular_file(file, ec)) continue;
    frames.push_back(ClipFrame{*time, std::move(file), std::nullopt});
  }
  return frames;
}

std::vector<ClipFrame> grab_frames(const fs::path& ffmpeg, const fs::path& clip, const std::vector<double>& times,
                                   const fs::path& folder, const GrabLimits& limits) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Numbered by position in the whole list, not in the batch, so the check after the batches finds
  // each time's file.
  auto output = [&](std::size_t k) { return (folder / fmt::format("f{:02d}.jpg", k)).string(); };
  constexpr std::size_t kBatch = 20;
  for (std::size_t start = 0; start < times.size(); start += kBatch) {
    const std::size_t count = std::min(kBatch, times.size() - start);
    ToolCommand command{ffmpeg, {"-hide_banner", "-loglevel", "error", "-y"}};
    for (std::size_t j = 0; j < count; ++j) {
      // Placed before its -i, -ss seeks within that input, so each time needs an input of its own
      // even though the clip is the same.
      command.args.insert(command.args.end(), {"-ss", two_decimals(times[start + j]), "-i", clip.string()});
    }
    for (std::size_t j = 0; j < count; ++j) {
      command.args.insert(command.args.end(), {"-map", fmt::format("{}:v:0", j), "-frames:v", "1", "-vf", kGrabScale,
                                               "-q:v", "5", output(start + j)});
    }
    (void)run_tool(command, grab_batch_limit(limits, count));
  }
  std::vector<ClipFrame> frames;
  for (std::size_t k = 0; k < times.size(); ++k) {
    fs::path file = output(k);
    if (!usable_grab(file)) {
      ToolCommand alone{ffmpeg,
                        {"-hide_banner", "-loglevel", "error", "-y", "-ss", two_decimals(times[k]), "-i", clip.string(),
                         "-frames:v", "1", "-vf", kGrabScale, "-q:v", "5", file.string()}};
      (void)run_tool(alone, limits.retry_seconds);
      if (!usable_grab(file)) continue;
    }
    // The time kept is the one asked for, not one read back from ffmpeg.
    frames.push_back(ClipFrame{times[k], std::move(file), std::nullopt});
  }
  return frames;
}

std::vector<double> fallback_times(double duration) {
  const bool known = std::isfinite(duration) && duration > 0;
  const std::size_t n =
      known ? static_cast<std::size_t>(std::clamp(std::ceil(duration / 5.0), 3.0, 60.0)) : std::size_t{3};
  const double d = known ? duration : 0.0;
  std::vector<double> times(n);
  // Takes the middle of each of n equal slices, which keeps clear of the clip's very end: 12 s
  // gives three slices and the times 2, 6 and 10. With an unknown length all three times are 0.
  for (std::size_t i = 0; i < n; ++i) times[i] = std::round((static_cast<double>(i) + 0.5) * d / static_cast<double>(n) * 100.0) / 100.0;
  return times;
}

Result<std::vector<ClipFrame>> clip_frames(const fs::path& ffmpeg, const fs::path& clip, double duration,
                                           const fs::path& work, const GrabLimits& limits) {
  auto frames = extract_keyframes(ffmpeg, clip, duration, work);
  if (frames.size() >= 2) return frames;
  frames = grab_frames(ffmpeg, clip, fallback_times(duration), work / "e", limits);
  // Success therefore means at least one frame, which analyse_in relies on when it reads the last
  // frame's time.
  if (frames.empty()) return fail(kNoFrames);
  return frames;
}

void load_frame_pictures(std::vector<ClipFrame>& frames) {
  // A few threads share the decoding: on its own it was the largest part of the analysis that
  // isn't ffmpeg's (about 450 ms of a ten-minute clip's 240 keyframes, 150 ms on three).
  const std::size_t lanes = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 3);
  // Hands each index to exactly one thread, so the threads write to different frames and need no
  // lock as long as the vector isn't resized.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < frames.size(); i = next++) {
      auto picture = load_picture(frames[i].path);
      if (picture) frames[i].picture = std::move(*picture);
      else frames[i].picture.reset();
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t k = 1; k < lanes && k < frames.size(); ++k) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the calling thread decodes what is left
    }
  }
  work();
  for (auto& t : helpers) t.join();
}

}  // namespace mk::sense
