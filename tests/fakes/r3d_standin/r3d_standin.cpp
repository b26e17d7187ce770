// A decoder library for tests: serves clips described by small JSON files, with pictures and
// sound from formulas the tests recompute, fault switches, and a log of every call.
//
// A clip file holds an object with any of: "kind", "width", "height", "frames", "fps",
// "timecode" (absent: none), "metadata" (a list of [key, text] pairs, in order, duplicates
// allowed), "sound" {"channels", "samples"}, "settings" (offset in hex, e.g. "0x0C", to the
// 32-bit value the clip's own settings hold there) and "faults" {"open_status",
// "failing_frames" [indices], "sound_fail_block", "sound_zero_block", "sound_too_many_block"
// (the 0-based sound call that fails, delivers nothing, or claims more than asked)}.
// A file that is missing or not JSON opens with status 2.
//
// The environment: MAVIKORD_R3D_STANDIN_LOG names a file each call appends a line to;
// MAVIKORD_R3D_STANDIN_START is the status start answers (0 when unset).
//
// Picture at decoded pixel (x, y) of frame f with divisor d, X = x*d, Y = y*d:
//   red = X*255/width, green = Y*255/height, blue = (f*29) mod 256, fourth byte 0xA5.
// Sound sample i of channel c: the 32-bit value i*2654435761 + c*40503 (mod 2^32),
// delivered most significant byte first.
#include <nlohmann/json.hpp>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
#else
// C linkage keeps the plain name for lookup at run time, and default visibility exports it even in
// a build that hides symbols.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#include "rawclip/r3d_sdk.h"

namespace {

using rawclip::R3dClip;
using rawclip::R3dDecodeJob;
using rawclip::R3dSettings;

#ifdef _WIN32
// The length -1 makes the count include the terminator, which the resize drops again: "ab" gives n
// = 3 and a result of length 2. A failed conversion gives an empty string.
std::wstring wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
  w.resize(w.size() - 1);
  return w;
}
// Reads the wide environment and returns UTF-8, so paths outside the ANSI code page survive; an
// unset variable comes back empty.
std::string env(const char* name) {
  const wchar_t* v = _wgetenv(wide(name).c_str());
  if (!v) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, v, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, v, -1, s.data(), n, nullptr, nullptr);
  s.resize(s.size() - 1);
  return s;
}
std::FILE* open_utf8(const std::string& path, const char* mode) {
  return _wfopen(wide(path).c_str(), wide(mode).c_str());
}
#else
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
std::FILE* open_utf8(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }
#endif

// Reads the variable and reopens the file on each call, so lines are flushed as they are written
// and a test can read the log while the library is loaded. Without a path, or when the file cannot
// be opened, the line is dropped.
void log_line(const char* format, ...) {
  std::string path = env("MAVIKORD_R3D_STANDIN_LOG");
  if (path.empty()) return;
  std::FILE* f = open_utf8(path, "ab");
  if (!f) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(f, format, args);
  va_end(args);
  std::fputc('\n', f);
  std::fclose(f);
}

// What an R3dClip handle points to. It is filled once on opening; afterwards only sound_calls and
// text change.
struct Clip {
  std::int32_t status = 0;
  std::int32_t kind = 0;
  std::uint64_t width = 0, height = 0, frames = 0;
  float fps = 0;
  bool has_timecode = false;
  std::string timecode;
  std::vector<std::pair<std::string, std::string>> metadata;
  std::uint32_t channels = 0;
  std::uint64_t samples = 0;
  std::vector<std::pair<std::size_t, std::uint32_t>> settings;
  std::vector<std::uint64_t> failing_frames;
  // Compared with a call number that starts at 0, so -1 matches no call and leaves the fault off.
  long long sound_fail_block = -1, sound_zero_block = -1, sound_too_many_block = -1;
  long long sound_calls = 0;
  std::string text;  // the last text handed out
};

// The ok flag separates an unreadable file from a valid empty object, both of which would
// otherwise look like a clip with defaults.
nlohmann::json read_json(const std::string& path, bool& ok) {
  ok = false;
  std::FILE* f = open_utf8(path, "rb");
  if (!f) return {};
  std::string bytes;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  std::fclose(f);
  // With exceptions turned off, bad JSON gives a discarded value; a valid array or plain number is
  // refused below as well.
  nlohmann::json j = nlohmann::json::parse(bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  ok = true;
  return j;
}

// Returns an allocated clip even when the file cannot be read, with the failure in its status, so
// the caller has to ask for the status and close the handle in either case.
Clip* load_clip(const std::string& path) {
  auto* c = new Clip;
  bool ok = false;
  nlohmann::json j = read_json(path, ok);
  if (!ok) {
    c->status = 2;
    return c;
  }
  c->kind = j.value("kind", 0);
  c->width = j.value("width", std::uint64_t{0});
  c->height = j.value("height", std::uint64_t{0});
  c->frames = j.value("frames", std::uint64_t{0});
  c->fps = j.value("fps", 0.0f);
  // A timecode that is not a string, null included, counts as absent.
  if (j.contains("timecode") && j["timecode"].is_string()) {
    c->has_timecode = true;
    c->timecode = j["timecode"].get<std::string>();
  }
  // Kept as a list, not a map, so that order and duplicate keys survive.
  for (const auto& item : j.value("metadata", nlohmann::json::array())) {
    c->metadata.emplace_back(item.at(0).get<std::string>(), item.at(1).get<std::string>());
  }
  if (j.contains("sound")) {
    c->channels = j["sound"].value("channels", 0u);
    c->samples = j["sound"].value("samples", std::uint64_t{0});
  }
  const nlohmann::json settings = j.value("settings", nlohmann::json::object());
  for (const auto& [key, value] : settings.items()) {
    // Base 16 accepts the 0x prefix, so "0x0C" becomes offset 12.
    c->settings.emplace_back(std::stoul(key, nullptr, 16), value.get<std::uint32_t>());
  }
  nlohmann::json faults = j.value("faults", nlohmann::json::object());
  // The rest of the clip is loaded even when this sets a failing status.
  c->status = faults.value("open_status", 0);
  c->failing_frames = faults.value("failing_frames", std::vector<std::uint64_t>{});
  c->sound_fail_block = faults.value("sound_fail_block", -1LL);
  c->sound_zero_block = faults.value("sound_zero_block", -1LL);
  c->sound_too_many_block = faults.value("sound_too_many_block", -1LL);
  return c;
}

// The handle must come from mkr3d_open_clip and not have been closed yet.
Clip& clip_of(R3dClip h) { return *static_cast<Clip*>(h); }

// Each clip has a single text buffer, so a returned pointer holds only until the next text from
// the same clip or its closing. Callers have to copy a key before they fetch its text.
const char* hand_out(Clip& c, std::string text) {
  c.text = std::move(text);
  return c.text.c_str();
}

// Copied byte by byte because the offset into the byte array need not be aligned for a 32-bit
// read. The four bytes must lie inside the array.
std::uint32_t settings_field(const R3dSettings* s, std::size_t offset) {
  std::uint32_t v;
  std::memcpy(&v, s->bytes + offset, sizeof v);
  return v;
}

std::uint64_t divisor_of(std::uint32_t mode) {
  switch (mode) {
    case rawclip::kDecodeEighth: return 8;
    case rawclip::kDecodeQuarter: return 4;
    case rawclip::kDecodeHalf: return 2;
    case rawclip::kDecodeFull: return 1;
    // Zero marks an unknown mode, which mkr3d_decode_frame refuses before it divides by the
    // result.
    default: return 0;
  }
}

}  // namespace

STANDIN_EXPORT std::int32_t mkr3d_start(const char* folder, std::uint32_t components) {
  log_line("start folder=%s components=%u", folder, components);
  std::string status = env("MAVIKORD_R3D_STANDIN_START");
  // Text that is not a number also gives 0, through atoi.
  return status.empty() ? 0 : std::atoi(status.c_str());
}

STANDIN_EXPORT void mkr3d_finalise() { log_line("finalise"); }

STANDIN_EXPORT const char* mkr3d_version_text() { return "stand-in 1.0"; }

// Reads the file directly without making a clip, so there is no handle to close. An unreadable
// file and a missing "kind" both answer 0.
STANDIN_EXPORT std::int32_t mkr3d_clip_kind(const char* path) {
  bool ok = false;
  nlohmann::json j = read_json(path, ok);
  log_line("kind path=%s", path);
  return ok ? j.value("kind", 0) : 0;
}

STANDIN_EXPORT R3dClip mkr3d_open_clip(const char* path) {
  log_line("open path=%s", path);
  return load_clip(path);
}

STANDIN_EXPORT std::int32_t mkr3d_clip_status(R3dClip h) { return clip_of(h).status; }

STANDIN_EXPORT void mkr3d_close_clip(R3dClip h) {
  log_line("close");
  delete static_cast<Clip*>(h);
}

STANDIN_EXPORT std::uint64_t mkr3d_width(R3dClip h) { return clip_of(h).width; }
STANDIN_EXPORT std::uint64_t mkr3d_height(R3dClip h) { return clip_of(h).height; }
STANDIN_EXPORT std::uint64_t mkr3d_video_frame_count(R3dClip h) { return clip_of(h).frames; }
STANDIN_EXPORT float mkr3d_frame_rate(R3dClip h) { return clip_of(h).fps; }

STANDIN_EXPORT const char* mkr3d_timecode(R3dClip h, std::int32_t which) {
  Clip& c = clip_of(h);
  log_line("timecode which=%d", which);
  // The argument which is only logged; the same text is returned for any value, and null stands
  // for no timecode.
  return c.has_timecode ? hand_out(c, c.timecode) : nullptr;
}

STANDIN_EXPORT std::uint32_t mkr3d_sound_channel_count(R3dClip h, std::uint32_t* mask) {
  Clip& c = clip_of(h);
  // Sets the lowest bits, one per channel: 2 channels give (1 << 2) - 1 = 3. From 32 on, the shift
  // would be undefined, hence the separate case.
  if (mask) *mask = c.channels >= 32 ? 0xFFFFFFFFu : (1u << c.channels) - 1;
  return c.channels;
}

STANDIN_EXPORT std::uint64_t mkr3d_sound_sample_count(R3dClip h) { return clip_of(h).samples; }

// On entry count holds the samples asked for per channel, on return those delivered. Misalignment
// is checked first, then the scripted failure, the end of the sound and the buffer size, each
// refusal with its own status.
STANDIN_EXPORT std::int32_t mkr3d_decode_sound(R3dClip h, std::uint64_t first, std::uint64_t* count,
                                               void* buffer, std::size_t size) {
  Clip& c = clip_of(h);
  // Counted before any check, so refused calls also use up a number for the fault switches.
  const long long call = c.sound_calls++;
  const std::uint64_t asked = *count;
  const bool aligned = reinterpret_cast<std::uintptr_t>(buffer) % 512 == 0;
  log_line("sound first=%" PRIu64 " count=%" PRIu64 " buffer=%p size=%zu aligned=%d", first, asked,
           buffer, size, aligned ? 1 : 0);
  if (!aligned) return 10;
  if (call == c.sound_fail_block) return 7;
  // Reading at or past the end is a success with nothing delivered, and it returns before the zero
  // and too-many faults can apply.
  if (first >= c.samples) {
    *count = 0;
    return 0;
  }
  // Subtracts only after first is known to be below the total, so it cannot wrap. With 1000
  // samples, first 900 and 256 asked, n is 100.
  std::uint64_t n = c.samples - first < asked ? c.samples - first : asked;
  // Four bytes per sample and channel: 100 samples of 2 channels need 800 bytes.
  if (n * c.channels * 4 > size) return 11;
  auto* out = static_cast<unsigned char*>(buffer);
  for (std::uint64_t i = 0; i < n; ++i) {
    // The narrowing cast keeps the product modulo 2^32: sample 2 gives 5308871522 - 4294967296 =
    // 1013904226, or 0x3C6EF362.
    const std::uint32_t base = static_cast<std::uint32_t>((first + i) * 2654435761u);
    for (std::uint32_t ch = 0; ch < c.channels; ++ch, out += 4) {
      const std::uint32_t v = base + ch * 40503u;
      // Shifts fix the byte order whatever the host's is: 0x3C6EF362 goes out as 3C 6E F3 62. The
      // channels of one sample lie side by side.
      out[0] = static_cast<unsigned char>(v >> 24);
      out[1] = static_cast<unsigned char>(v >> 16);
      out[2] = static_cast<unsigned char>(v >> 8);
      out[3] = static_cast<unsigned char>(v);
    }
  }
  *count = n;
  // Both count faults act after the samples are written and keep status 0, so only the reported
  // number is off; 256 asked becomes 1256 in the case below.
  if (call == c.sound_zero_block) *count = 0;
  if (call == c.sound_too_many_block) *count = asked + 1000;
  return 0;
}

// Writes only the offsets the clip lists and leaves the caller's other bytes alone. An entry that
// would run past the array is skipped.
STANDIN_EXPORT void mkr3d_default_settings(R3dClip h, R3dSettings* s) {
  for (const auto& [offset, value] : clip_of(h).settings) {
    if (offset + 4 <= sizeof s->bytes) std::memcpy(s->bytes + offset, &value, sizeof value);
  }
}

STANDIN_EXPORT std::int32_t mkr3d_decode_frame(R3dClip h, std::uint64_t index, const R3dDecodeJob* job) {
  Clip& c = clip_of(h);
  const std::uint64_t d = divisor_of(job->mode);
  const R3dSettings* s = job->settings;
  // Logged before the checks, so refused requests show up too, along with the settings they
  // carried.
  log_line("frame index=%" PRIu64 " mode=0x%08x pixel=0x%08x buffer=%p size=%zu aligned=%d s0C=%u s40=%u "
           "s44=%u s13C=%u",
           index, job->mode, job->pixel_type, job->output, job->output_size,
           reinterpret_cast<std::uintptr_t>(job->output) % 16 == 0 ? 1 : 0,
           settings_field(s, rawclip::kSettingsColorVersion), settings_field(s, rawclip::kSettingsGammaCurve),
           settings_field(s, rawclip::kSettingsColorSpace), settings_field(s, rawclip::kSettingsRollOff));
  // Each refusal has its own number, which lets a test tell them apart; this one also keeps d from
  // being zero in the divisions below.
  if (d == 0 || job->pixel_type != rawclip::kPixelBgrx8) return 20;
  if (reinterpret_cast<std::uintptr_t>(job->output) % 16 != 0) return 21;
  if (index >= c.frames) return 22;
  for (std::uint64_t bad : c.failing_frames) {
    if (bad == index) return 23;
  }
  // Whole-number division drops an incomplete last column or row: 1920x1080 with divisor 8 gives
  // 240x135, and a width of 1921 gives 240 too.
  const std::uint64_t w = c.width / d, hh = c.height / d;
  // Rows are packed without padding at 4 bytes a pixel, so 240x135 needs 129600 bytes.
  if (w * hh * 4 > job->output_size) return 24;
  auto* out = static_cast<unsigned char*>(job->output);
  // A width or height of zero leaves the loops empty, so the divisions by them are not reached.
  for (std::uint64_t y = 0; y < hh; ++y) {
    for (std::uint64_t x = 0; x < w; ++x, out += 4) {
      // Bytes go out as blue, green, red, filler. Frame 10 has blue 290 mod 256 = 34.
      out[0] = static_cast<unsigned char>((index * 29) % 256);
      out[1] = static_cast<unsigned char>(y * d * 255 / c.height);
      // Multiplies before dividing to keep precision: x = 120 with divisor 8 and width 1920 gives
      // 960 * 255 / 1920 = 127.
      out[2] = static_cast<unsigned char>(x * d * 255 / c.width);
      out[3] = 0xA5;
    }
  }
  return 0;
}

STANDIN_EXPORT std::size_t mkr3d_metadata_count(R3dClip h) { return clip_of(h).metadata.size(); }

STANDIN_EXPORT int mkr3d_metadata_exists(R3dClip h, const char* name) {
  for (const auto& [k, v] : clip_of(h).metadata) {
    if (k == name) return 1;
  }
  return 0;
}

STANDIN_EXPORT const char* mkr3d_metadata_key(R3dClip h, std::size_t i) {
  Clip& c = clip_of(h);
  // An index past the end answers null, not an empty string, which could be a real key.
  return i < c.metadata.size() ? hand_out(c, c.metadata[i].first) : nullptr;
}

STANDIN_EXPORT const char* mkr3d_metadata_text_at(R3dClip h, std::size_t i) {
  Clip& c = clip_of(h);
  return i < c.metadata.size() ? hand_out(c, c.metadata[i].second) : nullptr;
}

STANDIN_EXPORT const char* mkr3d_metadata_text_named(R3dClip h, const char* name) {
  Clip& c = clip_of(h);
  for (const auto& [k, v] : c.metadata) {
    // With duplicate keys the first pair in file order wins; later ones are reachable only by
    // index.
    if (k == name) return hand_out(c, v);
  }
  return nullptr;
}

// Each export has the type the helper's table expects.
static_assert(std::is_same_v<decltype(&mkr3d_start), rawclip::R3dStartFn>);
// C-linkage names carry no type information, so a changed signature would still be found by name;
// these checks make it a compile error.
static_assert(std::is_same_v<decltype(&mkr3d_decode_sound), rawclip::R3dDecodeSoundFn>);
static_assert(std::is_same_v<decltype(&mkr3d_decode_frame), rawclip::R3dDecodeFrameFn>);
static_assert(std::is_same_v<decltype(&mkr3d_sound_channel_count), rawclip::R3dSoundChannelsFn>);
static_assert(std::is_same_v<decltype(&mkr3d_metadata_text_named), rawclip::R3dMetadataTextNamedFn>);
