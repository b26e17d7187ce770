// `frames`: up to 60 frames spread over a clip, each written as a small JPEG file.
#include <cstdio>
#include <cstring>
#include <vector>

#include "rawclip/aligned_buffer.h"
#include "rawclip/answer.h"
#include "rawclip/commands.h"
#include "rawclip/platform.h"
#include "rawclip/r3d_loader.h"
#include "rawclip/session.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace rawclip {
namespace {

// Pairs a decoder mode with the number that the clip's width and height are divided by in that
// mode.
struct DecodeScale {
  std::uint32_t mode;
  std::uint64_t divisor;
};
// Smallest first: the first that still covers maxPx in width is used.
constexpr DecodeScale kScales[] = {
    {kDecodeEighth, 8}, {kDecodeQuarter, 4}, {kDecodeHalf, 2}, {kDecodeFull, 1}};

constexpr int kJpegQuality = 82;

// For a clip 8192 wide, max_px 1000 takes an eighth (1024), while 2000 takes a quarter (2048)
// because 1024 is too small. A clip narrower than max_px even at full size is decoded in full.
// max_px must not be negative, as the cast would make it huge.
DecodeScale choose_scale(std::uint64_t clip_width, int max_px) {
  for (const DecodeScale& s : kScales) {
    if (clip_width / s.divisor >= static_cast<std::uint64_t>(max_px)) return s;
  }
  return kScales[3];
}

// Copied with memcpy, so the offset needs no alignment within the byte record; the four bytes from
// it must lie inside the record.
std::uint32_t field(const R3dSettings& s, std::size_t offset) {
  std::uint32_t v;
  std::memcpy(&v, s.bytes + offset, sizeof v);
  return v;
}

void set_field(R3dSettings& s, std::size_t offset, std::uint32_t v) {
  std::memcpy(s.bytes + offset, &v, sizeof v);
}

// The record as the decoder constructs it, then the clip's own settings, then the three
// changes every thumbnail gets.
R3dSettings thumbnail_settings(R3dClip clip) {
  R3dSettings s{};
  set_field(s, kSettingsColorVersion, 3);
  set_field(s, kSettingsGammaCurve, 15);
  set_field(s, kSettingsColorSpace, 1);
  set_field(s, kSettingsRollOff, 1);
  // Must come after the starting values and before the changes below: it may overwrite the former,
  // and the version read next has to be the clip's own.
  sdk().default_settings(clip, &s);
  set_field(s, kSettingsColorSpace, 1);
  std::uint32_t version = field(s, kSettingsColorVersion);
  // The curve follows the clip's colour version: version 2 gets 1, versions 3 and 4 get 15. The
  // roll-off is forced for version 3 alone, so other versions keep what the record holds by now.
  set_field(s, kSettingsGammaCurve, version >= 3 ? 15 : 1);
  if (version == 3) set_field(s, kSettingsRollOff, 1);
  return s;
}

// Context for the JPEG encoder's callback. The callback returns nothing, so a short write is
// remembered here and looked at once encoding is over.
struct FileSink {
  std::FILE* file;
  bool failed;
};

void jpeg_file_sink(void* context, void* data, int size) {
  auto* sink = static_cast<FileSink*>(context);
  if (size <= 0) return;
  if (std::fwrite(data, 1, static_cast<std::size_t>(size), sink->file) != static_cast<std::size_t>(size)) {
    sink->failed = true;
  }
}

// Box-filters the BGRX picture down to at most max_px on its longer side and writes it as
// a JPEG file; true when the file was written and closed without error.
bool write_thumbnail_jpeg(const unsigned char* pixels, std::uint64_t w, std::uint64_t h,
                          std::uint64_t row_bytes, const std::string& path, int max_px) {
  double scale = static_cast<double>(max_px) / static_cast<double>(w > h ? w : h);
  // Pictures are never enlarged; one that already fits keeps its size.
  if (scale > 1.0) scale = 1.0;
  // Rounds to the nearest pixel and keeps at least 1, so a very long, thin picture still has an
  // area. With max_px 500, 1024 x 540 becomes 500 x 264 (263.67 rounded).
  auto side = [&](std::uint64_t v) {
    auto s = static_cast<std::uint64_t>(static_cast<double>(v) * scale + 0.5);
    return s < 1 ? std::uint64_t{1} : s;
  };
  const std::uint64_t ow = side(w), oh = side(h);
  std::vector<unsigned char> out(ow * oh * 3, 0);
  for (std::uint64_t y = 0; y < oh; ++y) {
    // Each box ends where the next begins, and the last ends at h, so source rows are neither
    // skipped nor counted twice. Going from 540 to 264 rows, row 0 covers source rows 0 and 1. The
    // columns below work the same way.
    std::uint64_t y0 = y * h / oh;
    std::uint64_t y1 = (y + 1) * h / oh;
    // A box holds at least one row, which keeps the divisor n above zero.
    if (y1 < y0 + 1) y1 = y0 + 1;
    for (std::uint64_t x = 0; x < ow; ++x) {
      std::uint64_t x0 = x * w / ow;
      std::uint64_t x1 = (x + 1) * w / ow;
      if (x1 < x0 + 1) x1 = x0 + 1;
      std::uint64_t sum[3] = {0, 0, 0};
      for (std::uint64_t sy = y0; sy < y1; ++sy) {
        const unsigned char* row = pixels + sy * row_bytes;
        for (std::uint64_t sx = x0; sx < x1; ++sx) {
          const unsigned char* p = row + sx * 4;
          // The source order is blue, green, red, unused; the encoder is given red, green, blue,
          // so the outer two change places.
          sum[0] += p[2];
          sum[1] += p[1];
          sum[2] += p[0];
        }
      }
      const std::uint64_t n = (x1 - x0) * (y1 - y0);
      unsigned char* o = out.data() + (y * ow + x) * 3;
      // Adding n / 2 rounds to nearest: a sum of 10 over 4 pixels gives 12 / 4 = 3. The result
      // cannot pass 255.
      for (int c = 0; c < 3; ++c) o[c] = static_cast<unsigned char>((sum[c] + n / 2) / n);
    }
  }
  std::FILE* file = open_file_utf8(path, "wb");
  if (!file) return false;
  FileSink sink{file, false};
  int encoded = stbi_write_jpg_to_func(jpeg_file_sink, &sink, static_cast<int>(ow),
                                       static_cast<int>(oh), 3, out.data(), kJpegQuality);
  // A short write shows in the stream's error mark even when the final flush succeeds.
  bool stream_ok = !sink.failed && std::ferror(file) == 0;
  // A statement of its own, so that the file is closed even when encoding or writing failed; the
  // return below would skip it after the first false.
  bool closed = std::fclose(file) == 0;
  return encoded != 0 && stream_ok && closed;
}

// a * b, or none when it does not fit.
bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  return !__builtin_mul_overflow(a, b, &out);
}

}  // namespace

// Takes the middle of each of n equal parts: 100 frames and a count of 4 give 12, 37, 62 and 87.
// Asking for more frames than exist gives each one once, and a count of 0 is treated as 1.
std::vector<std::uint64_t> frame_list(std::uint64_t frame_count, std::uint64_t count) {
  std::vector<std::uint64_t> list;
  if (frame_count == 0) return list;
  std::uint64_t n = frame_count < count ? frame_count : count;
  if (n < 1) n = 1;
  for (std::uint64_t k = 0; k < n; ++k) {
    double at = (static_cast<double>(k) + 0.5) / static_cast<double>(n) * static_cast<double>(frame_count);
    // Compared before the conversion: a double at or past 2^64 has no integer to become.
    std::uint64_t index = at >= static_cast<double>(frame_count) ? frame_count - 1
                                                                  : static_cast<std::uint64_t>(at);
    // A very large frame_count can round up when it becomes a double, so an index may pass the
    // test above and still be too large.
    if (index >= frame_count) index = frame_count - 1;
    // Indices come in ascending order, so comparing with the last one is enough to drop repeats.
    if (list.empty() || list.back() != index) list.push_back(index);
  }
  return list;
}

int cmd_frames(const std::string& clip_path, int max_px, int count, const std::string& out_pattern) {
  mk::Failure error;
  if (!start_raw_sdk(error)) return print_error_json(error);
  auto clip = OpenClip::open(clip_path, error);
  if (!clip) return print_error_json(error);
  R3dClip h = clip->handle();

  const std::uint64_t clip_width = sdk().width(h);
  const std::uint64_t clip_height = sdk().height(h);
  // The decode size has to be settled first, as the buffer, the row length and the job all depend
  // on it. Division drops the remainder: a height of 1084 at an eighth gives 135.
  const DecodeScale scale = choose_scale(clip_width, max_px);
  const std::uint64_t w = clip_width / scale.divisor;
  const std::uint64_t hgt = clip_height / scale.divisor;
  // A picture without pixels has nothing to shrink; the filter would read past its buffer.
  if (w == 0 || hgt == 0) return print_error_json(text::kNoFrame);
  std::uint64_t row_bytes = 0, buffer_bytes = 0;
  if (!multiply(w, 4, row_bytes) || !multiply(row_bytes, hgt, buffer_bytes) ||
      buffer_bytes > SIZE_MAX) {
    return print_error_json(text::kOutOfMemory);
  }
  std::vector<std::string> written;
  {
    // One buffer serves all frames, each decode replacing the last picture, so a thumbnail must be
    // written before the next decode. The block around it frees this memory before the answer is
    // put together.
    AlignedBuffer buffer(static_cast<std::size_t>(buffer_bytes), 16);
    if (!buffer.data()) return print_error_json(text::kOutOfMemory);

    const R3dSettings settings = thumbnail_settings(h);
    // The job points at the buffer and the settings, so both must outlive the loop.
    const R3dDecodeJob job{scale.mode, kPixelBgrx8, buffer.data(), buffer.size(), &settings};
    std::uint64_t number = 0;
    for (std::uint64_t index : frame_list(sdk().video_frame_count(h), static_cast<std::uint64_t>(count))) {
      // Counted before decoding, so the number follows the place in the list: if the second of
      // three frames fails, the files are numbered 1 and 3.
      ++number;
      std::string path = expand_frame_pattern(out_pattern, number);
      // A frame that cannot be decoded or written is passed over; the command fails when not one
      // file was written.
      if (sdk().decode_frame(h, index, &job) != 0) continue;
      if (write_thumbnail_jpeg(buffer.bytes(), w, hgt, row_bytes, path, max_px)) {
        written.push_back(std::move(path));
      }
    }
  }
  if (written.empty()) return print_error_json(text::kNoFrame);
  std::string list;
  for (const std::string& path : written) {
    if (!list.empty()) list += ',';
    list += '"' + json_escape(path) + '"';
  }
  std::printf("{\"ok\":true,\"frames\":[%s]}\n", list.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace rawclip
