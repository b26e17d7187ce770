// The on-device AI from the command line, for measuring it and for looking at what the models
// receive.
//   sense_probe tensor SPEC PICTURE OUT         raw floats of the picture input; prints size and crop
//   sense_probe tokens TOKENIZER SPEC TEXT      the ids the text model would receive
//   sense_probe embed DIR --picture P...        picture vectors (times decode and embedding apart)
//   sense_probe embed DIR --text T              a text vector
//   sense_probe concepts DIR WORD...            the concept set's keywords, timed
//   sense_probe score DIR PICTURE WORD...       the picture's keywords and scores
//   sense_probe prompts                         the keyword table's prompts as JSON
//   sense_probe faces DIR PICTURE...            each picture's faces with landmarks, score, print
//                                               and clear flag, one JSON line per picture (timed)
//   sense_probe shrink PICTURE...               decode and shrink to 640 on the longer side, timed
//   sense_probe clean CAPTION CAMERA            the caption as the photo scan keeps it
//   sense_probe footage CLIP [SECONDS] [--models DIR]
//                                               one clip's shot list by the tools ffmpeg's locator
//                                               finds; one JSON line of stage times, the shots,
//                                               embeddings and peak resident memory on stdout
// DIR is handed to the models folder cell; every timing and the peak resident memory go to stderr.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "platform/process_title.h"
#include "sense/concepts.h"
#include "sense/faces.h"
#include "tools/camera_text.h"
#include "sense/footage.h"
#include "sense/runtime.h"
#include "sense/tools.h"
#include "tools/media_tools.h"
#include "sense/vision.h"

namespace {

using namespace mk;
using namespace mk::sense;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

const ModelSpec* spec_of(const std::string& id) {
  for (const auto& s : model_specs())
    if (s.id == id) return &s;
  return nullptr;
}

void print_vector(const std::vector<float>& v) {
  for (size_t i = 0; i < v.size(); ++i) std::printf("%s%.9g", i ? " " : "", static_cast<double>(v[i]));
  std::printf("\n");
}

void report_memory() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::fprintf(stderr, "peak resident: %.1f MiB\n", static_cast<double>(u.ru_maxrss) / 1024.0);
}

int usage() {
  std::fprintf(stderr, "usage: sense_probe tensor|tokens|embed|concepts|score ... (see the source's head)\n");
  return 2;
}

int fail_with(const std::string& sentence) {
  std::fprintf(stderr, "%s\n", sentence.c_str());
  return 1;
}

std::shared_ptr<PictureEngine> engine_for(const std::string& dir, std::string* error) {
  set_models_folder(std::filesystem::path(dir));
  const auto t = Clock::now();
  auto e = load_picture_engine("clip-b32", 1);
  if (!e) {
    *error = e.error();
    return nullptr;
  }
  std::fprintf(stderr, "engine loaded in %.1f ms\n", ms_since(t));
  return *e;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: the runtime must never report to its vendor.
  mk::sense::disable_onnxruntime_telemetry();
  if (argc < 2) return usage();
  const std::vector<std::string> a(argv + 1, argv + argc);
  mk::shorten_process_title(argc, argv);
  const std::string& cmd = a[0];
  if (cmd == "tensor" && a.size() == 4) {
    const ModelSpec* spec = spec_of(a[1]);
    if (!spec) return fail_with("no such model spec: " + a[1]);
    auto picture = load_picture(a[2]);
    if (!picture) return fail_with(picture.error());
    auto t = picture_tensor(*spec, *picture);
    if (!t) return fail_with(t.error());
    std::ofstream out(a[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(t->values.data()), static_cast<std::streamsize>(t->values.size() * sizeof(float)));
    if (!out) return fail_with("couldn't write " + a[3]);
    std::printf("%ux%u from %ux%u crop %u,%u\n", t->resized_width, t->resized_height, picture->width, picture->height, t->x0, t->y0);
    return 0;
  }
  if (cmd == "tokens" && a.size() == 4) {
    const ModelSpec* spec = spec_of(a[2]);
    if (!spec) return fail_with("no such model spec: " + a[2]);
    auto tok = Tokenizer::from_file(a[1]);
    if (!tok) return fail_with("Couldn't read the tokenizer: " + tok.error());
    auto ids = text_ids(*spec, *tok, trim_unicode_white_space(a[3]));
    if (!ids) return fail_with(ids.error());
    for (size_t i = 0; i < ids->size(); ++i) std::printf("%s%lld", i ? " " : "", static_cast<long long>((*ids)[i]));
    std::printf("\n");
    return 0;
  }
  if (cmd == "prompts") {
    // The keyword table's prompts as one JSON list, for timing bare runs of the same texts.
    std::string out = "[";
    for (const auto& row : concept_table())
      for (auto p : row.prompts) {
        out += out.size() > 1 ? ",\"" : "\"";
        out += p;
        out += "\"";
      }
    std::printf("%s]\n", out.c_str());
    return 0;
  }
  if (cmd == "clean" && a.size() == 3) {
    std::printf("%s\n", clean_camera_text(a[1], a[2]).c_str());
    return 0;
  }
  if (cmd == "shrink" && a.size() >= 2) {
    // The libvips work the face path can't avoid: the whole decode and the shrink for the detector.
    double decode = 0, shrink = 0;
    for (size_t i = 1; i < a.size(); ++i) {
      auto t = Clock::now();
      auto picture = load_picture(a[i]);
      decode += ms_since(t);
      if (!picture) return fail_with(picture.error());
      t = Clock::now();
      const PictureSize size = fitted_size({picture->width, picture->height}, 640);
      auto small = resize_linear(*picture, size.width, size.height);
      shrink += ms_since(t);
      if (!small) return fail_with(small.error());
    }
    std::fprintf(stderr, "%zu pictures: decode %.1f ms, shrink %.1f ms, total %.1f ms\n", a.size() - 1, decode, shrink,
                 decode + shrink);
    report_memory();
    return 0;
  }
  if (cmd == "faces" && a.size() >= 3) {
    set_models_folder(std::filesystem::path(a[1]));
    auto t = Clock::now();
    auto models = face_models();
    if (!models) return fail_with(models.error());
    std::fprintf(stderr, "face models loaded in %.1f ms\n", ms_since(t));
    double decode = 0, detect = 0, print = 0;
    std::size_t found = 0;
    for (size_t i = 2; i < a.size(); ++i) {
      t = Clock::now();
      auto picture = load_picture(a[i]);
      decode += ms_since(t);
      if (!picture) return fail_with(picture.error());
      t = Clock::now();
      auto faces = detect_faces((*models)->detector, *picture);
      detect += ms_since(t);
      if (!faces) return fail_with(faces.error());
      found += faces->size();
      nlohmann::ordered_json out = nlohmann::ordered_json::array();
      for (const auto& f : *faces) {
        t = Clock::now();
        auto p = face_print(**models, *picture, f);
        print += ms_since(t);
        out.push_back({{"x", f.x}, {"y", f.y}, {"w", f.w}, {"h", f.h}, {"score", f.score}, {"landmarks", f.landmarks},
                       {"print", p ? *p : std::vector<float>{}},
                       {"clear", face_is_clear(f, picture->width, picture->height)}});
      }
      std::printf("%s\n", out.dump().c_str());
    }
    std::fprintf(stderr, "%zu pictures, %zu faces: decode %.1f ms, detect %.1f ms, print %.1f ms, total %.1f ms\n",
                 a.size() - 2, found, decode, detect, print, decode + detect + print);
    report_memory();
    return 0;
  }
  std::string error;
  if (cmd == "embed" && a.size() >= 4) {
    auto engine = engine_for(a[1], &error);
    if (!engine) return fail_with(error);
    if (a[2] == "--text") {
      auto v = embed_text(*engine, a[3]);
      if (!v) return fail_with(v.error());
      print_vector(*v);
    } else if (a[2] == "--picture") {
      double decode = 0, embed = 0;
      for (size_t i = 3; i < a.size(); ++i) {
        auto t = Clock::now();
        auto picture = load_picture(a[i]);
        decode += ms_since(t);
        if (!picture) return fail_with(picture.error());
        t = Clock::now();
        auto v = embed_picture(*engine, *picture);
        embed += ms_since(t);
        if (!v) return fail_with(v.error());
        if (a.size() == 4) print_vector(*v);
      }
      std::fprintf(stderr, "%zu pictures: decode %.1f ms, embed %.1f ms, total %.1f ms\n", a.size() - 3, decode, embed,
                   decode + embed);
    } else {
      return usage();
    }
    report_memory();
    return 0;
  }
  if (cmd == "concepts" && a.size() >= 2) {
    auto engine = engine_for(a[1], &error);
    if (!engine) return fail_with(error);
    const auto runs = engine->text_runs.load();
    const auto t = Clock::now();
    auto set = concepts_for_words(engine, std::vector<std::string>(a.begin() + 2, a.end()));
    if (!set) return fail_with(set.error());
    std::fprintf(stderr, "concept set of %zu in %.1f ms, %llu text runs\n", (*set)->size(), ms_since(t),
                 static_cast<unsigned long long>(engine->text_runs.load() - runs));
    for (const auto& c : **set) std::printf("%s\t%.2f\n", c.keyword.c_str(), static_cast<double>(c.strictness));
    report_memory();
    return 0;
  }
  if (cmd == "footage" && a.size() >= 2) {
    FootageInputs in;
    in.clip = a[1];
    for (std::size_t k = 2; k < a.size(); ++k) {
      if (a[k] == "--models" && k + 1 < a.size()) {
        in.engine = engine_for(a[++k], &error);
        if (!in.engine) return fail_with(error);
        auto set = concepts_for_words(in.engine, {});
        if (!set) return fail_with(set.error());
        in.concepts = *set;
      } else {
        in.duration = std::stod(a[k]);
      }
    }
    auto ffmpeg = locate_ffmpeg_tool("ffmpeg");
    if (!ffmpeg) return fail_with(ffmpeg.error());
    if (auto ffprobe = locate_ffmpeg_tool("ffprobe")) set_ffprobe_path(*ffprobe);
    in.ffmpeg = *ffmpeg;
    in.work = std::filesystem::temp_directory_path() / ("sense-probe-footage-" + std::to_string(::getpid()));
    FootageTimings timings;
    in.timings = &timings;
    const auto t = Clock::now();
    auto analysis = analyse_clip(in);
    const double total = ms_since(t);
    if (!analysis) return fail_with(analysis.error());
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::size_t labelled = 0;
    for (const auto& shot : analysis->shots) labelled += !shot.labels.empty();
    nlohmann::ordered_json line{{"totalMs", total}, {"durationMs", timings.duration_ms}, {"framesMs", timings.frames_ms},
                                {"decodeMs", timings.decode_ms}, {"cutsMs", timings.cuts_ms},
                                {"samplesMs", timings.samples_ms}, {"embeds", timings.embeds},
                                {"shotsMs", timings.shots_ms}, {"fpsMs", timings.fps_ms}, {"soundMs", timings.sound_ms},
                                {"shots", analysis->shots.size()}, {"labelled", labelled},
                                {"peakMiB", static_cast<double>(u.ru_maxrss) / 1024.0}};
    std::printf("%s\n", line.dump().c_str());
    return 0;
  }
  if (cmd == "score" && a.size() >= 3) {
    auto engine = engine_for(a[1], &error);
    if (!engine) return fail_with(error);
    auto set = concepts_for_words(engine, std::vector<std::string>(a.begin() + 3, a.end()));
    if (!set) return fail_with(set.error());
    auto picture = load_picture(a[2]);
    if (!picture) return fail_with(picture.error());
    auto v = embed_picture(*engine, *picture);
    if (!v) return fail_with(v.error());
    for (const auto& [k, s] : score_concepts(**set, *v)) std::printf("%s\t%.4f\n", k.c_str(), static_cast<double>(s));
    return 0;
  }
  return usage();
}
