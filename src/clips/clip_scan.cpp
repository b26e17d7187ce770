/*
 * Turns picked files and folders into clip records in passes that build on each other. The walk
 * and two filters make a listing, probing turns each listed path into a record or a skip event,
 * and then exiftool, the raw tools with proxies, the subtitles and the embedded positions add to
 * the records in place. `records` and `origins` grow together and are matched by index, so no
 * later pass may remove or reorder records. The order of the passes matters: the raw pass goes by
 * the make and codec found before it, and the position pass asks only about clips that still have
 * no latitude.
 */
#include "clips/clip_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "clips/arri_tool.h"
#include "clips/folder_signature.h"
#include "clips/frame_folders.h"
#include "clips/raw_kinds.h"
#include "clips/rawclip_driver.h"
#include "clips/scan_events.h"
#include "clips/sidecar_read.h"
#include "clips/srt_track.h"
#include "common/text.h"
#include "geo/gps_position.h"
#include "tools/media_tools.h"
#include "platform/process.h"

namespace mk {
namespace fs = std::filesystem;
namespace {

using FolderId = std::pair<dev_t, ino_t>;

// How many ffprobe runs a scan keeps going at once.
// Probes side by side: as many as there are cores, up to this many (four left a batched
// peer 2.3 times faster on a card of short clips).
constexpr std::size_t kParallelProbes = 16;

// Trailing slashes go first, so "/card/DCIM/" gives "DCIM", where `fs::path::filename` would give
// an empty name. The root gives "".
std::string last_name(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return "";
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool is_clip_extension(const std::string& ext) {
  static const std::set<std::string> kExt = {"mp4", "mov", "mxf", "r3d", "nev", "crm", "wav", "bwf", "braw"};
  return kExt.contains(ext);
}

// Decides which files survive a failed ffprobe as a bare record and which ones displace a
// same-named mp4, mov or mxf. "mxf" isn't in it, so an MXF that ffprobe can't read is left out of
// the scan.
bool is_raw_extension(const std::string& ext) { return ext == "braw" || ext == "r3d" || ext == "nev" || ext == "crm"; }

// `stat` follows links, so a link to a folder counts as a folder; a path that can't be read counts
// as a file.
bool is_folder(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Because `stat` follows links, `seen` holds device and inode, not paths: a link to a parent
// folder has a new path but the same pair, and the walk stops there.
void walk(const std::string& path, std::vector<std::string>& listing, int depth, std::set<FolderId>& seen) {
  std::string name = last_name(path);
  if (name.starts_with(".")) return;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode)) {
    if (is_clip_extension(lowercase_extension(name)) && !is_r3d_continuation(path)) listing.push_back(path);
    return;
  }
  // Comes after the file branch, so depth 0 still lists a file but opens no folder. With depth 1 a
  // folder's own files are listed and its subfolders are not.
  if (!S_ISDIR(st.st_mode) || depth <= 0) return;
  if (name == "Thumbnail" || name == "THMBNL" || name == "Sub" || name == "SUB") return;
  if (is_proxy_folder_name(name) || is_own_output_folder(path, name)) return;
  // Marked before the frame-folder test, so a frame folder reached by two paths is listed once.
  if (!seen.insert({st.st_dev, st.st_ino}).second) return;
  // Returning here keeps the single frames out of the listing.
  if (frame_folder_format(path)) {
    listing.push_back(path);
    return;
  }
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(path, ec), end;
  if (ec) return;
  // The `error_code` forms keep an unreadable folder from throwing; if reading breaks off part
  // way, the names gathered so far are still walked.
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified; sorting makes the order of records and events repeatable.
  std::sort(names.begin(), names.end());
  std::string base = path.ends_with("/") ? path : path + "/";
  for (const auto& n : names) walk(base + n, listing, depth - 1, seen);
}

std::string parent_of(const std::string& path) { return fs::path(path).parent_path().string(); }
// The lossy text is for comparing names; opening a file takes the path's own bytes.
std::string stem_of(const std::string& path) { return lossy_utf8(fs::path(path).stem().string()); }

// The first sidecar of `path` with the extension "SRT", else "srt", that exists.
std::optional<std::string> subtitle_sidecar(const std::string& path) {
  for (const char* ext : {"SRT", "srt"}) {
    fs::path p(path);
    p.replace_extension(ext);
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) return p.string();
  }
  return std::nullopt;
}

// A sidecar that can't be read or isn't valid UTF-8 leaves its record untouched.
void subtitle_pass(std::vector<ClipRecord>& records, const std::vector<std::string>& origins) {
  for (size_t i = 0; i < records.size(); ++i) {
    auto sidecar = subtitle_sidecar(origins[i]);
    if (!sidecar) continue;
    auto text = read_sidecar_file(*sidecar, kSrtSidecarCap);
    if (!text || !is_valid_utf8(*text)) continue;
    ClipRecord& r = records[i];
    // A position found by an earlier pass wins over the subtitle's first one, while the track
    // below is stored either way.
    if (!r.lat)
      if (auto p = first_gps_position(*text)) {
        r.lat = p->first;
        r.lon = p->second;
      }
    r.srtTrack = parse_srt_track(*text, kSrtTrackGapSeconds);
  }
}

struct RawTools {
  std::optional<fs::path> helper, art_cmd;
};

// The clip's own tools run before the proxy, and the proxy fills only gaps, so what the raw file
// tells about itself takes precedence.
void raw_pass(std::vector<ClipRecord>& records, const std::vector<std::string>& origins, const fs::path& ffprobe,
              const ClipScanTools& tools, const RawTools& found) {
  for (size_t i = 0; i < records.size(); ++i) {
    ClipRecord& r = records[i];
    const std::string& path = origins[i];
    bool folder = is_folder(path);
    // A frame folder already has its format from `probe_media_path`; a file gets it here, from its
    // extension, codec and make.
    if (!folder) r.rawFormat = raw_format_name(lowercase_extension(path), r.codec, r.make);
    if (!r.rawFormat || *r.rawFormat == "ProRes RAW") continue;
    if (*r.rawFormat == "ARRIRAW" && found.art_cmd) tools.arri_metadata_export(*found.art_cmd, path, r);
    // The helper, the proxy search and the computed duration below are for files.
    if (folder) continue;
    if (found.helper &&
        (*r.rawFormat == "RED R3D" || *r.rawFormat == "Nikon N-RAW" || *r.rawFormat == "Blackmagic RAW"))
      tools.rawclip_info(*found.helper, path, r);
    // The proxy's path is recorded even when probing it fails; the record then just gains no facts
    // from it.
    if (auto proxy = find_proxy(path)) {
      if (auto pr = probe_clip_ffprobe(ffprobe, *proxy, tools.probe_limit)) fill_from_proxy(r, *pr);
      r.proxy = lossy_utf8(*proxy);
    }
    // Placed after the proxy, which may have supplied the frame count or rate. 240 frames at
    // 24000/1001 give 1001 * 240 / 24000 = 10.01 seconds; the test of `fpsNum` prevents a division
    // by zero.
    if (r.durationSec <= 0 && r.frames > 0 && r.fpsNum > 0)
      r.durationSec = static_cast<double>(r.fpsDen) * static_cast<double>(r.frames) / static_cast<double>(r.fpsNum);
  }
}

}  // namespace

// `path` is passed separately because `r.path` may have lost bytes that aren't UTF-8. The fields
// must match those in `put_clip_facts`: one missing there would drop what a tool found.
ClipFacts clip_facts_of(const ClipRecord& r, const std::string& path) {
  ClipFacts f;
  f.path = path;
  f.make = r.make;
  f.model = r.model;
  f.serial = r.serial;
  f.reel = r.reel;
  f.timecode = r.timecode;
  f.captured = r.captured;
  f.tz_offset = r.tzOffset;
  f.fps_num = r.fpsNum;
  f.fps_den = r.fpsDen;
  f.width = r.width;
  f.height = r.height;
  f.frames = r.frames;
  f.duration_sec = r.durationSec;
  f.has_audio = r.hasAudio;
  f.record_fps = r.recordFps;
  return f;
}

// Overwrites without testing, so `f` must have started as `clip_facts_of` the same record, or
// known values would be wiped. The path isn't copied back, so the record keeps its text form.
void put_clip_facts(ClipRecord& r, const ClipFacts& f) {
  r.make = f.make;
  r.model = f.model;
  r.serial = f.serial;
  r.reel = f.reel;
  r.timecode = f.timecode;
  r.captured = f.captured;
  r.tzOffset = f.tz_offset;
  r.fpsNum = f.fps_num;
  r.fpsDen = f.fps_den;
  r.width = f.width;
  r.height = f.height;
  r.frames = f.frames;
  r.durationSec = f.duration_sec;
  r.hasAudio = f.has_audio;
  r.recordFps = f.record_fps;
}

void arri_export_step(const fs::path& tool, const std::string& path, ClipRecord& record) {
  ClipFacts facts = clip_facts_of(record, path);
  arri_metadata_export(tool, facts);
  put_clip_facts(record, facts);
}

void rawclip_info_step(const fs::path& helper, const std::string& path, ClipRecord& record, std::ostream& err) {
  auto info = run_rawclip_helper(helper, {"info", path});
  if (!info) {
    err << "raw decoder: " << lossy_utf8(path) << ": " << info.error() << "\n";
    err.flush();
    return;
  }
  // The merge works on a copy of the record's facts, so it can see what is already known.
  ClipFacts facts = clip_facts_of(record, path);
  merge_rawclip_info(facts, *info);
  put_clip_facts(record, facts);
}

namespace {

RawTools locate_raw_tools(const std::vector<ClipRecord>& records, const ClipScanTools& tools) {
  RawTools found;
  found.helper = tools.locate_rawclip_helper ? tools.locate_rawclip_helper() : locate_rawclip_helper();
  // Files get their raw format only in the later raw pass, so any .mxf counts as possible ARRIRAW
  // here; frame folders can already be recognised by format. Without either, the search for the
  // ARRI tool is spared.
  bool arri = std::any_of(records.begin(), records.end(), [](const ClipRecord& r) {
    return r.rawFormat == "ARRIRAW" || ascii_lower(r.path).ends_with(".mxf");
  });
  if (arri) found.art_cmd = tools.locate_art_cmd ? tools.locate_art_cmd() : art_cmd_path();
  return found;
}

// `picked` holds indices into `records`, so answer k belongs to `records[picked[k]]`. The batch
// reader must therefore return one answer per path, in the order given.
void gps_pass(EventSink& events, std::vector<ClipRecord>& records, const ClipScanTools& tools,
              const std::vector<std::string>& origins) {
  auto picked = clips_needing_gps(records);
  const std::uint64_t m = picked.size();
  auto take = [&](std::size_t k, const std::optional<std::pair<double, double>>& p) {
    if (!p) return;
    records[picked[k]].lat = p->first;
    records[picked[k]].lon = p->second;
  };
  // A supplied lookup is asked clip by clip, with progress before each; the single exiftool run
  // can report just its start and its end.
  if (tools.gps_position) {
    for (std::uint64_t k = 0; k < m; ++k) {
      emit_scan_progress(events, "clip GPS", k, m);
      take(k, tools.gps_position(origins[picked[k]]));
    }
  } else if (m > 0) {
    // One exiftool run for every clip, as the clip facts are read: exiftool's start is most of
    // what reading one clip costs, and runs of a hundred clips each took a thousand-clip card
    // 8.4 to 19.6 s against one run's 6.1 s.
    emit_scan_progress(events, "clip GPS", 0, m);
    std::vector<std::string> paths;
    paths.reserve(m);
    for (std::size_t k : picked) paths.push_back(origins[k]);
    const auto positions = media_gps_positions(paths);
    for (std::uint64_t k = 0; k < m; ++k) take(k, positions[k]);
  }
  if (m > 0) emit_scan_progress(events, "clip GPS", m, m);
}

// Probes every listed path, a few at a time: each probe is mostly the start of one ffprobe,
// which waits on the disk and the loader as much as it computes, so several side by side take
// a fraction of their time one after another. `take` gets each answer on the calling thread
// in listing order, as soon as it and every one before it are in, so records and events come
// exactly as from one probe after another. Each probe keeps its own time limit.
void probe_listing(const fs::path& ffprobe, const std::vector<std::string>& listing, std::chrono::milliseconds limit,
                   const std::function<void(std::size_t, Result<ClipRecord>&)>& take) {
  const std::size_t n = listing.size();
  // On 8 cores, 40 files get 8 workers and 3 files get 3. `hardware_concurrency` may return 0 when
  // the count is unknown, hence the floor of 1.
  const std::size_t workers = std::min<std::size_t>({kParallelProbes, n, std::max(1u, std::thread::hardware_concurrency())});
  // One slot per listed path, filled by a worker and emptied by the calling thread, both under
  // `m`.
  std::vector<std::optional<Result<ClipRecord>>> answers(n);
  std::mutex m;
  std::condition_variable ready;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  auto work = [&] {
    // The atomic increment hands each index to one worker. `stop` is tested before an index is
    // taken, so a probe already begun still finishes.
    for (std::size_t i; !stop && (i = next++) < n;) {
      Result<ClipRecord> r = fail(lossy_utf8(listing[i]) + " couldn't be probed");
      // An exception leaving the thread would end the program, and an unfilled slot would keep the
      // calling thread waiting; as a failed result it costs this one clip.
      try {
        r = probe_media_path(ffprobe, listing[i], limit);
      } catch (const std::exception& e) {
        r = fail(lossy_utf8(listing[i]) + " couldn't be probed: " + e.what());
      }
      std::lock_guard lock(m);
      answers[i] = std::move(r);
      ready.notify_all();
    }
  };
  // Declared after everything the workers refer to, so the threads are joined before that state is
  // destroyed.
  std::vector<std::jthread> threads;
  const auto group = current_helper_group();
  // With one worker no thread is started, and the loop below probes on the calling thread.
  for (std::size_t k = 0; workers > 1 && k < workers; ++k) {
    try {
      threads.emplace_back([&work, group] {
        HelperGroupScope scope(group);  // the probes it starts are the command's
        work();
      });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones there (and this one) do it all
    }
  }
  // Declared after `threads` and so destroyed first: `stop` is set before the joins, which then
  // wait only for probes under way.
  struct Stop {
    std::atomic<bool>& stop;
    ~Stop() { stop = true; }  // a `take` that throws leaves the helpers no more to start
  } stopper{stop};
  for (std::size_t i = 0; i < n; ++i) {
    if (threads.empty()) {  // probing alone
      Result<ClipRecord> r = probe_media_path(ffprobe, listing[i], limit);
      take(i, r);
      continue;
    }
    // The answer is moved out under the lock, but `take` runs after its release, so workers can
    // store results while events are sent.
    Result<ClipRecord> r;
    {
      std::unique_lock lock(m);
      ready.wait(lock, [&] { return answers[i].has_value(); });
      r = std::move(*answers[i]);
      answers[i].reset();
    }
    take(i, r);
  }
}

}  // namespace

void walk_clip_folders(const std::string& path, std::vector<std::string>& listing, int depth) {
  std::set<FolderId> seen;
  walk(path, listing, depth, seen);
}

void drop_empty_files(EventSink& events, std::vector<std::string>& listing) {
  // The folder test comes first, so `keep_unless_empty` is asked about files alone.
  std::erase_if(listing, [&](const std::string& p) { return !is_folder(p) && !keep_unless_empty(events, p); });
}

void drop_companion_files(std::vector<std::string>& listing) {
  // Keys pair the folder with the stem, so equal names in different folders don't displace each
  // other. They are gathered before anything is erased, which makes the result independent of
  // listing order.
  std::set<std::pair<std::string, std::string>> raw_keys;
  for (const auto& p : listing)
    if (is_raw_extension(lowercase_extension(p))) raw_keys.insert({parent_of(p), proxy_stem(stem_of(p))});
  if (!raw_keys.empty())
    std::erase_if(listing, [&](const std::string& p) {
      std::string ext = lowercase_extension(p);
      return (ext == "mp4" || ext == "mov" || ext == "mxf") && raw_keys.contains({parent_of(p), proxy_stem(stem_of(p))});
    });
  auto sound = [](const std::string& p) {
    std::string ext = lowercase_extension(p);
    return ext == "wav" || ext == "bwf";
  };
  // Built after the first removal, from what is left. Of A001.braw, A001.mp4 and A001.wav in one
  // folder, the mp4 goes first, then the wav because the braw still holds the stem; a wav with no
  // such neighbour stays.
  std::set<std::pair<std::string, std::string>> keys;
  for (const auto& p : listing)
    if (!sound(p)) keys.insert({parent_of(p), full_lower_utf8(stem_of(p))});
  std::erase_if(listing, [&](const std::string& p) { return sound(p) && keys.contains({parent_of(p), full_lower_utf8(stem_of(p))}); });
}

Result<ClipRecord> probe_media_path(const fs::path& ffprobe, const std::string& path, std::chrono::milliseconds limit) {
  if (is_folder(path)) {
    auto ff = frame_folder_format(path);
    // Reached when the folder no longer passes the frame-folder test it passed during the walk.
    if (!ff) return fail(lossy_utf8(path) + " isn't a clip");
    ClipRecord r;
    r.path = lossy_utf8(path);
    r.fileName = lossy_utf8(last_name(path));
    r.rawFormat = ff->kind;
    r.frames = ff->frames.size();
    return r;
  }
  auto probed = probe_clip_ffprobe(ffprobe, path, limit);
  if (probed) return probed;
  // The bare record keeps the clip in the scan, so the raw pass can still fill it from the helper
  // or a proxy.
  if (is_raw_extension(lowercase_extension(path))) {
    ClipRecord r;
    r.path = lossy_utf8(path);
    r.fileName = lossy_utf8(fs::path(path).filename().string());
    return r;
  }
  return probed;
}

// Facts that belong together are tested by one member and copied as a group: capture time with its
// offset, both halves of the frame rate, latitude with longitude, and the sound fields. This keeps
// a group from mixing values of two files.
void fill_from_proxy(ClipRecord& r, const ClipRecord& p) {
  if (!r.captured) {
    r.captured = p.captured;
    r.tzOffset = p.tzOffset;
  }
  if (!r.timecode) r.timecode = p.timecode;
  if (r.durationSec <= 0) r.durationSec = p.durationSec;
  if (r.fpsNum == 0) {
    r.fpsNum = p.fpsNum;
    r.fpsDen = p.fpsDen;
  }
  if (r.frames == 0) r.frames = p.frames;
  if (r.make.empty()) r.make = p.make;
  if (r.model.empty()) r.model = p.model;
  if (r.serial.empty()) r.serial = p.serial;
  if (!r.lat) {
    r.lat = p.lat;
    r.lon = p.lon;
  }
  if (!r.hasAudio && p.hasAudio) {
    r.hasAudio = true;
    r.audioChannels = p.audioChannels;
    r.audioRate = p.audioRate;
  }
}

std::vector<std::size_t> clips_needing_gps(const std::vector<ClipRecord>& records) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    if (!r.lat && !r.audioOnly && ascii_lower(r.make) != "sony" && (!r.rawFormat || *r.rawFormat == "ProRes RAW")) out.push_back(i);
  }
  return out;
}

Result<std::vector<ClipRecord>> scan_videos_body(EventSink& events, const std::vector<std::string>& targets,
                                                 const ClipScanTools& tools) {
  fs::path ffprobe;
  if (tools.ffprobe) ffprobe = *tools.ffprobe;
  else {
    MK_ASSIGN(found, locate_ffmpeg_tool("ffprobe"));
    ffprobe = found;
  }
  std::vector<std::string> listing;
  for (const auto& t : targets) walk_clip_folders(t, listing, kClipWalkDepth);
  drop_empty_files(events, listing);
  drop_companion_files(listing);
  std::vector<ClipRecord> records;
  // Returns before any progress event is sent or any outside program is run.
  if (listing.empty()) return records;

  // The listed path of each record: the probes after the first need the path's own bytes,
  // which the record's text form may have lost.
  std::vector<std::string> origins;
  const std::uint64_t n = listing.size();
  emit_scan_progress(events, "clips", 0, n);
  // The callback runs on this thread in listing order, so `records` and `origins` need no lock; a
  // failed probe adds to neither, which keeps their indices equal.
  probe_listing(ffprobe, listing, tools.probe_limit, [&](std::size_t i, Result<ClipRecord>& r) {
    if (r) {
      records.push_back(std::move(*r));
      origins.push_back(listing[i]);
    } else {
      emit_scan_skipped(events, left_out_sentence(r.error()));
    }
    // Counts skipped clips too, so progress reaches n of n.
    emit_scan_progress(events, "clips", i + 1, n);
  });

  ExiftoolRunner exiftool = tools.exiftool;
  if (!exiftool) exiftool = [](const std::vector<std::string>& args) { return run_exiftool(args, kClipExiftoolTimeLimit); };
  exiftool_clip_pass(records, exiftool);

  RawTools found = locate_raw_tools(records, tools);
  // A copy, so the defaults can be filled in: `raw_pass` calls both steps without testing whether
  // they are set.
  ClipScanTools raw = tools;
  if (!raw.arri_metadata_export) raw.arri_metadata_export = arri_export_step;
  if (!raw.rawclip_info)
    raw.rawclip_info = [](const fs::path& helper, const std::string& path, ClipRecord& r) {
      rawclip_info_step(helper, path, r, std::cerr);
    };
  raw_pass(records, origins, ffprobe, raw, found);
  subtitle_pass(records, origins);
  gps_pass(events, records, tools, origins);
  return records;
}

}  // namespace mk
