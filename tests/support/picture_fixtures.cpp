/*
 * Writes test pictures through libvips, decodes them back to raw samples and compares or inspects
 * the results. Pixels are handled as interleaved 8-bit rows in both directions, so a test can
 * write a picture, let the program convert it, then check single pixels or the overall error.
 * jpeg_segments() works on the raw bytes instead and needs no decoding.
 */
#include "picture_fixtures.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <vips/vips.h>

namespace mk::test {

namespace {
struct Unref {
  void operator()(VipsImage* im) const { g_object_unref(im); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

void init_vips() {
  // The static makes the library start once, on the first call from either function that needs it.
  static const bool ready = vips_init("mavikord-tests") == 0;
  (void)ready;
}
}  // namespace

bool write_picture(const std::filesystem::path& path, int width, int height,
                   const std::function<Rgb(int, int)>& pixel) {
  init_vips();
  std::vector<std::uint8_t> buf(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb p = pixel(x, y);
      auto* o = &buf[(static_cast<size_t>(y) * width + x) * 3];
      o[0] = p.r, o[1] = p.g, o[2] = p.b;
    }
  // libvips uses this memory without copying it, so buf must outlive im; being declared earlier,
  // it is destroyed later.
  Image im(vips_image_new_from_memory(buf.data(), buf.size(), width, height, 3, VIPS_FORMAT_UCHAR));
  if (!im) return false;
  const std::string ext = path.extension().string();
  int rc = -1;
  if (ext == ".jpg" || ext == ".jpeg") rc = vips_jpegsave(im.get(), path.c_str(), "Q", 95, "strip", TRUE, nullptr);
  else if (ext == ".png") rc = vips_pngsave(im.get(), path.c_str(), "strip", TRUE, nullptr);
  else if (ext == ".tif") rc = vips_tiffsave(im.get(), path.c_str(), "strip", TRUE, nullptr);
  vips_error_clear();
  return rc == 0;
}

// At width 8 with 3 bands, pixel (2, 1) starts at byte (8 + 2) * 3 = 30. Pictures with fewer than
// 3 bands repeat the first as grey. The coordinates aren't checked.
Rgb Decoded::at(int x, int y) const {
  const auto* p = &pixels[(static_cast<size_t>(y) * width + x) * bands];
  return bands >= 3 ? Rgb{p[0], p[1], p[2]} : Rgb{p[0], p[0], p[0]};
}

std::optional<Decoded> decode_picture(const std::filesystem::path& path) {
  init_vips();
  VipsImage* raw = vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  if (!raw) {
    vips_error_clear();
    return std::nullopt;
  }
  Image im(raw);
  if (im->BandFmt != VIPS_FORMAT_UCHAR) {
    VipsImage* out = nullptr;
    // With the shift, a 16-bit 65535 becomes 255 and 32768 becomes 128; a plain cast would clip
    // both to 255.
    if (vips_cast(im.get(), &out, VIPS_FORMAT_UCHAR, "shift", TRUE, nullptr) != 0) return std::nullopt;
    im = Image(out);
  }
  size_t n = 0;
  void* mem = vips_image_write_to_memory(im.get(), &n);
  if (!mem) return std::nullopt;
  Decoded d{im->Xsize, im->Ysize, im->Bands, {}};
  d.pixels.assign(static_cast<std::uint8_t*>(mem), static_cast<std::uint8_t*>(mem) + n);
  g_free(mem);
  return d;
}

double psnr(const Decoded& a, const Decoded& b) {
  if (a.width != b.width || a.height != b.height || a.bands != b.bands || a.pixels.size() != b.pixels.size())
    return 0.0;
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const double d = double(a.pixels[i]) - double(b.pixels[i]);
    sum += d * d;
  }
  const double mse = sum / double(a.pixels.size());
  // Equal pictures would divide by zero, so they get 99. A mean squared error of 1 gives about
  // 48.1 dB.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::vector<Segment> jpeg_segments(const std::string& bytes) {
  std::vector<Segment> out;
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8)
    return out;
  out.push_back({0xD8, {}});
  size_t i = 2;
  while (i + 4 <= bytes.size() && static_cast<unsigned char>(bytes[i]) == 0xFF) {
    const auto marker = static_cast<std::uint8_t>(bytes[i + 1]);
    // The big-endian length counts its own two bytes but not the marker: 00 10 means 16, so 14
    // bytes of payload and a step of 18 to the next marker.
    const size_t len = (static_cast<unsigned char>(bytes[i + 2]) << 8) | static_cast<unsigned char>(bytes[i + 3]);
    if (len < 2 || i + 2 + len > bytes.size()) break;
    out.push_back({marker, bytes.substr(i + 4, len - 2)});
    // Compressed data follows the scan header with no length of its own, so the walk can't go on.
    if (marker == 0xDA) break;
    i += 2 + len;
  }
  return out;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  // Directory order is unspecified, so sorting makes the lists comparable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace mk::test
