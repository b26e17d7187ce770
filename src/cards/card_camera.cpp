/*
 * Finds the make, model and serial of the device that filled a card by reading at most three of
 * its files. The listing is filtered, sorted by age and cut to one clip, one still and one sound
 * file; ffprobe is asked about the clip and the sound, then a single exiftool run covers every
 * sample still lacking a model or serial. Later sources fill only fields that are still empty. The
 * file list and the sample list share positions until the samples that told nothing are dropped at
 * the end.
 */
#include "cards/card_camera.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "clips/clip_scan.h"
#include "common/path_checks.h"
#include "common/text.h"
#include "history/record_index.h"
#include "offload/system_entry.h"
#include "tools/clip_text.h"
#include "tools/exiftool.h"
#include "tools/media_tools.h"

namespace mk {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 11> kClipExt = {"mp4", "mov", "mxf", "mts", "m2ts", "avi", "insv", "r3d", "braw", "crm", "nev"};
constexpr std::array<std::string_view, 17> kStillExt = {"jpg", "jpeg", "heic", "hif", "arw", "cr2", "cr3", "nef", "nrw",
                                                        "raf", "rw2", "orf", "dng", "pef", "srw", "3fr", "iiq"};
constexpr std::array<std::string_view, 2> kSoundExt = {"wav", "bwf"};
constexpr std::chrono::seconds kProbeLimit{60};
constexpr std::chrono::seconds kExifLimit{120};

// The comparison is exact, so `v` has to come in the lower case the lists are written in.
template <size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

std::string ascii_upper(std::string_view s) {
  std::string o(s);
  for (auto& c : o)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return o;
}

std::string trim(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Upper-cased first, so the case of names on the card doesn't matter. "/PROXY" has no closing
// slash and so also matches "/Proxy_1/" or "/proxy.mov"; the ending test catches a name such as
// "C0001S03.MP4".
bool excluded(const std::string& rel) {
  std::string u = ascii_upper(rel);
  return u.find("/SUB/") != std::string::npos || u.find("/THMBNL/") != std::string::npos ||
         u.find("/PROXY") != std::string::npos || u.ends_with("S03.MP4");
}

// What the clip probe tells of the camera or sound recorder: a sound file names its recorder
// in its broadcast-WAV chunk, a video its camera in container tags or a camera sidecar.
std::optional<ClipRecord> probe_camera(const fs::path& ffprobe, const std::string& path) {
  // A probe that fails or outlasts its limit counts as no answer, which leaves the sample to
  // exiftool.
  auto r = probe_media_path(ffprobe, path, kProbeLimit);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// The first tag of `tags` whose value is not blank, untrimmed; "" when none.
std::string first_tag(const nlohmann::json& rec, std::initializer_list<const char*> tags) {
  // The order of `tags` is the order of preference: a blank value falls through to the next tag.
  for (const char* t : tags) {
    if (!rec.is_object() || !rec.contains(t)) continue;
    std::string v = json_text(rec[t]);
    if (!trim(v).empty()) return v;
  }
  return "";
}

// Compares whole path components, not characters: for the card "/media/A", "/media/A/DCIM/1.jpg"
// gives "DCIM/1.jpg", while "/media/AB/1.jpg" gives "". The comparison is by text alone; no link
// is resolved.
std::string relative_file(const std::string& card, const std::string& path) {
  fs::path c = fs::path(card).lexically_normal(), p = fs::path(path).lexically_normal();
  auto ci = c.begin(), pi = p.begin();
  for (; ci != c.end(); ++ci, ++pi) {
    if (ci->empty()) continue;  // a trailing "/" of the card path
    if (pi == p.end() || *ci != *pi) return "";
  }
  fs::path rest;
  for (; pi != p.end(); ++pi) rest /= *pi;
  return slashes(lossy_utf8(rest.generic_string()));
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const CardSample& s) {
  j = nlohmann::ordered_json{{"kind", s.kind}, {"file", s.file}, {"make", s.make}, {"model", s.model}, {"serial", s.serial}};
}

std::vector<Entry> retain_offload_sources(const std::vector<Entry>& listing) {
  std::vector<Entry> out;
  for (const auto& e : listing)
    if (e.kind == EntryKind::file && e.size > 0 && !is_system_entry(e.rel)) out.push_back(e);
  return out;
}

std::vector<SampleFile> card_listing_kind(const Io& io, const std::string& card) {
  auto listed = io.list_folder(card);
  if (!listed) return {};
  auto files = retain_offload_sources(*listed);
  // The tie on rel makes the choice the same whatever order the folder was listed in, as files
  // written within one second share mtime_s.
  std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
    return a.mtime_s != b.mtime_s ? a.mtime_s < b.mtime_s : a.rel < b.rel;
  });
  std::vector<SampleFile> out;
  // Takes the first match and returns; this is the oldest only because `files` is already sorted.
  // A kind without a match adds nothing, so a position in `out` doesn't tell the kind.
  auto pick = [&](const char* kind, auto&& exts) {
    for (const auto& e : files) {
      std::string ext = file_extension(e.rel).value_or("");
      if (!in(exts, ext) || excluded(e.rel)) continue;
      out.push_back(SampleFile{kind, (fs::path(card) / e.rel).string(), e.rel});
      return;
    }
  };
  pick("clip", kClipExt);
  pick("still", kStillExt);
  pick("sound", kSoundExt);
  return out;
}

// A missing make alone doesn't list a sample, so it causes no exiftool run by itself.
std::vector<size_t> list_incomplete_samples(const std::vector<CardSample>& samples) {
  std::vector<size_t> out;
  for (size_t i = 0; i < samples.size(); ++i)
    if (samples[i].model.empty() || samples[i].serial.empty()) out.push_back(i);
  return out;
}

std::vector<CardSample> card_camera_identity(const Io& io, const std::string& card) {
  auto files = card_listing_kind(io, card);
  auto ffprobe = locate_ffmpeg_tool("ffprobe");
  std::vector<CardSample> samples;
  for (const auto& f : files) {
    CardSample s{f.kind, relative_file(card, f.path), "", "", ""};
    if (f.kind != "still" && ffprobe) {
      // A camera file that isn't below the card leaves s.file naming the sample itself.
      if (auto p = probe_camera(*ffprobe, f.path)) {
        s.make = p->make;
        s.model = p->model;
        s.serial = p->serial;
        // The chip names the file the camera was read from: the sidecar, where it came from one.
        if (!p->cameraFile.empty())
          if (std::string rel = relative_file(card, p->cameraFile); !rel.empty()) s.file = rel;
      }
    }
    // Added even when the probe told nothing: samples[i] must stay the sample of files[i] for the
    // exiftool step.
    samples.push_back(std::move(s));
  }

  auto incomplete = list_incomplete_samples(samples);
  // With every model and serial known, exiftool isn't started at all.
  if (!incomplete.empty()) {
    // "-j" asks for JSON and "-n" for values without print conversion. The answer holds only the
    // tags named here, so one added to a first_tag call below has to be added here too.
    std::vector<std::string> args = {"-j", "-n", "-Make", "-Model", "-SerialNumber", "-InternalSerialNumber",
                                     "-CameraSerialNumber", "-BodySerialNumber", "-AppleProappsManufacturer",
                                     "-AppleProappsModelname", "-Encoder", "-UniqueCameraModel"};
    for (size_t i : incomplete) args.push_back(lossy_utf8(files[i].path));
    auto run = run_exiftool(args, kExifLimit);
    // Parsing with exceptions off turns broken output into a discarded value, which the next check
    // passes over; a failed run gives null.
    nlohmann::json answer = run ? nlohmann::json::parse(run->out, nullptr, false) : nlohmann::json();
    if (run && !answer.is_discarded() && answer.is_array()) {
      auto index = index_by_source_file(answer.get<std::vector<nlohmann::json>>());
      for (size_t i : incomplete) {
        // Answers are matched by path, not by position, so a file exiftool left out can't shift
        // the others. The key has to be built from the same text that was passed as the argument.
        auto it = index.find(slashes(lossy_utf8(files[i].path)));
        if (it == index.end()) continue;
        const auto& rec = it->second;
        CardSample& s = samples[i];
        if (s.make.empty()) s.make = first_tag(rec, {"Make", "AppleProappsManufacturer"});
        if (s.model.empty()) {
          s.model = first_tag(rec, {"Model", "AppleProappsModelname", "UniqueCameraModel"});
          // The encoder is the last resort, read only when the three model tags are blank. Its
          // make is taken only if none was found before.
          if (s.model.empty()) {
            // A muxer's or encoder's tag names no camera: the card's other samples may.
            auto [make, model] = camera_of_encoder(first_tag(rec, {"Encoder"}).empty() ? std::string()
                                                                                       : json_text(rec["Encoder"]));
            if (s.make.empty()) s.make = make;
            s.model = model;
          }
        }
        if (s.serial.empty())
          s.serial = first_tag(rec, {"SerialNumber", "BodySerialNumber", "CameraSerialNumber", "InternalSerialNumber"});
      }
    }
  }
  // Must come last: erasing earlier would shift the positions `incomplete` holds.
  std::erase_if(samples, [](const CardSample& s) { return s.make.empty() && s.model.empty() && s.serial.empty(); });
  return samples;
}

}  // namespace mk
