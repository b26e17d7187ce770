#include "clips/frame_pictures.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "clips/arri_tool.h"
#include "clips/clip_probe.h"
#include "clips/frame_folders.h"
#include "clips/frame_picks.h"
#include "clips/media_queries.h"
#include "clips/raw_kinds.h"
#include "clips/rawclip_driver.h"
#include "common/text.h"
#include "platform/process.h"
#include "tools/file_names.h"
#include "tools/media_tools.h"
#include "tools/picture_convert.h"

namespace mk {
namespace fs = std::filesystem;
namespace {

// Turns the picture into 16-bit RGB, stretches each channel's levels on its own and applies
// a 0.4545 gamma: ProRes RAW frames come out of the decoder flat and dark.
constexpr std::string_view kProResRawChain =
    R"~(format=rgb48le,normalize=independence=1:smoothing=0,lutrgb=r='gammaval(0.4545)':g='gammaval(0.4545)':b='gammaval(0.4545)')~";

// Stretches the luma about mid-grey by 1.35 and raises it to the power 1/0.92, and both
// chroma planes about their neutral value by 1.5, each clipped to the plane's legal range.
constexpr std::string_view kBoost =
    R"~(lutyuv=y='minval+(maxval-minval)*pow(clip(((val-minval)/(maxval-minval)-0.5)*1.35+0.5\,0\,1)\,1/0.92)':u='clip((val-if(minval\,(minval+maxval)/2\,(maxval+1)/2))*1.5+if(minval\,(minval+maxval)/2\,(maxval+1)/2)\,minval\,maxval)':v='clip((val-if(minval\,(minval+maxval)/2\,(maxval+1)/2))*1.5+if(minval\,(minval+maxval)/2\,(maxval+1)/2)\,minval\,maxval)')~";

constexpr std::string_view kFrameEnd = "_f1.jpg";

// ffmpeg's picture writer reads "%d" in an output name as a frame number and writes elsewhere
// (a clip "A%d.mov" would land on "A1_MOV_…", another clip's picture); "-update 1" makes it
// write the name as given. Names without "%" keep the plain argument list.
void push_output(std::vector<std::string>& args, const fs::path& output) {
  if (output.native().find('%') != std::string::npos) {
    args.emplace_back("-update");
    args.emplace_back("1");
  }
  args.push_back(output.string());
}

// The clip path as a path of its last component: trailing separators and "." steps dropped,
// so "/card/A002_C004/" names the folder A002_C004 in /card.
fs::path without_trailing(const std::string& clip) {
  std::string s = clip;
  for (;;) {
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    else if (s.size() > 2 && s.ends_with("/.")) s.resize(s.size() - 2);
    else break;
  }
  return fs::path(s);
}

std::optional<fs::path> file_name_of(const std::string& clip) {
  fs::path p = without_trailing(clip);
  fs::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::string name_text(const std::string& clip) {
  auto name = file_name_of(clip);
  return name ? lossy_utf8(name->native()) : std::string();
}

std::string no_picture_message(const std::string& name, const std::string& kind) {
  return fmt::format(
      "No picture for {} ({}) yet: Mavikord can't decode this raw format itself. If the camera recorded a proxy, "
      "keep it beside the clip or in a Proxy folder next to it and scan again. The clip's time, timecode and "
      "position are still used.",
      name, kind);
}

// The helper's answer when it has no decoder for the clip: the SDK's libraries aren't there
// (or won't start), or this build lacks the format. Said as "not installed", with the proxy
// as the way to a picture, since the SDK's status code alone tells the user nothing.
bool decoder_missing(const Failure& helper_error) { return helper_error.is(Kind::notInstalled); }

std::string no_decoder_message(const std::string& name, const std::string& kind, const std::string& said) {
  return fmt::format(
      "No picture for {} ({}) yet: the raw decoder for these clips isn't installed, and there's no proxy beside the "
      "clip. If the camera recorded a proxy, keep it beside the clip or in a Proxy folder next to it and scan again; "
      "Mavikord shows the proxy's frames. The clip's time, timecode and position are still used. The raw decoder "
      "said: {}",
      name, kind, said);
}

bool output_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::optional<fs::path> found_tool(const std::string& name) {
  auto p = locate_ffmpeg_tool(name);
  return p ? std::optional<fs::path>(*p) : std::nullopt;
}

// One ffmpeg run that started: how it ended, or the runner's sentence when it was stopped at its
// limit. A run that can't start fails with the system's text of why.
struct FfmpegRun {
  std::optional<ProcessResult> done;  // none when it was stopped at its limit
  std::string stopped;                // the runner's sentence for a stopped run
};
Result<FfmpegRun> run_ffmpeg(const fs::path& ffmpeg, const std::vector<std::string>& args,
                             std::chrono::milliseconds limit) {
  std::vector<std::string> argv{ffmpeg.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.time_limit = limit;
  options.output_cap = 1u << 20;
  auto run = run_process(argv, options);
  if (!run) return fail(run.error().why);
  if (run->timed_out) {
    auto secs = std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(limit).count());
    return FfmpegRun{std::nullopt, fmt::format("{} didn't finish within {} second{} and was stopped.",
                                               ffmpeg.filename().string(), secs, secs == 1 ? "" : "s")};
  }
  return FfmpegRun{std::move(*run), {}};
}

Result<std::vector<std::string>> waveform_road(const FrameRequest& r, const fs::path& ffmpeg,
                                               const FrameTimeLimits& limits) {
  MK_ASSIGN(output, frame_output_path(r.clip, r.out_dir, 0));
  std::error_code ec;
  auto bytes = fs::file_size(r.clip, ec);
  auto limit = limits.waveform ? *limits.waveform : waveform_time_limit(ec ? 0 : bytes);
  auto ffprobe = found_tool("ffprobe");
  const std::uint32_t unlaid = ffprobe ? ffprobe_unlaid_channels(*ffprobe, r.clip, limits.probe) : 0;
  MK_ASSIGN(run, run_ffmpeg(ffmpeg, waveform_args(r.clip, output, r.max_px, unlaid), limit));
  if (run.done && run.done->succeeded() && output_exists(output))
    return std::vector<std::string>{lossy_utf8(output.native())};
  // ffmpeg's first cause is the one that matters; the lines after it are its filter graph
  // giving up in turn, in words that mean nothing to the user.
  std::string details = std::move(run.stopped);
  if (run.done) {
    const std::string err = lossy_utf8(run.done->err);
    const auto causes = tool_failure_causes(err, r.clip);
    details = causes.empty() ? std::string(trim_unicode_white_space(err)) : causes.front();
  }
  return fail(fmt::format("Couldn't draw the waveform of {}: {}", r.clip, details));
}

// The helper writes each frame at its pattern with "{n}" replaced by the frame's number; it
// replaces the first "{n}" only, so the number goes at the end of the file name alone.
std::string helper_pattern(const fs::path& first) {
  std::string text = lossy_utf8(first.native());
  text.resize(text.size() - kFrameEnd.size());
  return text + "_f{n}.jpg";
}

struct HelperOutcome {
  std::vector<std::string> frames;
  std::optional<Failure> error;
};
Result<HelperOutcome> helper_road(const FrameRequest& r, const fs::path& helper, std::uint32_t count,
                                  const FrameTimeLimits& limits) {
  MK_ASSIGN(first, frame_output_path(r.clip, r.out_dir, 0));
  // A "{n}" already in the folder or the clip's name would take the frame number in its place.
  if (lossy_utf8(first.native()).find("{n}") != std::string::npos) return HelperOutcome{};
  auto limit = limits.helper ? *limits.helper : helper_time_limit(count);
  auto answer = run_rawclip_helper(
      helper, {"frames", r.clip, std::to_string(r.max_px), std::to_string(count), helper_pattern(first)}, limit);
  if (!answer) return HelperOutcome{{}, answer.error()};
  HelperOutcome out;
  if (auto it = answer->find("frames"); it != answer->end() && it->is_array())
    for (const auto& f : *it) out.frames.push_back(f.is_string() ? f.get<std::string>() : f.dump());
  return out;
}

// Frames through ffmpeg. nullopt source: nothing to read, no picture.
Result<std::vector<std::string>> video_road(const FrameRequest& r, const fs::path& ffmpeg,
                                            const std::optional<std::string>& source, bool prores_raw,
                                            std::uint32_t count, const FrameTimeLimits& limits) {
  std::vector<std::string> made;
  if (!source) return made;
  std::string filter = video_frame_filter(r.max_px, prores_raw, r.boost);
  for (std::uint32_t i = 0; i < count; ++i) {
    MK_ASSIGN(output, frame_output_path(r.clip, r.out_dir, i));
    MK_ASSIGN(run, run_ffmpeg(ffmpeg, video_frame_args(frame_seek_text(i, count, r.duration_sec), *source, filter,
                                                       output),
                              limits.frame));
    if (run.done && run.done->succeeded() && output_exists(output)) made.push_back(lossy_utf8(output.native()));
  }
  return made;
}

Result<std::vector<std::string>> folder_road(const FrameRequest& r, std::uint32_t count,
                                             const FrameTimeLimits& limits) {
  auto folder = frame_folder_format(r.clip);
  if (!folder) return fail(fmt::format("{} isn't a clip", r.clip));
  std::vector<std::string> made;
  if (folder->kind == "CinemaDNG") {
    auto ffmpeg = found_tool("ffmpeg");
    std::uint32_t limit = std::clamp<std::uint32_t>(r.max_px, 64, 4000);
    auto indices = even_frame_indices(folder->frames.size(), count);
    for (std::size_t k = 0; k < indices.size(); ++k) {
      MK_ASSIGN(output, frame_output_path(r.clip, r.out_dir, static_cast<std::uint32_t>(k)));
      if (picture_to_jpeg(folder->frames[indices[k]], output, kFitInside, limit, std::uint8_t{80}, ffmpeg))
        made.push_back(lossy_utf8(output.native()));
    }
  } else if (folder->kind == "ARRIRAW") {
    if (auto tool = art_cmd_path()) {
      auto namer = [&](std::uint32_t i) { return frame_output_path(r.clip, r.out_dir, i); };
      made = arri_frame_export(*tool, r.clip, folder->frames.size(), count, r.max_px, namer, limits.art_frame);
    }
    if (made.empty() && !folder->frames.empty()) MK_TRY(frame_output_path(r.clip, r.out_dir, 0));
  }
  if (!made.empty()) return made;
  return fail(no_picture_message(name_text(r.clip), folder->kind));
}

Result<std::vector<std::string>> file_roads(const FrameRequest& r, std::uint32_t count,
                                            const FrameTimeLimits& limits) {
  MK_ASSIGN(ffmpeg, locate_ffmpeg_tool("ffmpeg"));
  const std::string ext = lowercase_extension(r.clip);
  if (ext == "wav" || ext == "bwf") return waveform_road(r, ffmpeg, limits);

  auto ffprobe = found_tool("ffprobe");
  std::string codec = ffprobe ? ffprobe_codec_name(*ffprobe, r.clip, limits.probe) : std::string();
  const auto kind = raw_format_name(ext, codec, "");

  // An MXF whose codec ffprobe can't name may be ARRIRAW: ARRI's tool, when installed, tries
  // it first, as the clip sound source does.
  if (ffprobe && ext == "mxf" && codec.empty()) {
    if (auto tool = art_cmd_path()) {
      auto namer = [&](std::uint32_t i) { return frame_output_path(r.clip, r.out_dir, i); };
      auto total = ffprobe_frame_count(*ffprobe, r.clip, limits.probe);
      auto made = arri_frame_export(*tool, r.clip, total, count, r.max_px, namer, limits.art_frame);
      if (!made.empty()) return made;
    }
  }

  std::optional<Failure> helper_error;
  if (kind && (*kind == "RED R3D" || *kind == "Nikon N-RAW" || *kind == "Blackmagic RAW")) {
    if (auto helper = locate_rawclip_helper()) {
      MK_ASSIGN(got, helper_road(r, *helper, count, limits));
      if (!got.frames.empty()) return std::move(got.frames);
      helper_error = std::move(got.error);
    }
  }

  std::optional<std::string> source;
  if (!kind || *kind == "ProRes RAW") source = r.clip;
  else source = find_proxy(r.clip);
  MK_ASSIGN(made, video_road(r, ffmpeg, source, kind && *kind == "ProRes RAW", count, limits));
  if (!made.empty()) return made;

  if (!kind) return fail(fmt::format("Couldn't grab frames from {}", r.clip));
  MK_TRY(frame_output_path(r.clip, r.out_dir, 0));
  if (helper_error && decoder_missing(*helper_error))
    return fail(no_decoder_message(name_text(r.clip), *kind, *helper_error));
  if (helper_error)
    return fail(fmt::format("{} ({}): the raw decoder couldn't read it: {}", name_text(r.clip), *kind, helper_error->words()));
  return fail(no_picture_message(name_text(r.clip), *kind));
}

}  // namespace

std::chrono::milliseconds waveform_time_limit(std::uintmax_t file_bytes) {
  return std::chrono::minutes(2) + std::chrono::seconds(file_bytes / (10u * 1000u * 1000u));
}

std::chrono::milliseconds helper_time_limit(std::uint32_t frames) {
  return std::chrono::minutes(1) + std::chrono::seconds(30) * static_cast<std::int64_t>(frames);
}

std::uint32_t working_frame_count(std::uint32_t count) { return count == 0 ? 1 : std::min(count, kMaxFrames); }

Result<fs::path> frame_output_path(const std::string& clip, const fs::path& out_dir, std::uint32_t position) {
  auto name = file_name_of(clip);
  if (!name) return fail("Bad file name");
  fs::path ext = name->extension();
  std::string stem = lossy_utf8(name->stem().native());
  std::string upper = ext.empty() ? std::string("SEQ") : full_upper_utf8(lossy_utf8(ext.native().substr(1)));
  std::string key = preview_folder_key(without_trailing(clip));
  return out_dir / fmt::format("{}_{}_{}_f{}.jpg", stem, upper, key, std::uint64_t{position} + 1);
}

std::pair<std::uint32_t, std::uint32_t> waveform_size(std::uint32_t max_px) {
  std::uint32_t w = std::clamp<std::uint32_t>(max_px, 320, 1920);
  return {w, w * 9 / 16};
}

std::vector<std::string> waveform_args(const std::string& sound, const fs::path& output, std::uint32_t max_px,
                                       std::uint32_t unlaid_channels) {
  auto [w, h] = waveform_size(max_px);
  std::string mono = "aformat=channel_layouts=mono";
  if (unlaid_channels > 1) {
    // Every channel at an equal share ("<" keeps the sum within full scale).
    mono = "pan=mono|c0<c0";
    for (std::uint32_t c = 1; c < unlaid_channels; ++c) mono += fmt::format("+c{}", c);
  }
  std::vector<std::string> args = {
      "-v", "error", "-y", "-i", sound, "-filter_complex",
      fmt::format("{},showwavespic=s={}x{}:colors=0xE3A33B:scale=sqrt:draw=full", mono, w, h),
      "-frames:v", "1", "-q:v", "3"};
  push_output(args, output);
  return args;
}

std::string video_frame_filter(std::uint32_t max_px, bool prores_raw, bool boost) {
  std::string filter = fmt::format("scale='min(iw,{})':-2", max_px);
  if (prores_raw) filter.append(",").append(kProResRawChain);
  if (boost) filter.append(",").append(kBoost);
  return filter;
}

std::string frame_seek_text(std::uint32_t i, std::uint32_t count, double duration_sec) {
  double t = duration_sec > 0 ? (i + 0.5) * duration_sec / count : 0.0;
  return fmt::format("{:.3f}", t);
}

std::vector<std::string> video_frame_args(const std::string& seek, const std::string& source, const std::string& filter,
                                          const fs::path& output) {
  std::vector<std::string> args = {"-v", "error", "-y", "-ss", seek, "-i", source, "-frames:v", "1", "-vf", filter,
                                   "-q:v", "3"};
  push_output(args, output);
  return args;
}

Result<std::vector<std::string>> extract_frames(const FrameRequest& request, const FrameTimeLimits& limits) {
  std::error_code ec;
  fs::create_directories(request.out_dir, ec);
  if (ec) return fail(io_error_text(ec));
  const std::uint32_t count = working_frame_count(request.count);
  if (fs::is_directory(request.clip, ec)) return folder_road(request, count, limits);
  return file_roads(request, count, limits);
}

}  // namespace mk
