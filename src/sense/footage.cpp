#include "sense/footage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/numbers.h"
#include "sense/footage_probes.h"
#include "sense/tools.h"

namespace mk::sense {
namespace fs = std::filesystem;

namespace {

using Histogram = std::array<float, 64>;

struct Segment {
  std::size_t first = 0;
  std::size_t last = 0;
};

struct ShotSample {
  std::size_t segment = 0;
  std::size_t frame = 0;
  std::vector<float> vector;
};

// A shot while it is being made: a run of frames and, with the picture model, its mean vector.
struct WorkingShot {
  std::size_t first = 0;
  std::size_t last = 0;
  std::optional<std::vector<float>> mean;
};

constexpr std::size_t kSampleCap = 48;
constexpr std::size_t kMotionShots = 30;
constexpr std::size_t kMaxLabels = 6;
constexpr double kLengthSlack = 0.05;  // seconds

float dot(const std::vector<float>& a, const std::vector<float>& b) {
  float s = 0;
  for (std::size_t i = 0, n = std::min(a.size(), b.size()); i < n; ++i) s += a[i] * b[i];
  return s;
}

// A 32-bit number as JSON: its shortest decimal form, so 0.7f reads 0.7 and not 0.699999988.
nlohmann::ordered_json f32_number(float v) {
  if (!std::isfinite(v)) return nullptr;
  return read_decimal(fmt::format("{}", v)).value_or(0.0);
}
nlohmann::ordered_json f64_number(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

std::vector<Segment> segments_of(const std::vector<bool>& marks) {
  std::vector<Segment> segments;
  std::size_t first = 0;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (marks[i] || i + 1 == marks.size()) {
      segments.push_back({first, i});
      first = i + 1;
    }
  }
  return segments;
}

Result<std::vector<ShotSample>> take_samples(PictureEngine& engine, const std::vector<ClipFrame>& frames,
                                             const std::vector<Segment>& segments) {
  std::vector<double> lengths;
  std::vector<bool> pictured;
  for (const Segment& s : segments) {
    lengths.push_back(frames[s.last].time - frames[s.first].time);
    bool any = false;
    for (std::size_t i = s.first; i <= s.last && !any; ++i) any = frames[i].picture.has_value();
    pictured.push_back(any);
  }
  const auto counts = samples_per_segment(lengths, pictured);
  std::vector<ShotSample> samples;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const Segment& s = segments[k];
    const double t0 = frames[s.first].time;
    const double length = frames[s.last].time - t0;
    for (std::size_t n = 0; n < counts[k]; ++n) {
      const double target = t0 + (static_cast<double>(n) + 0.5) * length / static_cast<double>(counts[k]);
      std::optional<std::size_t> pick;
      double distance = 0;
      for (std::size_t i = s.first; i <= s.last; ++i) {
        if (!frames[i].picture) continue;
        const double d = std::abs(frames[i].time - target);
        if (!pick || d < distance) {
          pick = i;
          distance = d;
        }
      }
      if (!pick || (!samples.empty() && samples.back().frame == *pick)) continue;
      MK_ASSIGN(vector, embed_picture(engine, *frames[*pick].picture));
      samples.push_back({k, *pick, std::move(vector)});
    }
  }
  return samples;
}

std::optional<std::vector<float>> mean_of(const std::vector<const ShotSample*>& group) {
  std::vector<std::vector<float>> vectors;
  vectors.reserve(group.size());
  for (const ShotSample* s : group) vectors.push_back(s->vector);
  return sum_normalise(vectors);
}

// Samples of one segment stay together while they look alike; neighbouring groups that look
// alike on the whole become one shot. A segment with no sample is a shot of its own.
std::vector<WorkingShot> shots_from_samples(const std::vector<ShotSample>& samples, const std::vector<Segment>& segments) {
  std::vector<std::vector<const ShotSample*>> groups;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const ShotSample& s = samples[i];
    if (i > 0) {
      const ShotSample& p = samples[i - 1];
      if (p.segment == s.segment && !p.vector.empty() && !s.vector.empty() && dot(p.vector, s.vector) >= 0.8f) {
        groups.back().push_back(&s);
        continue;
      }
    }
    groups.push_back({&s});
  }
  std::vector<std::vector<const ShotSample*>> merged;
  for (auto& group : groups) {
    if (!merged.empty() && group.front()->segment <= merged.back().back()->segment + 1) {
      auto a = mean_of(merged.back());
      auto b = mean_of(group);
      if (a && b && dot(*a, *b) > 0.92f) {
        merged.back().insert(merged.back().end(), group.begin(), group.end());
        continue;
      }
    }
    merged.push_back(std::move(group));
  }

  std::vector<std::size_t> first_sample(segments.size(), samples.size()), last_sample(segments.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (first_sample[samples[i].segment] == samples.size()) first_sample[samples[i].segment] = i;
    last_sample[samples[i].segment] = i;
  }
  auto index_of = [&](const ShotSample* s) { return static_cast<std::size_t>(s - samples.data()); };
  std::vector<WorkingShot> shots;
  for (const auto& group : merged) {
    const ShotSample* head = group.front();
    const ShotSample* tail = group.back();
    // A shot that starts or ends with a segment starts or ends at that cut; only a split inside
    // a segment falls between samples.
    WorkingShot shot;
    shot.first = first_sample[head->segment] == index_of(head) ? segments[head->segment].first : head->frame;
    shot.last = last_sample[tail->segment] == index_of(tail) ? segments[tail->segment].last : tail->frame;
    shot.mean = mean_of(group);
    shots.push_back(std::move(shot));
  }
  for (std::size_t k = 0; k < segments.size(); ++k)
    if (first_sample[k] == samples.size()) shots.push_back({segments[k].first, segments[k].last, std::nullopt});
  std::ranges::sort(shots, {}, &WorkingShot::first);
  return shots;
}

std::vector<WorkingShot> segments_as_shots(const std::vector<Segment>& segments) {
  std::vector<WorkingShot> shots;
  for (const Segment& s : segments) shots.push_back({s.first, s.last, std::nullopt});
  return shots;
}

// A shot's record without its motion, and where its motion probe would look.
struct PlacedShot {
  FootageShot shot;
  double probe_start = 0;
  double probe_middle = 0;
  bool long_enough = false;  // 1.2 s or more: its shake counts
};

PlacedShot place_shot(const FootageInputs& in, const std::vector<ClipFrame>& frames, const std::vector<WorkingShot>& shots,
                      std::size_t j, double duration) {
  const WorkingShot& shot = shots[j];
  const double start = j == 0 ? 0.0 : (frames[shots[j - 1].last].time + frames[shot.first].time) / 2;
  const double end = j + 1 == shots.size() ? duration : (frames[shot.last].time + frames[shots[j + 1].first].time) / 2;
  const double s = std::max(start, 0.0);
  const double e = (std::isnan(start) || start > end) ? start : end;
  const double mid = (s + e) / 2;
  std::size_t rep = shot.first;
  for (std::size_t i = shot.first + 1; i <= shot.last; ++i)
    if (std::abs(frames[i].time - mid) < std::abs(frames[rep].time - mid)) rep = i;

  PlacedShot placed;
  FootageShot& out = placed.shot;
  out.start = s;
  out.end = e;
  out.rep = frames[rep].time;
  out.quality = frames[rep].picture ? static_cast<std::int64_t>(picture_quality(*frames[rep].picture)) : 0;
  placed.probe_start = s;
  placed.probe_middle = mid;
  placed.long_enough = e - s >= 1.2;
  if (in.engine && in.concepts && shot.mean) {
    auto scores = score_concepts(*in.concepts, *shot.mean);
    if (scores.size() > kMaxLabels) scores.resize(kMaxLabels);
    out.labels = std::move(scores);
  }
  return placed;
}

// The motion of the first 30 long-enough shots, their ffmpeg runs one after another in shot
// order. Each shot's search runs while the next shot's ffmpeg decodes, so the search costs no
// time of its own on a machine with a core to spare; the answers are those of running them in
// turn. Answers the shake list.
std::vector<float> add_motion(const FootageInputs& in, std::vector<PlacedShot>& placed) {
  std::vector<float> shake_list;
  std::future<MotionResult> searching;
  std::size_t searched = 0;
  auto finish = [&] {
    if (!searching.valid()) return;
    MotionResult motion = searching.get();
    placed[searched].shot.motion = std::move(motion.label);
    shake_list.push_back(motion.shake);
  };
  for (std::size_t j = 0; j < placed.size(); ++j) {
    if (!placed[j].long_enough) continue;
    if (j >= kMotionShots) {
      shake_list.push_back(0);
      continue;
    }
    auto raw = motion_probe_frames(in.ffmpeg, in.clip, placed[j].probe_start, placed[j].probe_middle);
    finish();
    searching = std::async(std::launch::async | std::launch::deferred, [raw = std::move(raw)] { return raw ? motion_of_frames(*raw) : MotionResult{}; });
    searched = j;
  }
  finish();
  return shake_list;
}

// Adds the time since the last mark to one stage's total.
class StageClock {
 public:
  explicit StageClock(FootageTimings* timings) : timings_(timings), mark_(std::chrono::steady_clock::now()) {}
  void add(double FootageTimings::*stage) {
    const auto now = std::chrono::steady_clock::now();
    if (timings_) timings_->*stage += std::chrono::duration<double, std::milli>(now - mark_).count();
    mark_ = now;
  }

 private:
  FootageTimings* timings_;
  std::chrono::steady_clock::time_point mark_;
};

Result<FootageAnalysis> analyse_in(const FootageInputs& in) {
  StageClock clock(in.timings);
  // The clip's own length decides when the stated one is longer: frames sought past the end
  // find nothing, and the last shot would end where no picture is.
  const bool stated = std::isfinite(in.duration) && in.duration > 0;
  double duration = stated ? in.duration : 0.0;
  bool checked = false;
  if (const fs::path* ffprobe = ffprobe_path()) {
    const double own = probe_duration(*ffprobe, in.clip).value_or(0.0);
    checked = std::isfinite(own) && own > 0;
    // Lengths a frame apart are the same clip's (the container's and a stream's may differ).
    if (checked && (!stated || own + kLengthSlack < duration)) duration = own;
  }
  clock.add(&FootageTimings::duration_ms);
  auto got = clip_frames(in.ffmpeg, in.clip, duration, in.work, in.grab_limits);
  // A length that no one could check may still be wrong: the frames themselves tell then.
  if (!got && stated && !checked) {
    duration = 0;
    got = clip_frames(in.ffmpeg, in.clip, duration, in.work, in.grab_limits);
  }
  if (!got) return fail(got.error());
  std::vector<ClipFrame> frames = std::move(*got);
  if (!(duration > 0)) duration = frames.back().time + 1;
  // A stated length shorter than the clip: the shots cover that much of it and no more, so no
  // shot starts where the clip has already ended.
  while (frames.size() > 1 && !(frames.back().time < duration)) frames.pop_back();
  clock.add(&FootageTimings::frames_ms);
  load_frame_pictures(frames);
  clock.add(&FootageTimings::decode_ms);

  std::vector<std::optional<Histogram>> histograms(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (frames[i].picture) histograms[i] = colour_histogram(*frames[i].picture);
  const auto segments = segments_of(cut_marks(frames, histograms));
  clock.add(&FootageTimings::cuts_ms);

  std::vector<WorkingShot> shots;
  if (in.engine && in.concepts) {
    MK_ASSIGN(samples, take_samples(*in.engine, frames, segments));
    if (in.timings) in.timings->embeds += static_cast<double>(samples.size());
    if (!samples.empty()) shots = shots_from_samples(samples, segments);
  }
  if (shots.empty()) shots = segments_as_shots(segments);
  clock.add(&FootageTimings::samples_ms);

  std::vector<PlacedShot> placed;
  placed.reserve(shots.size());
  for (std::size_t j = 0; j < shots.size(); ++j) placed.push_back(place_shot(in, frames, shots, j, duration));
  // A shot without length shows nothing; its neighbours already meet where it would be.
  const auto empty_shot = [](const PlacedShot& p) { return !(p.shot.end > p.shot.start); };
  if (!std::ranges::all_of(placed, empty_shot)) std::erase_if(placed, empty_shot);
  const std::vector<float> shake_list = add_motion(in, placed);
  FootageAnalysis analysis;
  for (PlacedShot& p : placed) analysis.shots.push_back(std::move(p.shot));
  clock.add(&FootageTimings::shots_ms);
  analysis.duration = duration;
  analysis.fps = frame_rate_probe(in.clip);
  analysis.highFrameRate = analysis.fps >= 90;
  clock.add(&FootageTimings::fps_ms);
  analysis.clipped = clipped_sound_probe(in.ffmpeg, in.clip, duration);
  clock.add(&FootageTimings::sound_ms);
  if (!shake_list.empty()) {
    float sum = 0;
    for (float v : shake_list) sum += v;
    analysis.shake = sum / static_cast<float>(shake_list.size());
  }
  return analysis;
}

}  // namespace

std::vector<std::size_t> samples_per_segment(const std::vector<double>& lengths, const std::vector<bool>& pictured) {
  const std::size_t n = lengths.size();
  double step = 5.0;
  double total = 0;
  for (double length : lengths) total += std::max(std::floor(length / 5.0), 1.0);
  if (total > static_cast<double>(kSampleCap)) step = total * 5.0 / static_cast<double>(kSampleCap);
  const std::size_t cap = std::max(kSampleCap, n);

  // Every segment with a picture gets one sample before any gets a second, so no short segment
  // loses its shot (or its keywords) to the cap; the rest go to the longest per sample so far.
  std::vector<std::size_t> wanted(n, 0), counts(n, 0);
  std::size_t given = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (!pictured[k]) continue;
    wanted[k] = static_cast<std::size_t>(std::max(std::floor(lengths[k] / step), 1.0));
    counts[k] = 1;
    ++given;
  }
  while (given < cap) {
    std::size_t pick = n;
    double best = -1;
    for (std::size_t k = 0; k < n; ++k) {
      if (counts[k] >= wanted[k]) continue;
      const double share = lengths[k] / static_cast<double>(counts[k] + 1);
      if (share > best) {
        best = share;
        pick = k;
      }
    }
    if (pick == n) break;
    ++counts[pick];
    ++given;
  }
  return counts;
}

std::array<float, 64> colour_histogram(const RgbPicture& picture) {
  Histogram h{};
  const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
  std::size_t taken = 0;
  for (std::size_t p = 0; p < pixels && p * 3 + 2 < picture.pixels.size(); p += 3) {
    const std::uint8_t* px = picture.pixels.data() + p * 3;
    h[(px[0] / 64) * 16 + (px[1] / 64) * 4 + px[2] / 64] += 1;
    ++taken;
  }
  const float divisor = taken == 0 ? 1.0f : static_cast<float>(taken);
  for (float& v : h) v /= divisor;
  return h;
}

std::vector<bool> cut_marks(const std::vector<ClipFrame>& frames, const std::vector<std::optional<Histogram>>& histograms) {
  std::vector<bool> marks(frames.size(), false);
  double last_cut = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    if (!histograms[i - 1] || !histograms[i]) continue;
    float d = 0;
    for (std::size_t b = 0; b < 64; ++b) d += std::abs((*histograms[i - 1])[b] - (*histograms[i])[b]);
    d *= 0.5f;
    if (d > 0.45f && frames[i].time - last_cut >= 0.8) {
      marks[i - 1] = true;
      last_cut = frames[i].time;
    }
  }
  return marks;
}

nlohmann::ordered_json to_ordered_json(const FootageShot& shot) {
  nlohmann::ordered_json labels = nlohmann::ordered_json::array();
  for (const auto& [keyword, score] : shot.labels) labels.push_back(nlohmann::ordered_json::array({keyword, f32_number(score)}));
  return nlohmann::ordered_json{{"start", f64_number(shot.start)}, {"end", f64_number(shot.end)},
                                {"rep", f64_number(shot.rep)},     {"motion", shot.motion},
                                {"quality", shot.quality},         {"labels", std::move(labels)}};
}

nlohmann::ordered_json to_ordered_json(const FootageAnalysis& a) {
  nlohmann::ordered_json shots = nlohmann::ordered_json::array();
  for (const FootageShot& s : a.shots) shots.push_back(to_ordered_json(s));
  return nlohmann::ordered_json{{"duration", f64_number(a.duration)}, {"fps", f64_number(a.fps)},
                                {"highFrameRate", a.highFrameRate},   {"clipped", a.clipped},
                                {"shake", f32_number(a.shake)},       {"shots", std::move(shots)}};
}

Result<FootageAnalysis> analyse_clip(const FootageInputs& inputs) {
  std::error_code ec;
  fs::remove_all(inputs.work, ec);
  auto result = analyse_in(inputs);
  fs::remove_all(inputs.work, ec);
  return result;
}

}  // namespace mk::sense
