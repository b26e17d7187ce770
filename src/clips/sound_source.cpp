/*
 * Picks where a clip's sound is read from by walking a fixed list of attempts, each falling
 * through to the next when its tool or its output is missing. An export lands in a fresh work
 * folder that leaves in the result's `temporary`, so the caller then owns its removal; a failed
 * export deletes its folder before returning. Tool lookups prefer the caller's replacements, and a
 * single time limit is settled before the attempts and handed to each export.
 */
#include "clips/sound_source.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include "base/numbers.h"
#include "clips/arri_tool.h"
#include "clips/frame_folders.h"
#include "clips/media_queries.h"
#include "clips/raw_kinds.h"
#include "clips/rawclip_driver.h"
#include "clips/work_folder.h"
#include "common/text.h"
#include "platform/process.h"
#include "tools/media_tools.h"

namespace mk {
namespace fs = std::filesystem;
namespace {

// Entries of `folder` in byte order of their paths; none when it can't be read.
std::optional<std::vector<fs::path>> sorted_entries(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return std::nullopt;
  std::vector<fs::path> out;
  for (; it != end; it.increment(ec)) out.push_back(it->path());
  // A failed step makes the iterator equal to the end and stops the loop just as a finished
  // listing does. Only `ec` tells the two apart, and a partial list is thrown away.
  if (ec) return std::nullopt;
  std::ranges::sort(out, [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return out;
}

std::string shortest_decimal(double v) { return write_number(v); }

// The sum only feeds the export time limit, so a clip that can't be measured counts as 0 instead
// of failing. For a folder, only the regular files directly inside it are added.
std::uintmax_t clip_bytes(const fs::path& clip) {
  std::error_code ec;
  if (!fs::is_directory(clip, ec)) {
    auto n = fs::file_size(clip, ec);
    return ec ? 0 : n;
  }
  std::uintmax_t total = 0;
  for (fs::directory_iterator it(clip, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    if (it->is_regular_file(fe)) total += it->file_size(fe);
  }
  return total;
}

std::optional<fs::path> helper_of(const SoundSourceTools& t) {
  return t.rawclip_helper ? t.rawclip_helper() : locate_rawclip_helper();
}
std::optional<fs::path> ffprobe_of(const SoundSourceTools& t) {
  if (t.ffprobe) return t.ffprobe();
  auto found = locate_ffmpeg_tool("ffprobe");
  return found ? std::optional<fs::path>(*found) : std::nullopt;
}
std::optional<fs::path> art_cmd_of(const SoundSourceTools& t) { return t.art_cmd ? t.art_cmd() : art_cmd_path(); }

std::optional<SoundSource> helper_sound(const fs::path& helper, const std::string& clip, double max_seconds,
                                        std::chrono::milliseconds limit) {
  auto dir = tool_temp_dir("rawsound");
  if (!dir) return std::nullopt;
  fs::path wav = *dir / "sound.wav";
  auto run = run_rawclip_helper(helper, {"audio", clip, wav.string(), shortest_decimal(max_seconds)}, limit);
  std::error_code ec;
  // A run that leaves no WAV behind counts as failed, whatever it reported.
  if (run && fs::is_regular_file(wav, ec)) return SoundSource{wav, *dir};
  delete_sound_temporary(*dir);
  return std::nullopt;
}

std::optional<SoundSource> arri_sound(const fs::path& tool, const std::string& clip, std::chrono::milliseconds limit) {
  auto dir = tool_temp_dir("arrisound");
  if (!dir) return std::nullopt;
  ProcessOptions options;
  options.time_limit = limit;
  options.output_cap = 1u << 20;
  auto run = run_process({tool.string(), "export", "--input", clip, "--skip-metadata", "--skip-look", "--output",
                          (*dir / "audio.wav").string()},
                         options);
  if (run && run->succeeded()) {
    if (auto entries = sorted_entries(*dir)) {
      // The folder is searched instead of testing for `audio.wav`, so a WAV under another name is
      // found too, the first in byte order.
      for (const auto& e : *entries)
        if (e.extension() == ".wav") return SoundSource{e, *dir};
    }
  }
  delete_sound_temporary(*dir);
  return std::nullopt;
}

}  // namespace

std::chrono::milliseconds sound_export_time_limit(std::uintmax_t clip_bytes, double max_seconds) {
  using std::chrono::milliseconds;
  // NaN, infinite, zero and negative lengths add nothing. The cap of one day also keeps the later
  // conversion to whole milliseconds in range.
  double stretch = std::isfinite(max_seconds) && max_seconds > 0 ? std::min(max_seconds, 86400.0) : 0;
  auto size_part = clip_bytes / (20u * 1024u * 1024u);
  // Ten minutes asked of a 2 GiB clip gives 120 + 600 + 102 = 822 seconds; the size part is
  // rounded down to whole seconds.
  return milliseconds(std::chrono::minutes(2)) + milliseconds(static_cast<std::int64_t>(stretch * 1000)) +
         milliseconds(std::chrono::seconds(size_part));
}

SoundSource clip_sound_source(const std::string& clip, double max_seconds, const SoundSourceTools& tools) {
  std::error_code ec;
  bool arri_folder = false;
  if (fs::is_directory(clip, ec)) {
    auto kind = frame_folder_format(clip);
    arri_folder = kind && kind->kind == "ARRIRAW";
    // Any folder but an ARRIRAW one is settled here, so below this point `clip` is a file or an
    // ARRIRAW frame folder.
    if (!arri_folder) {
      auto entries = sorted_entries(clip);
      if (entries)
        for (const auto& e : *entries)
          if (ascii_lower(e.extension().string()) == ".wav") return {e, std::nullopt};
      return {fs::path(clip), std::nullopt};
    }
  }
  std::string ext = lowercase_extension(clip);
  auto limit = tools.time_limit ? *tools.time_limit : sound_export_time_limit(clip_bytes(clip), max_seconds);

  if (ext == "braw" || ext == "r3d" || ext == "nev") {
    if (auto helper = helper_of(tools))
      if (auto got = helper_sound(*helper, clip, max_seconds, limit)) return *got;
  }
  bool marked = false;
  if (ext == "mxf") {
    // Without ffprobe the .mxf stays unmarked, so neither the ARRI export nor the proxy is tried
    // and the clip itself is returned.
    if (auto ffprobe = ffprobe_of(tools)) marked = ffprobe_codec_name(*ffprobe, clip).empty();
  }
  if (arri_folder || marked) {
    if (auto tool = art_cmd_of(tools))
      if (auto got = arri_sound(*tool, clip, limit)) return *got;
  }
  // A .crm has no export step above, so its proxy is the first thing tried.
  if (ext == "braw" || ext == "r3d" || ext == "nev" || ext == "crm" || marked) {
    if (auto proxy = find_proxy(clip)) return {fs::path(*proxy), std::nullopt};
  }
  return {fs::path(clip), std::nullopt};
}

void delete_sound_temporary(const fs::path& item) {
  std::error_code ec;
  // The link itself is looked at, not its target: a link to a folder is removed as a single item
  // and the folder behind it keeps its content.
  if (fs::is_directory(fs::symlink_status(item, ec)))
    remove_work_folder(item);
  else
    fs::remove(item, ec);
}

}  // namespace mk
