/*
 * Turns temperature and tint into camera channel gains and back, and does the geometry, tone,
 * sharpening and 8-bit encoding of a float RGB picture. For white balance, a point on the
 * Planckian locus is shifted by the tint, converted to XYZ and sent through the camera matrix; the
 * way back searches that same model. A render straightens, crops, fits, applies tone, sharpens and
 * encodes, in that order. Values stay linear and may leave 0..1 until to_srgb8 clamps them.
 */
#include "develop_math.h"

#include <algorithm>
#include <cmath>

namespace vision {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Planckian locus (Kim et al.'s cubic fit), continuous over the whole range.
std::pair<double, double> planck_xy(double t) {
  // The cubic fit holds only within these limits, so temperatures outside them get the white of
  // the nearest end.
  t = std::clamp(t, 1667.0, 25000.0);
  double x = t <= 4000 ? -0.2661239e9 / (t * t * t) - 0.2343589e6 / (t * t) + 0.8776956e3 / t + 0.179910
                       : -3.0258469e9 / (t * t * t) + 2.1070379e6 / (t * t) + 0.2226347e3 / t + 0.240390;
  double y = t <= 2222   ? -1.1063814 * x * x * x - 1.34811020 * x * x + 2.18555832 * x - 0.20219683
             : t <= 4000 ? -0.9549476 * x * x * x - 1.37418593 * x * x + 2.09137015 * x - 0.16748867
                         : 3.0817580 * x * x * x - 5.87338670 * x * x + 3.75112997 * x - 0.37001483;
  return {x, y};
}

// CIE 1960 uv, where tint is measured as a distance from the locus. white_xyz holds the inverse.
std::pair<double, double> to_uv(double x, double y) {
  double d = -2 * x + 12 * y + 3;
  return {4 * x / d, 6 * y / d};
}

// The weights sum to 1, so a grey pixel's luminance equals its channel value.
double luminance(const float* c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }

void scale_pixel(float* c, double ratio) {
  for (int i = 0; i < 3; ++i) c[i] = static_cast<float>(c[i] * ratio);
}

// Factor 0 gives grey, 1 leaves the pixel as it is and 2 doubles its distance from grey; luminance
// stays the same throughout.
void towards_grey(float* c, double factor) {
  double l = luminance(c);
  for (int i = 0; i < 3; ++i) c[i] = static_cast<float>(l + (c[i] - l) * factor);
}

void bilinear(const Picture& p, double x, double y, float* out) {
  x = std::clamp(x, 0.0, p.width - 1.0);
  y = std::clamp(y, 0.0, p.height - 1.0);
  int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  // In the last column or row both neighbours are the same pixel, so nothing is read past the
  // edge.
  int x1 = std::min(x0 + 1, p.width - 1), y1 = std::min(y0 + 1, p.height - 1);
  double fx = x - x0, fy = y - y0;
  for (int i = 0; i < 3; ++i) {
    double top = p.at(x0, y0)[i] * (1 - fx) + p.at(x1, y0)[i] * fx;
    double bottom = p.at(x0, y1)[i] * (1 - fx) + p.at(x1, y1)[i] * fx;
    out[i] = static_cast<float>(top * (1 - fy) + bottom * fy);
  }
}

double srgb_encode(double v) {
  v = std::clamp(v, 0.0, 1.0);
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

}  // namespace

Vec3 white_xyz(double temp, double tint) {
  auto [x, y] = planck_xy(temp);
  auto [u, v] = to_uv(x, y);
  // The locus's normal, from a small step along it; positive tint moves below it (magenta).
  auto [x2, y2] = planck_xy(temp * 1.01);
  auto [u2, v2] = to_uv(x2, y2);
  double du = u2 - u, dv = v2 - v, len = std::hypot(du, dv);
  double nu = -dv / len, nv = du / len;
  if (nv < 0) nu = -nu, nv = -nv;  // the normal that points towards green
  // A tint of 10 gives -0.003, a move of 0.003 in uv against the green-pointing normal.
  double duv = -tint * 0.0003;
  u += nu * duv;
  v += nv * duv;
  double d = 2 * u - 8 * v + 4;
  double wx = 3 * u / d, wy = 2 * v / d;
  return {wx / wy, 1.0, (1 - wx - wy) / wy};
}

Vec3 gains_for(const Mat3& cam_xyz, double temp, double tint) {
  Vec3 w = white_xyz(temp, tint);
  Vec3 n{};
  for (int i = 0; i < 3; ++i) n[i] = cam_xyz[i][0] * w[0] + cam_xyz[i][1] * w[1] + cam_xyz[i][2] * w[2];
  // The floor keeps the divisions below, and the logarithms in temp_tint_for, finite when the
  // matrix gives a zero or negative response.
  for (double& c : n) c = std::max(c, 1e-6);
  // A white the camera sees as (0.5, 1, 0.8) gets gains (2, 1, 1.25), which bring all three
  // channels to 1.
  return {n[1] / n[0], 1.0, n[1] / n[2]};
}

std::pair<double, double> temp_tint_for(const Mat3& cam_xyz, const Vec3& gains) {
  // Errors are compared as logarithms, so a gain twice too large weighs the same as one half as
  // large.
  const double lr = std::log(std::max(gains[0] / gains[1], 1e-6)), lb = std::log(std::max(gains[2] / gains[1], 1e-6));
  auto error = [&](double mired, double tint) {
    Vec3 g = gains_for(cam_xyz, 1e6 / mired, tint);
    double er = std::log(g[0]) - lr, eb = std::log(g[2]) - lb;
    return er * er + eb * eb;
  };
  // The search runs in mired (1e6 / kelvin), here 83.3 to 500, where equal steps are closer to
  // equal colour changes than in kelvin.
  const double lo_m = 1e6 / 12000, hi_m = 1e6 / 2000;
  double best_m = 200, best_t = 0, best = 1e300;
  // The coarse grid of about 3.5 mired by 5 tint finds the right neighbourhood, so the refinement
  // below doesn't start near a wrong minimum.
  for (int i = 0; i <= 120; ++i)
    for (int j = 0; j <= 60; ++j) {
      double m = lo_m + (hi_m - lo_m) * i / 120, t = -150 + 5.0 * j;
      if (double e = error(m, t); e < best) best = e, best_m = m, best_t = t;
    }
  // Tries a step each way in both directions, keeps any gain, and halves the steps once none
  // helps.
  for (double sm = (hi_m - lo_m) / 120, st = 5; sm > 1e-4; sm /= 2, st /= 2) {
    for (bool moved = true; moved;) {
      moved = false;
      for (auto [dm, dt] : {std::pair{sm, 0.0}, {-sm, 0.0}, {0.0, st}, {0.0, -st}}) {
        double m = std::clamp(best_m + dm, lo_m, hi_m), t = std::clamp(best_t + dt, -150.0, 150.0);
        // The small margin stops rounding noise from counting as progress, which could keep the
        // loop going.
        if (double e = error(m, t); e < best - 1e-15) best = e, best_m = m, best_t = t, moved = true;
      }
    }
  }
  return {1e6 / best_m, best_t};
}

void apply_tone(Picture& p, const Settings& s) {
  const double gain = std::pow(2.0, std::clamp(s.exposure, -3.0, 3.0));
  // Only negative highlights act; positive values clamp to 0.
  const double hl = std::clamp(-s.highlights, 0.0, 1.0) * 4;
  const double sh = std::clamp(s.shadows, -1.0, 1.0);
  const double con = 1 + std::clamp(s.contrast, -1.0, 1.0) * 0.5;
  const double sat = 1 + std::clamp(s.saturation, -1.0, 1.0);
  const double vib = std::clamp(s.vibrance, -1.0, 1.0);
  for (std::size_t i = 0; i < p.px.size(); i += 3) {
    float* c = &p.px[i];
    if (gain != 1) scale_pixel(c, gain);
    double l = luminance(c);
    // Compresses what lies above 0.5 and joins smoothly there: at highlights -1, a luminance of 1
    // becomes 0.5 + 0.5 / 3, about 0.67.
    if (hl > 0 && l > 0.5) scale_pixel(c, (0.5 + (l - 0.5) / (1 + hl * (l - 0.5))) / l);
    // `l` is still right here, because the highlight step changes only pixels above 0.5. The
    // squared weight fades the effect to nothing at 0.25.
    if (sh != 0 && l < 0.25) {
      double w = 1 - l / 0.25;
      scale_pixel(c, 1 + sh * w * w);
    }
    // Luminance is read again after the steps above. 0.18 is the pivot and stays put; with con
    // 1.5, a luminance of 0.72 becomes 0.18 * 4^1.5 = 1.44.
    if (con != 1 && (l = luminance(c)) > 1e-6) scale_pixel(c, 0.18 * std::pow(l / 0.18, con) / l);
    if (vib != 0) {
      double mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
      double cur = mx > 1e-6 ? (mx - mn) / mx : 0;
      // Muted colours change more: at vibrance 0.5, a saturation of 0.2 gives factor 1.4 and 0.8
      // gives 1.1. Negative channels can push `cur` above 1, hence the floor at 0.
      towards_grey(c, std::max(0.0, 1 + vib * (1 - cur)));
    }
    if (sat != 1) towards_grey(c, sat);
  }
}

Picture straighten(Picture p, double degrees) {
  if (std::abs(degrees) < 1e-6) return p;
  const double a = std::clamp(degrees, -15.0, 15.0) * kPi / 180, ca = std::cos(a), sa = std::sin(a);
  const double w = p.width, h = p.height, asa = std::abs(sa);
  // The turned output's bounding box must fit the source in both directions. For 3000 x 2000 at 10
  // degrees the ratios are 0.909 and 0.803, so the result is 2409 x 1606.
  const double scale = std::min(w / (w * ca + h * asa), h / (w * asa + h * ca));
  Picture out;
  out.width = std::max(1, static_cast<int>(w * scale));
  out.height = std::max(1, static_cast<int>(h * scale));
  out.px.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  const double cx = (w - 1) / 2, cy = (h - 1) / 2, ox = (out.width - 1) / 2.0, oy = (out.height - 1) / 2.0;
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      double dx = x - ox, dy = y - oy;
      // Maps each output pixel back into the source, so no holes appear; positive degrees turn the
      // content anticlockwise.
      bilinear(p, cx + dx * ca - dy * sa, cy + dx * sa + dy * ca, out.at(x, y));
    }
  return out;
}

Picture crop(Picture p, double x, double y, double w, double h) {
  x = std::clamp(x, 0.0, 1.0);
  y = std::clamp(y, 0.0, 1.0);
  // The size gives way to the position: x 0.9 with w 0.5 leaves w 0.1, or 100 pixels from column
  // 900 of 1000.
  w = std::clamp(w, 0.0, 1.0 - x);
  h = std::clamp(h, 0.0, 1.0 - y);
  int x0 = std::min(p.width - 1, static_cast<int>(std::lround(x * p.width)));
  int y0 = std::min(p.height - 1, static_cast<int>(std::lround(y * p.height)));
  int cw = std::clamp(static_cast<int>(std::lround(w * p.width)), 1, p.width - x0);
  int ch = std::clamp(static_cast<int>(std::lround(h * p.height)), 1, p.height - y0);
  if (x0 == 0 && y0 == 0 && cw == p.width && ch == p.height) return p;
  Picture out;
  out.width = cw;
  out.height = ch;
  out.px.resize(static_cast<std::size_t>(cw) * ch * 3);
  for (int r = 0; r < ch; ++r) std::copy_n(p.at(x0, y0 + r), static_cast<std::size_t>(cw) * 3, out.at(0, r));
  return out;
}

Picture fit(Picture p, int max_px) {
  int longer = std::max(p.width, p.height);
  if (max_px <= 0 || longer <= max_px) return p;
  double f = static_cast<double>(max_px) / longer;
  Picture out;
  out.width = std::max(1, static_cast<int>(std::lround(p.width * f)));
  out.height = std::max(1, static_cast<int>(std::lround(p.height * f)));
  out.px.assign(static_cast<std::size_t>(out.width) * out.height * 3, 0.f);
  for (int y = 0; y < out.height; ++y) {
    // Neighbouring blocks share their boundary, so each source pixel counts once: 5 rows into 2
    // gives rows 0-1 and 2-4. The product is 64-bit because int could overflow.
    int y0 = static_cast<int>(static_cast<long long>(y) * p.height / out.height);
    int y1 = std::max(y0 + 1, static_cast<int>(static_cast<long long>(y + 1) * p.height / out.height));
    for (int x = 0; x < out.width; ++x) {
      int x0 = static_cast<int>(static_cast<long long>(x) * p.width / out.width);
      int x1 = std::max(x0 + 1, static_cast<int>(static_cast<long long>(x + 1) * p.width / out.width));
      double sum[3] = {0, 0, 0};
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx)
          for (int i = 0; i < 3; ++i) sum[i] += p.at(sx, sy)[i];
      double n = static_cast<double>(y1 - y0) * (x1 - x0);
      for (int i = 0; i < 3; ++i) out.at(x, y)[i] = static_cast<float>(sum[i] / n);
    }
  }
  return out;
}

void sharpen(Picture& p, double amount) {
  amount = std::clamp(amount, 0.0, 1.0) * 1.5;
  if (amount <= 0 || p.width < 3 || p.height < 3) return;
  // The blur must read unsharpened neighbours, so it works from a copy. The outermost pixels keep
  // their values.
  Picture src = p;
  for (int y = 1; y + 1 < p.height; ++y)
    for (int x = 1; x + 1 < p.width; ++x)
      for (int i = 0; i < 3; ++i) {
        double blur = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) blur += src.at(x + dx, y + dy)[i];
        double c = src.at(x, y)[i];
        // At full amount the factor is 1.5, so a centre of 0.6 with a 3 x 3 mean of 0.5 becomes
        // 0.75.
        p.at(x, y)[i] = static_cast<float>(c + amount * (c - blur / 9));
      }
}

std::vector<std::uint8_t> to_srgb8(const Picture& p) {
  std::vector<std::uint8_t> out(p.px.size());
  // A table over 1/4096 steps keeps the encode cheap on 24-megapixel exports.
  static const std::vector<std::uint8_t> table = [] {
    std::vector<std::uint8_t> t(4097);
    for (int i = 0; i <= 4096; ++i) t[i] = static_cast<std::uint8_t>(std::lround(srgb_encode(i / 4096.0) * 255));
    return t;
  }();
  for (std::size_t i = 0; i < p.px.size(); ++i) {
    float v = std::clamp(p.px[i], 0.f, 1.f);
    // Rounds to the nearest step: 0.18 lands on entry 737, which holds 118. A value of 1 reaches
    // entry 4096, hence the 4097 entries.
    out[i] = table[static_cast<std::size_t>(v * 4096 + 0.5f)];
  }
  return out;
}

ToneSuggestion suggest_tone(const Picture& p) {
  std::vector<double> lum;
  double sat_sum = 0;
  // Whole pixels are skipped on large pictures: 700,000 pixels are read at every third one.
  const std::size_t step = std::max<std::size_t>(1, p.px.size() / 3 / 200000) * 3;
  for (std::size_t i = 0; i < p.px.size(); i += step) {
    const float* c = &p.px[i];
    lum.push_back(luminance(c));
    double mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
    sat_sum += mx > 1e-6 ? (mx - mn) / mx : 0;
  }
  if (lum.empty()) return {0, 0, 0, 0, 0};
  std::sort(lum.begin(), lum.end());
  auto pct = [&](double f) { return lum[std::min(lum.size() - 1, static_cast<std::size_t>(f * lum.size()))]; };
  auto round2 = [](double v) { return std::round(v * 100) / 100; };
  // Brings the median to 0.18; a median of 0.045 asks for +2 stops.
  double exposure = std::clamp(std::log2(0.18 / std::max(pct(0.5), 1e-4)), -3.0, 3.0);
  double g = std::pow(2.0, exposure);
  std::size_t bright = 0, dark = 0;
  // Counted as the pixels will look after the suggested exposure.
  for (double l : lum) bright += l * g > 0.95, dark += l * g < 0.02;
  double n = static_cast<double>(lum.size());
  double spread = std::log2(std::max(pct(0.95), 1e-4) / std::max(pct(0.05), 1e-4));
  // With 10% of samples dark and 10% bright, shadows get 0.3 and highlights -0.5. A spread of 6
  // stops between the 5th and 95th percentiles needs no contrast change, and 3 stops give 0.25.
  return {round2(exposure), round2(std::clamp(dark / n * 3, 0.0, 1.0)), round2(-std::clamp(bright / n * 5, 0.0, 1.0)),
          round2(std::clamp((6 - spread) / 12, -1.0, 1.0)), round2(std::clamp(0.5 - sat_sum / n, 0.0, 1.0) * 0.6)};
}

}  // namespace vision
