#include "offload_runs/report_clip_facts.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "clips/clip_probe.h"
#include "clips/wav_metadata.h"
#include "common/path_checks.h"
#include "common/text.h"
#include "offload/io/posix_io.h"
#include "offload/paths.h"
#include "platform/drive_look.h"
#include "platform/volumes.h"
#include "tools/clip_text.h"

namespace mk {

namespace {

// The clips a camera writes an XML sidecar beside.
constexpr std::array<std::string_view, 5> kSidecarClipExt = {"mp4", "mxf", "mov", "mts", "m2ts"};
// How long the card's sidecars and sound headers may take to read at the end of an offload.
constexpr auto kClipFactsLimit = std::chrono::seconds(20);
// A camera's clip sidecar is a few kilobytes; anything far larger is no sidecar.
constexpr std::uint64_t kSidecarReadCap = 1u << 20;

std::string parent_of(std::string_view rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

std::string name_of(std::string_view rel) {
  const auto slash = rel.rfind('/');
  return std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
}

std::string key_of(std::string_view parent, std::string_view stem) {
  return full_lower_utf8(parent) + "/" + full_lower_utf8(stem);
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
  return s;
}

// Frames at `fps` frames a second as HH:MM:SS:FF; "N frames" when the rate is unknown.
std::string duration_text(std::uint64_t frames, std::uint64_t fps) {
  if (fps == 0) return fmt::format("{} frames", frames);
  const std::uint64_t secs = frames / fps;
  return fmt::format("{:02}:{:02}:{:02}:{:02}", secs / 3600, secs / 60 % 60, secs % 60, frames % fps);
}

// Whole frames a second of a Sony format rate: "25p" 25, "23.98p" 24, "59.94p" 60, "50i" 25
// (two fields a frame); 0 when it isn't one.
std::uint64_t format_rate(std::string_view text) {
  if (text.size() < 2 || (text.back() != 'p' && text.back() != 'i')) return 0;
  const bool fields = text.back() == 'i';
  text.remove_suffix(1);
  const auto dot = text.find('.');
  auto whole = parse_decimal_u64(text.substr(0, dot));
  if (!whole || *whole == 0 || *whole > 1000) return 0;
  std::uint64_t rate = *whole;
  if (dot != std::string_view::npos) {
    const std::string_view frac = text.substr(dot + 1);
    if (frac.empty() || !parse_decimal_u64(frac)) return 0;
    if (frac[0] >= '5') ++rate;
  }
  return fields ? rate / 2 : rate;
}

std::string camera_text(std::string make, std::string model, std::string serial) {
  make = trimmed(std::move(make));
  model = trimmed(std::move(model));
  serial = trimmed(std::move(serial));
  std::string out = make;
  // "Sony ILME-FX3", not "Sony Sony ILME-FX3" when the model repeats the make.
  if (!model.empty()) out = (make.empty() || full_lower_utf8(model).starts_with(full_lower_utf8(make))) ? model : make + " " + model;
  if (!serial.empty()) out += (out.empty() ? "serial " : " \u00b7 serial ") + serial;
  return out;
}

}  // namespace

ReportClips report_clip_facts(const Io& io, const Outcome& outcome) {
  ReportClips out;
  std::unordered_map<std::string, std::size_t> clip_at;  // folder and stem, lower-cased -> file
  for (std::size_t i = 0; i < outcome.files.size(); ++i) {
    const std::string& rel = outcome.files[i].rel;
    const std::string ext = file_extension(rel).value_or("");
    if (std::find(kSidecarClipExt.begin(), kSidecarClipExt.end(), ext) == kSidecarClipExt.end()) continue;
    const std::string name = name_of(rel);
    clip_at.emplace(key_of(parent_of(rel), name.substr(0, name.size() - ext.size() - 1)), i);
  }

  std::unordered_map<std::size_t, ReportClip> facts;
  for (const FileResult& f : outcome.files) {
    if (file_extension(f.rel).value_or("") != "xml" || f.size == 0 || f.size > kSidecarReadCap) continue;
    const std::string name = name_of(f.rel);
    const std::string base = name.substr(0, name.size() - 4);
    const std::string parent = parent_of(f.rel);
    // The clip's stem begins the sidecar's name, which adds at most eight characters: "M01.XML".
    std::optional<std::size_t> clip;
    for (std::size_t cut = 0; cut <= 4 && cut < base.size() && !clip; ++cut)
      if (auto it = clip_at.find(key_of(parent, base.substr(0, base.size() - cut))); it != clip_at.end()) clip = it->second;
    if (!clip || facts.contains(*clip)) continue;
    auto xml = io.read_all(join_path(outcome.source, f.rel));
    if (!xml || !is_valid_utf8(*xml)) continue;

    ReportClip c{outcome.files[*clip].rel, "", "", "", ""};
    if (auto ltc = xml_attribute(*xml, "LtcChange", "value"))
      if (auto tc = sony_ltc_timecode(*ltc)) c.timecode = *tc;
    // The duration counts frames at the recording's format rate ("50p", "59.94p", "50i"), which
    // the timecode's rate (25 at 50p) needn't be.
    std::uint64_t fps = format_rate(xml_attribute(*xml, "VideoFrame", "formatFps").value_or(""));
    if (fps == 0) fps = parse_decimal_u64(xml_attribute(*xml, "LtcChangeTable", "tcFps").value_or("")).value_or(0);
    if (auto frames = parse_decimal_u64(xml_attribute(*xml, "Duration", "value").value_or("")))
      c.duration = duration_text(*frames, fps);
    c.codec = xml_attribute(*xml, "VideoFrame", "videoCodec").value_or("");
    if (out.camera.empty())
      out.camera = camera_text(xml_attribute(*xml, "Device", "manufacturer").value_or(""),
                               xml_attribute(*xml, "Device", "modelName").value_or(""),
                               xml_attribute(*xml, "Device", "serialNo").value_or(""));
    if (!c.timecode.empty() || !c.duration.empty() || !c.codec.empty() || !c.reel.empty()) facts.emplace(*clip, std::move(c));
  }
  // A sound recorder's files carry their start timecode and tape in their own broadcast-WAV
  // and iXML chunks; the walk reads only those, never the sound.
  for (std::size_t i = 0; i < outcome.files.size(); ++i) {
    const std::string ext = file_extension(outcome.files[i].rel).value_or("");
    if (ext != "wav" && ext != "bwf") continue;
    auto meta = read_wav_metadata(join_path(outcome.source, outcome.files[i].rel));
    if (!meta) continue;
    ReportClip c{outcome.files[i].rel, bwf_timecode(*meta).value_or(""), "", "", meta->tape.value_or("")};
    if (!c.timecode.empty() || !c.reel.empty()) facts.emplace(i, std::move(c));
  }
  for (std::size_t i = 0; i < outcome.files.size(); ++i)
    if (auto it = facts.find(i); it != facts.end()) out.clips.push_back(std::move(it->second));
  return out;
}

ReportClips clip_facts_within_limit(const Outcome& outcome) {
  // The look owns what it reads: it may run on after the finish has given up on it.
  auto light = std::make_shared<Outcome>();
  light->source = outcome.source;
  for (const FileResult& f : outcome.files) {
    const std::string ext = file_extension(f.rel).value_or("");
    if (ext == "xml" || ext == "wav" || ext == "bwf" ||
        std::find(kSidecarClipExt.begin(), kSidecarClipExt.end(), ext) != kSidecarClipExt.end())
      light->files.push_back(FileResult{f.rel, f.size, std::nullopt, false, {}});
  }
  const bool worth = std::any_of(light->files.begin(), light->files.end(), [](const FileResult& f) {
    const std::string ext = file_extension(f.rel).value_or("");
    return ext == "xml" || ext == "wav" || ext == "bwf";
  });
  if (!worth) return {};
  auto found = std::make_shared<ReportClips>();
  auto look = DriveLook::start(mount_point_by_name(read_mounts(), outcome.source),
                               [light, found] { *found = report_clip_facts(posix_io(), *light); });
  if (!look || !look->wait_until(std::chrono::steady_clock::now() + kClipFactsLimit)) return {};
  return *found;
}

}  // namespace mk
