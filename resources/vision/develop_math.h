#pragma once
// The pixel work of the develop stand-in, free of any decoder: the white-balance model both
// ways, the tone settings, straightening, cropping and scaling of a linear RGB picture.
#include <array>
#include <cstdint>
#include <vector>

namespace vision {

using Mat3 = std::array<std::array<double, 3>, 3>;
using Vec3 = std::array<double, 3>;

// A linear RGB picture, row-major, 3 floats a pixel.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<float> px;
  float* at(int x, int y) { return &px[(static_cast<std::size_t>(y) * width + x) * 3]; }
  const float* at(int x, int y) const { return &px[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// The white of a colour temperature (kelvin, daylight locus above 4000 K, Planckian below)
// shifted by a tint (positive towards magenta), as XYZ with Y = 1.
Vec3 white_xyz(double temp, double tint);

// Channel gains (green 1) that make the white of (temp, tint) neutral for a camera whose
// camera-from-XYZ matrix is `cam_xyz`.
Vec3 gains_for(const Mat3& cam_xyz, double temp, double tint);

// The (temp, tint) whose gains come closest to `gains` (green 1): the inverse of gains_for,
// within 2000..12000 K and -150..150.
std::pair<double, double> temp_tint_for(const Mat3& cam_xyz, const Vec3& gains);

// The settings of the page, each at its neutral value when absent.
struct Settings {
  double exposure = 0, highlights = 0, shadows = 0, contrast = 0, vibrance = 0, saturation = 0;
  double sharpen = 0, straighten = 0;
  double crop_x = 0, crop_y = 0, crop_w = 1, crop_h = 1;
};

// Tone work in place on linear sRGB: exposure, highlights, shadows, contrast, vibrance,
// saturation. With every setting neutral the picture is unchanged.
void apply_tone(Picture& p, const Settings& s);

// Rotates by `degrees` about the centre and keeps the largest centred rectangle of the same
// shape that holds no empty corner.
Picture straighten(Picture p, double degrees);
// The crop rectangle, fractions of the picture (clamped to it; at least one pixel).
Picture crop(Picture p, double x, double y, double w, double h);
// Area-average scaling so the longer side is at most max_px; never enlarges; 0 keeps the size.
Picture fit(Picture p, int max_px);
// Unsharp mask of the given amount (0..1) on the picture as it will be shown.
void sharpen(Picture& p, double amount);

// 8-bit sRGB, 3 bytes a pixel.
std::vector<std::uint8_t> to_srgb8(const Picture& p);

struct ToneSuggestion {
  double exposure, shadows, highlights, contrast, vibrance;
};
// Suggestions from the picture's histogram (linear sRGB, white balance applied).
ToneSuggestion suggest_tone(const Picture& p);

}  // namespace vision
