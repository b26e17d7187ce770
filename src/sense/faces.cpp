/*
 * Finds faces in an RGB picture with one ONNX model and turns a chosen face into a vector with
 * another. detect_faces scales the picture onto a square canvas, decodes the model's grids into
 * candidates, drops repeats and returns boxes and landmarks as fractions of the picture.
 * face_print needs the same picture with one of those faces: it fits the five landmarks to a
 * template, warps out an upright crop and runs the second model. Each session is used under its
 * own lock, while the geometry before it runs unlocked. face_is_clear judges a face from its
 * numbers alone, without a model.
 */
#include "sense/faces.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "sense/vision.h"

namespace mk::sense {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kDetectorSide = 640;
constexpr std::size_t kDetectorPlane = static_cast<std::size_t>(kDetectorSide) * kDetectorSide;
constexpr float kMinScore = 0.7f;
constexpr float kSameFace = 0.3f;     // intersection over union at which a box repeats a kept one
constexpr float kMinFacePixels = 20;  // narrower faces of the full picture are noise
constexpr std::array<std::uint32_t, 3> kStrides = {8, 16, 32};

constexpr std::uint32_t kCropSide = 112;
constexpr std::size_t kCropPlane = static_cast<std::size_t>(kCropSide) * kCropSide;

// Which channel of an RGB pixel (0 red, 1 green, 2 blue) fills each tensor plane. The detector
// was trained on blue, green, red pictures and takes them as they are; the recognizer's
// publisher swaps a blue, green, red picture to red, green, blue before every run, so its prints
// only group people reliably when it gets red first.
constexpr std::array<int, 3> kDetectorPlanes = {2, 1, 0};
constexpr std::array<int, 3> kPrintPlanes = {0, 1, 2};

// The face template of the 112 x 112 crop, kept as its mean and the points around it.
constexpr float kTemplateMeanX = 56.02616f;
constexpr float kTemplateMeanY = 71.90078f;
// The mean is the average of these five points (for x, 280.1308 / 5 = 56.02616). fit_template
// moves the centre of a face's landmarks onto it, so changing a point means working out both means
// again.
constexpr std::array<std::array<float, 2>, 5> kTemplateCentred = {{
    {38.2946f - kTemplateMeanX, 51.6963f - kTemplateMeanY},
    {73.5318f - kTemplateMeanX, 51.5014f - kTemplateMeanY},
    {56.0252f - kTemplateMeanX, 71.7366f - kTemplateMeanY},
    {41.5493f - kTemplateMeanX, 92.3655f - kTemplateMeanY},
    {70.7299f - kTemplateMeanX, 92.2041f - kTemplateMeanY},
}};

// A face candidate in pixels of the detector input.
struct Candidate {
  // x and y are the box's top-left corner and may be negative for a face cut off by the edge.
  float x, y, w, h, score;
  std::array<std::array<float, 2>, 5> landmarks;
};

// The lower bound keeps very thin pictures alive: at 4000 x 2 the scale is 0.16, and the height
// 0.32 would round to 0. The upper bound keeps rounding from passing the canvas, which the copy
// loop in detector_input relies on to stay inside its buffer.
std::uint32_t scaled_side(std::uint32_t side, float s) {
  const long v = std::lround(static_cast<float>(side) * s);
  return static_cast<std::uint32_t>(std::clamp<long>(v, 1, kDetectorSide));
}

// The picture shrunk (or grown) so its longer side is 640, in the top-left of a zeroed canvas.
Result<std::vector<float>> detector_input(const RgbPicture& picture, float s) {
  const std::uint32_t sw = scaled_side(picture.width, s);
  const std::uint32_t sh = scaled_side(picture.height, s);
  RgbPicture resized;
  const RgbPicture* src = &picture;
  if (sw != picture.width || sh != picture.height) {
    MK_ASSIGN(r, resize_linear(picture, sw, sh));
    resized = std::move(r);
    src = &resized;
  }
  // Three whole planes one after another, not interleaved pixels. With the picture at the top left
  // there's no padding offset, so map_to_picture gets back to picture pixels by dividing by s
  // alone.
  std::vector<float> buf(3 * kDetectorPlane, 0.0f);
  for (std::uint32_t y = 0; y < sh; ++y) {
    const std::uint8_t* row = src->pixels.data() + static_cast<std::size_t>(y) * sw * 3;
    for (std::uint32_t x = 0; x < sw; ++x)
      for (std::size_t p = 0; p < 3; ++p)
        buf[p * kDetectorPlane + static_cast<std::size_t>(y) * kDetectorSide + x] = row[x * 3 + kDetectorPlanes[p]];
  }
  return buf;
}

// The order is a contract with detect_faces, which reads output 4 * k + j for stride k and passes
// the four lists on by position: index 6 is bbox_16.
std::vector<std::string> detector_outputs() {
  std::vector<std::string> names;
  for (std::uint32_t stride : kStrides)
    for (std::string_view prefix : {"cls_", "obj_", "bbox_", "kps_"}) names.push_back(fmt::format("{}{}", prefix, stride));
  return names;
}

// Appends one stride's candidates; a box or landmark list too short for a scored cell is refused
// rather than read past.
Status decode_stride(std::uint32_t stride, const std::vector<float>& cls, const std::vector<float>& obj,
                     const std::vector<float>& bbox, const std::vector<float>& kps, std::vector<Candidate>& out) {
  const std::uint32_t cols = kDetectorSide / stride;
  const float st = static_cast<float>(stride);
  const std::size_t n = std::min(cls.size(), obj.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The geometric mean of both values, so one strong value can offset a weaker one: 0.9 and 0.6
    // give 0.73 and pass, 0.7 and 0.6 give 0.65 and don't. Clamping first keeps the square root
    // away from negative numbers.
    const float score = std::sqrt(std::clamp(cls[i], 0.0f, 1.0f) * std::clamp(obj[i], 0.0f, 1.0f));
    if (!(score >= kMinScore)) continue;  // also skips a NaN score
    if (bbox.size() < 4 * (i + 1))
      return fail(fmt::format("the face model gave too few box values for stride {} ({} for cell {})", stride, bbox.size(), i));
    if (kps.size() < 10 * (i + 1))
      return fail(
          fmt::format("the face model gave too few landmark values for stride {} ({} for cell {})", stride, kps.size(), i));
    // Cells run row by row: at stride 32 there are 20 columns, so cell 45 is row 2, column 5.
    const float row = static_cast<float>(i / cols);
    const float col = static_cast<float>(i % cols);
    // Centres are offsets from the cell in units of the stride, sizes are logarithms in the same
    // unit. At stride 16, column 5 with offset 0.5 puts the centre at x = 88, and a width value of
    // ln 4 gives 64 pixels.
    const float cx = (bbox[4 * i] + col) * st;
    const float cy = (bbox[4 * i + 1] + row) * st;
    const float w = std::exp(bbox[4 * i + 2]) * st;
    const float h = std::exp(bbox[4 * i + 3]) * st;
    Candidate c{cx - w * 0.5f, cy - h * 0.5f, w, h, score, {}};
    for (std::size_t k = 0; k < 5; ++k)
      c.landmarks[k] = {(kps[10 * i + 2 * k] + col) * st, (kps[10 * i + 2 * k + 1] + row) * st};
    out.push_back(c);
  }
  return ok();
}

// Two 100 x 100 boxes 50 pixels apart sideways share 5000 of 15000, or 0.33, and count as one
// face; 60 apart they share 4000 of 16000, or 0.25, and stay separate. The test on the union
// avoids dividing by zero for empty boxes.
bool repeats(const Candidate& c, const Candidate& a) {
  const float ow = std::max(0.0f, std::min(c.x + c.w, a.x + a.w) - std::max(c.x, a.x));
  const float oh = std::max(0.0f, std::min(c.y + c.h, a.y + a.h) - std::max(c.y, a.y));
  const float inter = ow * oh;
  const float uni = c.w * c.h + a.w * a.h - inter;
  return uni > 0 && inter / uni >= kSameFace;
}

// Best score first, so the strongest box of a cluster is the one kept. Each box is compared with
// kept ones only: one that overlaps just a dropped box survives.
std::vector<Candidate> suppress(std::vector<Candidate> candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  std::vector<Candidate> kept;
  for (const Candidate& c : candidates)
    if (std::none_of(kept.begin(), kept.end(), [&](const Candidate& a) { return repeats(c, a); })) kept.push_back(c);
  return kept;
}

// Undoes the detector scaling, then divides by the picture's size. For a 1280 x 720 picture s is
// 0.5, so a box at x = 160 lies at pixel 320 and becomes 0.25. Faces come back largest first,
// unlike the score order they arrive in.
std::vector<DetectedFace> map_to_picture(const std::vector<Candidate>& kept, float s, std::uint32_t width,
                                         std::uint32_t height) {
  const float W = static_cast<float>(width);
  const float H = static_cast<float>(height);
  auto fx = [&](float v) { return std::clamp(v / s / W, 0.0f, 1.0f); };
  auto fy = [&](float v) { return std::clamp(v / s / H, 0.0f, 1.0f); };
  std::vector<DetectedFace> faces;
  for (const Candidate& c : kept) {
    if (c.w / s < kMinFacePixels) continue;
    DetectedFace f;
    f.x = fx(c.x);
    f.y = fy(c.y);
    // The size keeps the box's full extent even where it hangs over an edge, so x + w can exceed
    // 1.
    f.w = std::min(c.w / s / W, 1.0f);
    f.h = std::min(c.h / s / H, 1.0f);
    f.score = c.score;
    for (std::size_t k = 0; k < 5; ++k) f.landmarks[k] = {fx(c.landmarks[k][0]), fy(c.landmarks[k][1])};
    faces.push_back(f);
  }
  std::stable_sort(faces.begin(), faces.end(),
                   [](const DetectedFace& a, const DetectedFace& b) { return a.w * a.h > b.w * b.h; });
  return faces;
}

// The similarity transform (a, b, tx, ty) carrying picture pixels onto the template.
struct Similarity {
  // Sends (x, y) to (a * x - b * y + tx, b * x + a * y + ty): one scale and one rotation, no
  // stretching or mirroring. The defaults leave points where they are.
  float a = 1, b = 0, tx = 0, ty = 0;
};

Similarity fit_template(const DetectedFace& face, float W, float H) {
  std::array<std::array<float, 2>, 5> p{};
  float mx = 0, my = 0;
  for (std::size_t k = 0; k < 5; ++k) {
    p[k] = {face.landmarks[k][0] * W, face.landmarks[k][1] * H};
    mx += p[k][0];
    my += p[k][1];
  }
  mx /= 5;
  my /= 5;
  float m = 0, sa = 0, sb = 0;
  // Least squares over points taken relative to their centres: sa gathers how well they line up
  // with the template, sb how far they are turned, and dividing by m gives scale and rotation
  // together. Upright landmarks twice the template's size give a = 0.5 and b = 0.
  for (std::size_t k = 0; k < 5; ++k) {
    const float x = p[k][0] - mx, y = p[k][1] - my;
    const float X = kTemplateCentred[k][0], Y = kTemplateCentred[k][1];
    m += x * x + y * y;
    sa += x * X + y * Y;
    sb += x * Y - y * X;
  }
  if (m < 1e-9f) return {};  // five coinciding points: nothing to fit, the crop is the top-left corner
  Similarity t;
  t.a = sa / m;
  t.b = sb / m;
  t.tx = kTemplateMeanX - (t.a * mx - t.b * my);
  t.ty = kTemplateMeanY - (t.b * mx + t.a * my);
  return t;
}

// The 112 x 112 crop by the inverse transform, blended bilinearly, black wherever the four
// neighbours wouldn't all lie inside the picture.
std::vector<float> warp_crop(const RgbPicture& picture, const Similarity& t) {
  const float W = static_cast<float>(picture.width);
  const float H = static_cast<float>(picture.height);
  const float den = t.a * t.a + t.b * t.b;
  const std::size_t stride = static_cast<std::size_t>(picture.width) * 3;
  std::vector<float> buf(3 * kCropPlane, 0.0f);
  for (std::uint32_t j = 0; j < kCropSide; ++j)
    for (std::uint32_t i = 0; i < kCropSide; ++i) {
      // Works backwards from each crop pixel to its place in the picture, so the crop has no holes
      // whatever the scale. den is the squared scale and must not be zero; face_print checks that
      // before calling.
      const float dx = static_cast<float>(i) - t.tx;
      const float dy = static_cast<float>(j) - t.ty;
      const float x = (t.a * dx + t.b * dy) / den;
      const float y = (t.a * dy - t.b * dx) / den;
      // Runs before the conversion to whole numbers, which would be undefined for negative, huge
      // or NaN values.
      if (!(x >= 0 && x < W - 1 && y >= 0 && y < H - 1)) continue;
      const float x0 = std::floor(x), y0 = std::floor(y);
      const float fx = x - x0, fy = y - y0;
      const auto ix = static_cast<std::size_t>(x0), iy = static_cast<std::size_t>(y0);
      // Past 2^24 pixels a float side rounds, so the neighbours are checked in whole numbers too.
      if (ix + 1 >= picture.width || iy + 1 >= picture.height) continue;
      const std::uint8_t* p00 = picture.pixels.data() + iy * stride + ix * 3;
      const std::uint8_t* p10 = p00 + 3;
      const std::uint8_t* p01 = p00 + stride;
      const std::uint8_t* p11 = p01 + 3;
      for (std::size_t plane = 0; plane < 3; ++plane) {
        const int c = kPrintPlanes[plane];
        buf[plane * kCropPlane + static_cast<std::size_t>(j) * kCropSide + i] =
            p00[c] * (1 - fx) * (1 - fy) + p10[c] * fx * (1 - fy) + p01[c] * (1 - fx) * fy + p11[c] * fx * fy;
      }
    }
  return buf;
}

}  // namespace

Result<std::shared_ptr<FaceModels>> face_models() {
  const auto dir = models_dir();
  if (!dir) return fail("The face models aren't installed (download the on-device picture model in Settings)");
  MK_TRY(init_onnxruntime());
  std::vector<OnnxSession> sessions;
  // The order matters: sessions[0] becomes the detector and sessions[1] the print model below.
  for (std::string_view name : {kFaceDetectorFile, kFacePrintFile}) {
    const fs::path path = *dir / name;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return fail(fmt::format("The face model {} is missing from {}", name, dir->string()));
    MK_ASSIGN(session, open_onnx_session(path, 1));
    sessions.push_back(std::move(session));
  }
  return std::make_shared<FaceModels>(std::move(sessions[0]), std::move(sessions[1]));
}

Result<std::vector<DetectedFace>> detect_faces(FaceSession& detector, const RgbPicture& picture) {
  // Must come before the scale, which divides by the longer side. An empty picture has no faces
  // and isn't an error.
  if (picture.width == 0 || picture.height == 0) return std::vector<DetectedFace>{};
  if (picture.pixels.size() < static_cast<std::size_t>(picture.width) * picture.height * 3)
    return fail("the picture holds fewer pixels than its size says");
  const float s = static_cast<float>(kDetectorSide) / static_cast<float>(std::max(picture.width, picture.height));
  MK_ASSIGN(input, detector_input(picture, s));
  static const std::vector<std::string> names = detector_outputs();
  for (const auto& n : names)
    if (!detector.session.has_output(n)) return fail(fmt::format("the face model has no output {}", n));

  // Held until the function returns, so the run and the reading of its outputs aren't interleaved
  // with another caller's use of this session.
  std::lock_guard lock(detector.lock);
  MK_ASSIGN(tensor, make_tensor(input.data(), input.size(), {1, 3, kDetectorSide, kDetectorSide}));
  auto outputs = detector.session.run_many("input", tensor.get(), names);
  if (!outputs) return fail(fmt::format("the face model failed: {}", outputs.error()));
  std::vector<Candidate> candidates;
  for (std::size_t k = 0; k < kStrides.size(); ++k) {
    std::array<std::vector<float>, 4> lists;
    for (std::size_t j = 0; j < 4; ++j) {
      MK_ASSIGN(values, output_floats((*outputs)[4 * k + j].get(), names[4 * k + j]));
      lists[j] = std::move(values);
    }
    MK_TRY(decode_stride(kStrides[k], lists[0], lists[1], lists[2], lists[3], candidates));
  }
  return map_to_picture(suppress(std::move(candidates)), s, picture.width, picture.height);
}

Result<std::vector<float>> face_print(FaceModels& models, const RgbPicture& picture, const DetectedFace& face) {
  if (picture.pixels.size() < static_cast<std::size_t>(picture.width) * picture.height * 3)
    return fail("the picture holds fewer pixels than its size says");
  const Similarity t = fit_template(face, static_cast<float>(picture.width), static_cast<float>(picture.height));
  // Keeps warp_crop from dividing by a vanishing squared scale. Coinciding landmarks don't end
  // here: fit_template answers them with a scale of 1.
  if (t.a * t.a + t.b * t.b < 1e-9f) return fail("a face too small to straighten");
  const std::vector<float> crop = warp_crop(picture, t);
  FaceSession& model = models.print_model;
  if (!model.session.has_output("fc1")) return fail("the face print model has no output fc1");

  std::lock_guard lock(model.lock);
  MK_ASSIGN(tensor, make_tensor(crop.data(), crop.size(), {1, 3, kCropSide, kCropSide}));
  auto out = model.session.run("data", tensor.get(), "fc1");
  if (!out) return fail(fmt::format("the face print model failed: {}", out.error()));
  MK_ASSIGN(print, output_floats(out->get(), "fc1"));
  normalise(print);
  return print;
}

// Rejects small, doubtful, sideways or strongly tilted faces. For a face 100 pixels wide with its
// first two landmarks level at x = 30 and 70, d is 40, above the required 25, and the third must
// lie between 34 and 66. The last test allows a height difference of 0.6 * d, a tilt of about 37
// degrees.
bool face_is_clear(const DetectedFace& face, std::uint32_t width, std::uint32_t height) {
  const float W = static_cast<float>(width);
  const float H = static_cast<float>(height);
  const float fw = face.w * W;
  if (fw < 60.0f) return false;
  if (face.score < 0.8f) return false;
  const float e0x = face.landmarks[0][0] * W, e0y = face.landmarks[0][1] * H;
  const float e1x = face.landmarks[1][0] * W, e1y = face.landmarks[1][1] * H;
  const float d = std::sqrt((e1x - e0x) * (e1x - e0x) + (e1y - e0y) * (e1y - e0y));
  if (d < 0.25f * fw) return false;
  const float nx = face.landmarks[2][0] * W;
  if (nx < std::min(e0x, e1x) + 0.1f * d || nx > std::max(e0x, e1x) - 0.1f * d) return false;
  return std::abs(e1y - e0y) <= 0.6f * d;
}

}  // namespace mk::sense
