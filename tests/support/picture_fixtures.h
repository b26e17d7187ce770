#pragma once
// Pictures made and read back through libvips for the picture tests: a picture from a pixel
// rule in any of the three readable formats, and the decoded pixels of a file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mk::test {

struct Rgb {
  std::uint8_t r, g, b;
};

// Writes a width x height picture whose pixel (x, y) is `pixel(x, y)`; the format follows the
// extension of `path` (.jpg at quality 95, .png, .tif). False when it can't be written.
bool write_picture(const std::filesystem::path& path, int width, int height,
                   const std::function<Rgb(int, int)>& pixel);

struct Decoded {
  int width = 0;
  int height = 0;
  int bands = 0;
  std::vector<std::uint8_t> pixels;  // row by row, `bands` bytes a pixel
  Rgb at(int x, int y) const;
};

// The file's pixels as 8-bit samples, or none when libvips can't read it.
std::optional<Decoded> decode_picture(const std::filesystem::path& path);

// Peak signal-to-noise ratio in dB over all samples of two pictures of one size and layout.
double psnr(const Decoded& a, const Decoded& b);

// The JPEG's segments up to the start of scan: marker byte and payload.
struct Segment {
  std::uint8_t marker;
  std::string payload;
};
std::vector<Segment> jpeg_segments(const std::string& bytes);

// The names in a folder, sorted; none when it can't be listed.
std::vector<std::string> names_in(const std::filesystem::path& dir);

}  // namespace mk::test
