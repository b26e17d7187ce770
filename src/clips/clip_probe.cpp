/*
 * Runs ffprobe on one clip and builds a ClipRecord from its JSON, adding what the sound file's own
 * chunks or a camera's XML sidecar know. The order of sources matters, because later ones
 * overwrite earlier ones: streams or sound chunks, then the container's tags, then the sidecar,
 * while timecode is mostly filled only when still absent. The frame count is estimated from rate
 * and duration at the very end, when no source has supplied it. If ffprobe fails, its error output
 * is boiled down to the causes worth showing.
 */
#include "clips/clip_probe.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/numbers.h"
#include "clips/raw_kinds.h"
#include "clips/sidecar_read.h"
#include "clips/wav_metadata.h"
#include "common/path_checks.h"
#include "common/text.h"
#include "tools/clip_text.h"

namespace mk {
namespace fs = std::filesystem;
namespace {

// Anything but a non-negative integer gives 0, the record's value for unknown.
std::uint32_t low32(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint32_t>(v.get<std::int64_t>());
  return 0;
}

std::optional<double> whole_decimal(const std::string& s) { return read_number(s); }

// The first `n` characters of `s` when it holds that many; none otherwise.
std::optional<std::string> first_chars(std::string_view s, size_t n) {
  // Counts characters, not bytes, by taking each lead byte with its continuation bytes. The result
  // can be longer than n bytes, so callers must use its size to find where the rest starts.
  size_t at = 0;
  for (size_t k = 0; k < n; ++k) {
    if (at >= s.size()) return std::nullopt;
    ++at;
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(s.substr(0, at));
}

// Brings ISO text to the record's form: "2024-05-01T10:20:30" becomes "2024:05:01 10:20:30".
std::string as_capture_time(std::string t) {
  for (char& c : t)
    if (c == '-') c = ':';
    else if (c == 'T') c = ' ';
  return t;
}

// The count is rate times seconds: 25/1 over 10 seconds gives 250.
std::uint64_t frames_of(std::uint32_t num, std::uint32_t den, double duration) {
  return round_to_u64(static_cast<double>(num) * duration / static_cast<double>(den));
}

void take_sound_chunks(const std::string& path, ClipRecord& r) {
  auto meta = read_wav_metadata(path);
  if (!meta) {
    // Without readable chunks the sound file still needs a time base, so 25 frames a second is
    // assumed and the count follows from it. The other fields stay as ffprobe left them.
    r.fpsNum = 25;
    r.fpsDen = 1;
    r.frames = round_to_u64(r.durationSec * 25);
    return;
  }
  if (meta->captured) r.captured = meta->captured;
  if (auto tc = bwf_timecode(*meta)) r.timecode = tc;
  // The same rate must serve both the record and the frame count below; 25/1 stands in when the
  // chunks name none.
  auto [n, d] = meta->timecodeRate.value_or(std::pair<std::uint32_t, std::uint32_t>{25, 1});
  r.fpsNum = n;
  r.fpsDen = d;
  r.frames = frames_of(n, d, r.durationSec);
  if (!meta->originator.empty()) std::tie(r.make, r.model) = recorder_make_model(meta->originator);
  r.reel = meta->tape;
  r.scene = meta->scene;
  r.take = meta->take;
  r.soundNote = meta->note;
  r.circled = meta->circled;
  r.tracks = meta->trackNames;
}

// The Sony layout: C0001.MP4 beside C0001M01.XML.
void take_camera_sidecar(const std::string& path, ClipRecord& r) {
  // Both names are lower-cased before comparing, so "C0001.MP4" finds "c0001m01.xml". A path
  // without a folder part is not searched. The error_code forms of the directory calls make an
  // unreadable folder end the search instead of throwing.
  fs::path p(path);
  std::string stem = full_lower_utf8(lossy_utf8(p.stem().string()));
  fs::path folder = p.parent_path();
  if (stem.empty() || folder.empty()) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  std::optional<fs::path> found;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    std::string name = full_lower_utf8(lossy_utf8(it->path().filename().string()));
    // The allowance of 8 covers ".xml" and up to four more bytes. For the stem "c0001" the limit
    // is 13: "c0001m01.xml" has 12 and passes, "c0001_backup.xml" has 16 and doesn't. The first
    // match in directory order is taken.
    if (name.ends_with(".xml") && name.starts_with(stem) && name.size() <= stem.size() + 8) {
      found = it->path();
      break;
    }
  }
  if (!found) return;
  auto xml = read_sidecar_file(found->string(), kXmlSidecarCap);
  // A sidecar that can't be read or isn't valid UTF-8 changes nothing, so the facts from ffprobe
  // stand.
  if (!xml || !is_valid_utf8(*xml)) return;
  if (auto created = xml_attribute(*xml, "CreationDate", "value")) {
    // The first 19 characters are the wall-clock time and what follows is the zone, so
    // "2024-05-01T10:20:30+02:00" splits before "+02:00". Time and zone are set together so that
    // they belong to the same moment.
    if (auto head = first_chars(*created, 19)) {
      r.captured = as_capture_time(*head);
      r.tzOffset = tz_offset_of(std::string_view(*created).substr(head->size()));
    }
  }
  // From here the sidecar's Device element decides make, model and serial, replacing what the
  // container's tags gave.
  r.make = xml_attribute(*xml, "Device", "manufacturer").value_or("");
  r.model = xml_attribute(*xml, "Device", "modelName").value_or("");
  r.serial = xml_attribute(*xml, "Device", "serialNo").value_or("");
  // The sidecar is recorded as the camera file only if it named at least one of the three.
  if (!r.make.empty() || !r.model.empty() || !r.serial.empty()) r.cameraFile = lossy_utf8(found->string());
  // The sidecar's own count replaces the one from ffprobe, and being set it also prevents the
  // later estimate.
  if (auto duration = xml_attribute(*xml, "Duration", "value"))
    if (auto n = parse_decimal_u64(*duration)) r.frames = *n;
  if (!r.timecode)
    if (auto ltc = xml_attribute(*xml, "LtcChange", "value")) r.timecode = sony_ltc_timecode(*ltc);
}

}  // namespace

// A plain text search, not an XML parser: it looks only at the first element of that name, needs a
// space right after the name and double quotes around the value, and returns the value with
// entities left undecoded. The space keeps "Device" from matching a longer name such as
// "DeviceInfo".
std::optional<std::string> xml_attribute(std::string_view xml, std::string_view element, std::string_view attribute) {
  std::string open = "<" + std::string(element) + " ";
  size_t start = xml.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  size_t close = xml.find('>', start);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view tag = xml.substr(start, close - start);
  std::string key = std::string(attribute) + "=\"";
  size_t at = tag.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  at += key.size();
  size_t quote = tag.find('"', at);
  if (quote == std::string_view::npos) return std::nullopt;
  return std::string(tag.substr(at, quote - at));
}

// Reads eight hex digits as four bytes holding decimal digits in each half, in the order frames,
// seconds, minutes, hours. "12345601" gives frames 12, seconds 34, minutes 56 and hours 01, so the
// result is "01:56:34:12".
std::optional<std::string> sony_ltc_timecode(std::string_view v) {
  if (v.size() != 8) return std::nullopt;
  unsigned b[4];
  for (int i = 0; i < 4; ++i) {
    std::string_view pair = v.substr(static_cast<size_t>(i) * 2, 2);
    unsigned value = 0;
    size_t k = 0;
    // A leading plus sign is skipped, so "+5" reads as 5.
    if (pair[0] == '+') k = 1;
    for (; k < 2; ++k) {
      char c = pair[k];
      unsigned d;
      if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
      else return std::nullopt;
      value = value * 16 + d;
    }
    b[i] = value;
  }
  // The masks keep only the bits a tens digit can use, two for frames and hours and three for
  // seconds and minutes. A frame byte of 0x52 therefore reads as 12, just like 0x12.
  unsigned frames = (b[0] & 0x0F) + ((b[0] >> 4) & 0x03) * 10, seconds = (b[1] & 0x0F) + ((b[1] >> 4) & 0x07) * 10;
  unsigned minutes = (b[2] & 0x0F) + ((b[2] >> 4) & 0x07) * 10, hours = (b[3] & 0x0F) + ((b[3] >> 4) & 0x03) * 10;
  // The masks hold every part to two digits, so the text takes 11 characters and its end mark and
  // fits.
  char out[16];
  std::snprintf(out, sizeof out, "%02u:%02u:%02u:%02u", hours, minutes, seconds, frames);
  return std::string(out);
}

Result<ClipRecord> clip_record_from_ffprobe(const std::string& path, const nlohmann::json& answer) {
  // Gives the loops an empty list to walk when the answer has no stream array, so such a file ends
  // in the ordinary failure below.
  static const nlohmann::json kNoStreams = nlohmann::json::array();
  const nlohmann::json& streams = json_field(answer, "streams").is_array() ? json_field(answer, "streams") : kNoStreams;
  const nlohmann::json& format = json_field(answer, "format");
  const nlohmann::json* video = nullptr;
  std::vector<const nlohmann::json*> audio;
  for (const auto& s : streams) {
    const auto& type = json_field(s, "codec_type");
    if (!type.is_string()) continue;
    if (type == "video" && !video) {
      // Cover art is reported as a video stream with attached_pic 1; skipping it keeps a sound
      // file with a picture from passing as a video clip.
      const auto& pic = json_field(json_field(s, "disposition"), "attached_pic");
      if (!(pic.is_number_integer() && pic.get<std::int64_t>() == 1)) video = &s;
    } else if (type == "audio") {
      audio.push_back(&s);
    }
  }
  std::string shown = lossy_utf8(path);
  std::string ext = lowercase_extension(path);
  // Only WAV and BWF files may do without video, and only with an audio stream; other files
  // without a picture are refused.
  bool sound = !video && (ext == "wav" || ext == "bwf") && !audio.empty();
  if (!video && !sound) return fail(shown + " has no video stream");

  ClipRecord r;
  r.path = shown;
  r.fileName = lossy_utf8(fs::path(path).filename().string());
  r.durationSec = whole_decimal(json_field_text(format, "duration")).value_or(0);
  r.hasAudio = !audio.empty();
  // Channels add up over all audio streams, so four mono streams give 4, while the sample rate
  // comes from the first stream alone.
  for (const auto* a : audio) r.audioChannels += low32(json_field(*a, "channels"));
  if (!audio.empty()) r.audioRate = parse_decimal_u32(json_field_text(*audio.front(), "sample_rate")).value_or(0);
  r.audioOnly = sound;

  if (video) {
    r.codec = json_field_text(*video, "codec_name");
    r.width = low32(json_field(*video, "width"));
    r.height = low32(json_field(*video, "height"));
    auto rate = parse_frame_rate(json_field_text(*video, "r_frame_rate"));
    // The average rate is read only when r_frame_rate doesn't parse.
    if (!rate) rate = parse_frame_rate(json_field_text(*video, "avg_frame_rate"));
    if (rate) std::tie(r.fpsNum, r.fpsDen) = *rate;
    r.frames = parse_decimal_u64(json_field_text(*video, "nb_frames")).value_or(0);
    if (std::string tc = json_field_text(json_field(*video, "tags"), "timecode"); !tc.empty()) r.timecode = tc;
  } else {
    take_sound_chunks(path, r);
  }

  // The search widens step by step: the video stream or sound chunks above, then any stream's tag
  // in order, then the container's. The first one found stays.
  if (!r.timecode) {
    for (const auto& s : streams)
      if (std::string tc = json_field_text(json_field(s, "tags"), "timecode"); !tc.empty()) {
        r.timecode = tc;
        break;
      }
    if (!r.timecode)
      if (std::string tc = json_field_text(json_field(format, "tags"), "timecode"); !tc.empty()) r.timecode = tc;
  }

  const auto& tags = json_field(format, "tags");
  if (std::string v = json_field_text(tags, "company_name"); !v.empty()) r.make = v;
  if (std::string v = json_field_text(tags, "product_name"); !v.empty()) r.model = v;
  // Only the first 19 characters are kept, so a fraction and a closing "Z" are dropped, and no
  // zone is set here.
  if (auto head = first_chars(json_field_text(tags, "creation_time"), 19)) r.captured = as_capture_time(*head);

  // Must run after the tags, since its values replace theirs, and before the estimate below, since
  // it may supply the frame count.
  take_camera_sidecar(path, r);

  if (r.frames == 0 && r.fpsNum != 0) r.frames = frames_of(r.fpsNum, r.fpsDen, r.durationSec);
  return r;
}

// Sorts the tool's lines into causes that carry a reader's or filter's head and all others. The
// second group is returned only when the first is empty, so a summary never hides or repeats a
// precise cause. Each list keeps its order and drops repeats.
std::vector<std::string> tool_failure_causes(std::string_view err, std::string_view path) {
  std::vector<std::string> specific, summary;
  auto add = [](std::vector<std::string>& to, std::string_view line) {
    std::string s(trim_unicode_white_space(line));
    if (!s.empty() && std::find(to.begin(), to.end(), s) == to.end()) to.push_back(std::move(s));
  };
  size_t start = 0;
  while (start < err.size()) {
    // Splitting at either character turns CRLF into an extra empty line, which add drops.
    size_t nl = err.find_first_of("\r\n", start);
    std::string_view line = err.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? err.size() : nl + 1;
    line = trim_unicode_white_space(line);
    // "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d0c0a5b040] moov atom not found": the reader's own cause,
    // behind the reader's name and a memory address that mean nothing to the user. A filter's
    // helper speaks behind two heads: "[auto_aresample_0 @ 0x…] [SWR @ 0x…] Rematrix…".
    bool headed = false;
    while (line.starts_with('[')) {
      size_t close = line.find("] ");
      // Only a bracket with a memory address in it counts as a head, so a message that starts with
      // an ordinary bracket stays whole. The loop strips several heads in a row.
      if (close == std::string_view::npos || line.substr(0, close).find(" @ 0x") == std::string_view::npos) break;
      line = trim_unicode_white_space(line.substr(close + 2));
      headed = true;
    }
    if (headed) {
      add(specific, line);
      continue;
    }
    // "<path>: Invalid data found when processing input": ffprobe's summary of the same.
    if (!path.empty() && line.starts_with(path) && line.substr(path.size()).starts_with(": "))
      line.remove_prefix(path.size() + 2);
    add(summary, line);
  }
  return specific.empty() ? summary : specific;
}

std::string ffprobe_failure_cause(std::string_view err, std::string_view path) {
  const auto causes = tool_failure_causes(err, path);
  std::string out;
  for (const auto& c : causes) out += (out.empty() ? "" : "; ") + c;
  return out;
}

// The "error" log level limits ffprobe's error output to real errors, since that text becomes the
// message shown on failure.
Result<ClipRecord> probe_clip_ffprobe(const fs::path& ffprobe, const std::string& path, std::chrono::milliseconds time_limit) {
  MK_ASSIGN(run, run_media_tool(ffprobe, {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path},
                                time_limit));
  if (!run.succeeded())
    return fail("ffprobe couldn't read " + lossy_utf8(path) + ": " + ffprobe_failure_cause(lossy_utf8(run.err), lossy_utf8(path)));
  // Parsing without exceptions marks broken output as discarded, which becomes a normal failure
  // here.
  auto answer = nlohmann::json::parse(run.out, nullptr, false);
  if (answer.is_discarded()) return fail("ffprobe couldn't read this file");
  return clip_record_from_ffprobe(path, answer);
}

}  // namespace mk
