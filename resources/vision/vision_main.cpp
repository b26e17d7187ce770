// The develop stand-in: started as "mavikord-vision develop", it reads one JSON request a
// line on standard input and writes one JSON answer a line on standard output, flushed,
// until its input ends. LibRaw decodes the raw; everything after that is develop_math.
// Logs go to standard error only; no request ever ends the program or goes unanswered.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <libraw/libraw.h>
#include <nlohmann/json.hpp>
#include <turbojpeg.h>

#include "base/result.h"
#include "develop_math.h"
#include "platform/huge_pages.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace vision;

// What a request ran into: the sentence for people, and the kind the program decides by
// (answered as "kind" beside the sentence when it isn't other, as command answers are).
struct Failure {
  std::string sentence;
  mk::Kind kind = mk::Kind::other;
};

json failure_answer(const Failure& f) {
  json out{{"ok", false}, {"error", f.sentence}};
  if (f.kind != mk::Kind::other) out["kind"] = std::string(mk::kind_name(f.kind));
  return out;
}

// One decoded raw: camera colour, linear, white balance not applied, turned upright.
struct Decoded {
  std::string path;
  std::int64_t size = 0, mtime_ns = 0;
  bool half = false;
  float threshold = 0;
  int width = 0, height = 0;
  std::vector<std::uint16_t> px;  // 3 a pixel, 0..65535 between black and white level
  Mat3 cam_xyz{};
  Mat3 rgb_cam{};
  Vec3 shot_gains{1, 1, 1};
};

// The last raw, kept at full and at half size, so a new draft only pays for the tone work.
std::unique_ptr<Decoded> kept_full, kept_half;

std::pair<std::int64_t, std::int64_t> file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw Failure{"The raw file isn't there any more.", mk::Kind::notFound};
  return {st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

Failure raw_failure(int code) { return Failure{std::string("Couldn't read this raw: ") + libraw_strerror(code) + "."}; }

void read_colour(const libraw_data_t& d, Decoded& out) {
  bool have_matrix = false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      out.cam_xyz[i][j] = d.color.cam_xyz[i][j];
      out.rgb_cam[i][j] = d.color.rgb_cam[i][j];
      have_matrix |= d.color.cam_xyz[i][j] != 0;
    }
  if (!have_matrix)  // no matrix in the file: take the camera as sRGB
    out.cam_xyz = {{{3.2404542, -1.5371385, -0.4985314}, {-0.9692660, 1.8760108, 0.0415560}, {0.0556434, -0.2040259, 1.0572252}}};
  const float* mul = d.color.cam_mul[1] > 0 ? d.color.cam_mul : d.color.pre_mul;
  if (mul[1] > 0 && mul[0] > 0 && mul[2] > 0) out.shot_gains = {mul[0] / mul[1], 1.0, mul[2] / mul[1]};
}

// Opens a raw for its facts only.
std::unique_ptr<LibRaw> open_raw(const std::string& path) {
  auto lr = std::make_unique<LibRaw>();
  if (int rc = lr->open_file(path.c_str()); rc != LIBRAW_SUCCESS) throw raw_failure(rc);
  return lr;
}

const Decoded& decode(const std::string& path, bool half, float threshold) {
  auto [size, mtime] = file_stamp(path);
  auto& slot = half ? kept_half : kept_full;
  if (slot && slot->path == path && slot->size == size && slot->mtime_ns == mtime && slot->threshold == threshold)
    return *slot;
  slot.reset();
  auto lr = open_raw(path);
  auto& p = lr->imgdata.params;
  p.half_size = half;
  p.use_camera_wb = 0;
  p.use_auto_wb = 0;
  for (float& m : p.user_mul) m = 1.0f;
  p.output_color = 0;  // camera colour: white balance and the matrix are applied here
  p.no_auto_bright = 1;
  p.gamm[0] = p.gamm[1] = 1.0;
  p.output_bps = 16;
  p.threshold = threshold;
  if (int rc = lr->unpack(); rc != LIBRAW_SUCCESS) throw raw_failure(rc);
  if (int rc = lr->dcraw_process(); rc != LIBRAW_SUCCESS) throw raw_failure(rc);
  int err = 0;
  libraw_processed_image_t* img = lr->dcraw_make_mem_image(&err);  // turned upright
  if (!img) throw raw_failure(err);
  auto d = std::make_unique<Decoded>();
  d->path = path;
  d->size = size;
  d->mtime_ns = mtime;
  d->half = half;
  d->threshold = threshold;
  d->width = img->width;
  d->height = img->height;
  const std::size_t n = static_cast<std::size_t>(img->width) * img->height;
  d->px.resize(n * 3);
  if (img->bits == 16 && img->colors == 3) {
    std::memcpy(d->px.data(), img->data, n * 3 * sizeof(std::uint16_t));
  } else {
    LibRaw::dcraw_clear_mem(img);
    throw Failure{"Couldn't read this raw: it has an unusual pixel layout."};
  }
  LibRaw::dcraw_clear_mem(img);
  read_colour(lr->imgdata, *d);
  slot = std::move(d);
  return *slot;
}

double number(const json& params, const char* key, double otherwise) {
  if (!params.is_object()) return otherwise;
  auto it = params.find(key);
  return it != params.end() && it->is_number() ? it->get<double>() : otherwise;
}

Settings settings_of(const json& params) {
  Settings s;
  s.exposure = number(params, "exposure", 0);
  s.highlights = number(params, "highlights", 0);
  s.shadows = number(params, "shadows", 0);
  s.contrast = number(params, "contrast", 0);
  s.vibrance = number(params, "vibrance", 0);
  s.saturation = number(params, "saturation", 0);
  s.sharpen = number(params, "sharpen", 0);
  s.straighten = number(params, "straighten", 0);
  if (params.is_object() && params.contains("crop") && params["crop"].is_object()) {
    const json& c = params["crop"];
    s.crop_x = number(c, "x", 0);
    s.crop_y = number(c, "y", 0);
    s.crop_w = number(c, "w", 1);
    s.crop_h = number(c, "h", 1);
  }
  return s;
}

// The gains of the page's white balance; the as-shot one where the page set none.
Vec3 gains_of(const Decoded& d, const json& params) {
  bool has_temp = params.is_object() && params.contains("temp") && params["temp"].is_number();
  bool has_tint = params.is_object() && params.contains("tint") && params["tint"].is_number();
  if (!has_temp && !has_tint) return d.shot_gains;
  auto [shot_temp, shot_tint] = temp_tint_for(d.cam_xyz, d.shot_gains);
  return gains_for(d.cam_xyz, number(params, "temp", shot_temp), number(params, "tint", shot_tint));
}

// Camera colour as a float picture, optionally white-balanced and turned into linear sRGB,
// each `step` x `step` block averaged into one pixel (a render needs no more than its size).
Picture picture_of(const Decoded& d, const Vec3* gains, int step = 1) {
  step = std::max(1, step);
  Picture p;
  p.width = std::max(1, d.width / step);
  p.height = std::max(1, d.height / step);
  p.px.resize(static_cast<std::size_t>(p.width) * p.height * 3);
  double m[3][3];
  const double norm = 1.0 / (65535.0 * step * step);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = (gains ? d.rgb_cam[i][j] * (*gains)[j] : (i == j)) * norm;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      double c[3] = {0, 0, 0};
      for (int sy = y * step; sy < std::min(d.height, (y + 1) * step); ++sy) {
        const std::uint16_t* row = &d.px[(static_cast<std::size_t>(sy) * d.width + static_cast<std::size_t>(x) * step) * 3];
        for (int sx = 0; sx < step && x * step + sx < d.width; ++sx)
          for (int k = 0; k < 3; ++k) c[k] += row[sx * 3 + k];
      }
      float* out = p.at(x, y);
      for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(m[k][0] * c[0] + m[k][1] * c[1] + m[k][2] * c[2]);
    }
  return p;
}

Picture shown_geometry(Picture p, const Settings& s) {
  p = straighten(std::move(p), s.straighten);
  return crop(std::move(p), s.crop_x, s.crop_y, s.crop_w, s.crop_h);
}

std::string text_of(const json& req, const char* key) {
  auto it = req.find(key);
  if (it == req.end() || !it->is_string()) throw Failure{std::string("The request has no \"") + key + "\"."};
  return it->get<std::string>();
}

// Writes the JPEG beside `out` and renames it onto `out`, so nobody sees half a picture.
void write_jpeg(const Picture& p, const std::string& out, int quality, bool durable) {
  fs::path target(out);
  std::error_code ec;
  if (!fs::is_directory(target.parent_path(), ec)) throw Failure{"The folder for the picture doesn't exist.", mk::Kind::notFound};
  auto rgb = to_srgb8(p);
  tjhandle tj = tjInitCompress();
  if (!tj) throw Failure{"Couldn't start the JPEG encoder."};
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(tj, rgb.data(), p.width, 0, p.height, TJPF_RGB, &jpeg, &size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
  tjDestroy(tj);
  if (rc != 0) {
    tjFree(jpeg);
    throw Failure{"Couldn't encode the picture."};
  }
  fs::path part = target;
  part += ".part-" + std::to_string(::getpid());
  FILE* f = std::fopen(part.c_str(), "wb");
  bool written = f && std::fwrite(jpeg, 1, size, f) == size;
  // An export is the user's file and is flushed to the disk; a render is a passing preview.
  if (f) written = (std::fflush(f) == 0) && (!durable || ::fsync(fileno(f)) == 0) && written;
  if (f) written = (std::fclose(f) == 0) && written;
  tjFree(jpeg);
  if (!written || std::rename(part.c_str(), target.c_str()) != 0) {
    fs::remove(part, ec);
    throw Failure{"Couldn't write the picture: " + std::string(std::strerror(errno)) + "."};
  }
}

json probe(const json& req) {
  std::string path = text_of(req, "path");
  file_stamp(path);
  auto lr = open_raw(path);
  Decoded facts;
  read_colour(lr->imgdata, facts);
  auto [temp, tint] = temp_tint_for(facts.cam_xyz, facts.shot_gains);
  int w = lr->imgdata.sizes.width, h = lr->imgdata.sizes.height;
  if (lr->imgdata.sizes.flip & 4) std::swap(w, h);
  return {{"ok", true}, {"temp", std::lround(temp)}, {"tint", std::lround(tint)}, {"nr", true}, {"width", w}, {"height", h}};
}

json suggest(const json& req) {
  const json params = req.value("params", json::object());
  const Decoded& d = decode(text_of(req, "path"), true, 0);
  Vec3 g = gains_of(d, params);
  ToneSuggestion t = suggest_tone(fit(picture_of(d, &g), 1024));
  return {{"ok", true}, {"exposure", t.exposure}, {"shadows", t.shadows}, {"highlights", t.highlights + 0.0},
          {"contrast", t.contrast}, {"vibrance", t.vibrance}};
}

json neutral(const json& req) {
  const json params = req.value("params", json::object());
  double x = req.value("x", 0.5), y = req.value("y", 0.5);
  if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) throw Failure{"That point is outside the picture."};
  const Decoded& d = decode(text_of(req, "path"), true, 0);
  Picture p = shown_geometry(picture_of(d, nullptr), settings_of(params));
  const int r = std::max(1, std::min(p.width, p.height) / 100);
  const int cx = std::clamp(static_cast<int>(x * p.width), 0, p.width - 1);
  const int cy = std::clamp(static_cast<int>(y * p.height), 0, p.height - 1);
  double sum[3] = {0, 0, 0};
  int n = 0;
  for (int yy = std::max(0, cy - r); yy <= std::min(p.height - 1, cy + r); ++yy)
    for (int xx = std::max(0, cx - r); xx <= std::min(p.width - 1, cx + r); ++xx, ++n)
      for (int i = 0; i < 3; ++i) {
        if (p.at(xx, yy)[i] >= 0.98f) return {{"ok", false}, {"error", "That spot is too bright to read a white balance."}};
        sum[i] += p.at(xx, yy)[i];
      }
  if (n == 0 || sum[0] / n < 0.002 || sum[1] / n < 0.002 || sum[2] / n < 0.002)
    return {{"ok", false}, {"error", "That spot is too dark to read a white balance."}};
  auto [temp, tint] = temp_tint_for(d.cam_xyz, {sum[1] / sum[0], 1.0, sum[1] / sum[2]});
  return {{"ok", true}, {"temp", std::round(temp)}, {"tint", std::round(tint)}};
}

json develop(const json& req, bool exporting) {
  const json params = req.value("params", json::object());
  const std::string path = text_of(req, "path"), out = text_of(req, "out");
  const Settings s = settings_of(params);
  const bool draft = !exporting && req.value("draft", false);
  const double noise = std::clamp(number(params, "noise", 0), 0.0, 1.0);
  const Decoded& d = decode(path, draft, draft ? 0.f : static_cast<float>(noise * 800));
  Vec3 g = gains_of(d, params);
  const long max_px = exporting ? 0L : std::clamp(req.value("maxPx", 0L), 0L, 1L << 20);
  int step = 1;
  if (max_px > 0) {  // shrink early by whole blocks, keeping some room for the exact fit
    double shown = std::max(d.width * std::clamp(s.crop_w, 0.0, 1.0), d.height * std::clamp(s.crop_h, 0.0, 1.0));
    step = std::max(1, static_cast<int>(shown * 0.9 / static_cast<double>(max_px)));
  }
  Picture p = shown_geometry(picture_of(d, &g, step), s);
  int quality = 90;
  if (exporting) {
    quality = static_cast<int>(std::clamp(std::lround(req.value("quality", 0.92) * 100), 1L, 100L));
  } else {
    p = fit(std::move(p), static_cast<int>(max_px));
  }
  apply_tone(p, s);
  if (!draft) sharpen(p, s.sharpen);
  write_jpeg(p, out, quality, exporting);
  return {{"ok", true}, {"out", out}, {"width", p.width}, {"height", p.height}};
}

json answer(const std::string& line) {
  json req = json::parse(line, nullptr, false);
  if (req.is_discarded() || !req.is_object()) return {{"ok", false}, {"error", "The request couldn't be read."}};
  const std::string op = req.value("op", "");
  try {
    if (op == "probe") return probe(req);
    if (op == "auto") return suggest(req);
    if (op == "neutral") return neutral(req);
    if (op == "render") return develop(req, false);
    if (op == "export") return develop(req, true);
    return {{"ok", false}, {"error", "The developer doesn't know the operation \"" + op + "\"."}};
  } catch (const Failure& f) {
    return failure_answer(f);
  } catch (const std::bad_alloc&) {
    kept_full.reset();
    kept_half.reset();
    return {{"ok", false}, {"error", "There wasn't enough memory to develop this picture."}};
  } catch (const std::exception& e) {
    return {{"ok", false}, {"error", std::string("Couldn't develop it: ") + e.what()}};
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc >= 2 ? argv[1] : "";
  // This helper has no keyword or face models: "version" answers nothing, so the page shows
  // on-device keywords as unavailable, and a keyword or face run says where the models come from.
  if (verb == "version") return 0;
  if (verb == "classify" || verb == "faces") {
    std::cerr << "This build's vision helper has no keyword or face models; download the on-device picture model in "
                 "Settings.\n";
    return 2;
  }
  if (argc != 2 || verb != "develop") {
    std::cerr << "usage: mavikord-vision develop\n";
    return 2;
  }
  mk::restart_with_huge_pages(argv);  // a develop fills hundreds of megabytes of fresh memory
  std::ios::sync_with_stdio(false);
  for (std::string line; std::getline(std::cin, line);) {
    std::string out = answer(line).dump(-1, ' ', false, json::error_handler_t::replace);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}
