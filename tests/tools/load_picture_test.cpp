// The one 8-bit RGB decode: orientation, wider and narrower samples, refusals; and the linear
// resize to an exact size.
#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>

#include <vips/vips.h>
#include <zlib.h>

#include "support/temp_dir.h"
#include "tools/pictures.h"

namespace mk {
namespace {

namespace fs = std::filesystem;

struct Px {
  int r, g, b;
  // JPEG changes colours slightly, so each channel may be off by up to 23. The four colours below
  // differ by 255 in at least one channel, so no pixel can match two of them.
  bool near(const std::uint8_t* p) const { return std::abs(p[0] - r) < 24 && std::abs(p[1] - g) < 24 && std::abs(p[2] - b) < 24; }
};
constexpr Px kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

// Saves `bands` x `format` pixels through libvips with the given options.
bool save(const fs::path& path, int w, int h, int bands, VipsBandFormat format, const void* data, size_t bytes,
          int orientation = 0) {
  // The pixels are copied, so the caller's buffer need not outlive the image. `bytes` is a size in
  // bytes, not a number of samples.
  VipsImage* im = vips_image_new_from_memory_copy(data, bytes, w, h, bands, format);
  if (!im) return false;
  // An image made from bare memory doesn't say what its bands mean, so grey or RGB is set here for
  // the writer. Whatever isn't one band is taken as RGB.
  if (bands == 1) im->Type = format == VIPS_FORMAT_USHORT ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W;
  else im->Type = format == VIPS_FORMAT_USHORT ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
  // 0 stands for "write no tag"; the real orientations run from 1 to 8.
  if (orientation) vips_image_set_int(im, VIPS_META_ORIENTATION, orientation);
  // libvips picks the file format from the suffix of the path. The nullptr ends its list of
  // options.
  const int rc = vips_image_write_to_file(im, path.c_str(), nullptr);
  g_object_unref(im);
  return rc == 0;
}

TEST(LoadPicture, OrientationsOneToEightStandUpright) {
  // Stored 64 x 32: red, green on top; blue, white below.
  const int w = 64, h = 32;
  // Rows follow each other without padding, three bytes a pixel, so pixel (3, 3) starts at (3 * 64
  // + 3) * 3 = 585.
  std::vector<std::uint8_t> px(w * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Px c = y < h / 2 ? (x < w / 2 ? kRed : kGreen) : (x < w / 2 ? kBlue : kWhite);
      px[(y * w + x) * 3] = c.r, px[(y * w + x) * 3 + 1] = c.g, px[(y * w + x) * 3 + 2] = c.b;
    }
  // Indexed by orientation minus one. Orientation 6, for example, is shown a quarter turn
  // clockwise: the stored bottom left (blue) comes to the top left and the stored top left (red)
  // to the top right. The pairs from the two arrays differ for all eight orientations, so two
  // corners are enough to tell them apart.
  const Px top_left[] = {kRed, kGreen, kWhite, kBlue, kRed, kBlue, kWhite, kGreen};
  const Px top_right[] = {kGreen, kRed, kBlue, kWhite, kBlue, kRed, kGreen, kWhite};
  test::TempDir tmp;
  for (int o = 1; o <= 8; ++o) {
    const fs::path file = tmp / ("o" + std::to_string(o) + ".jpg");
    ASSERT_TRUE(save(file, w, h, 3, VIPS_FORMAT_UCHAR, px.data(), px.size(), o));
    auto p = load_picture(file);
    ASSERT_TRUE(p) << p.error();
    // Orientations 5 to 8 swap the sides, so 64 x 32 becomes 32 x 64.
    const bool swapped = o >= 5;
    EXPECT_EQ(p->width, swapped ? 32u : 64u) << o;
    // Byte offset of the fourth pixel from the right edge. Both samples are taken in row 3, a few
    // pixels in from the corner and well away from the seams, where JPEG blurs the colours into
    // each other.
    const size_t right = (p->width - 4) * 3;
    EXPECT_TRUE(top_left[o - 1].near(p->pixels.data() + (3 * p->width + 3) * 3)) << "orientation " << o;
    EXPECT_TRUE(top_right[o - 1].near(p->pixels.data() + 3 * p->width * 3 + right)) << "orientation " << o;
  }
}

TEST(LoadPicture, SixteenBitAndGreyBecomeEightBitRgb) {
  test::TempDir tmp;
  std::vector<std::uint16_t> wide(4 * 2 * 3, 65535);
  // 32896 is 128 * 257 and 65535 is 255 * 257, so they come down to exactly 128 and 255 in eight
  // bits.
  wide[0] = 32896, wide[1] = 0;
  // The size is in bytes: 24 samples of two bytes make 48.
  ASSERT_TRUE(save(tmp / "wide.png", 4, 2, 3, VIPS_FORMAT_USHORT, wide.data(), wide.size() * 2));
  std::vector<std::uint8_t> grey(5 * 3, 100);
  ASSERT_TRUE(save(tmp / "grey.tif", 5, 3, 1, VIPS_FORMAT_UCHAR, grey.data(), grey.size()));
  auto a = load_picture(tmp / "wide.png");
  auto b = load_picture(tmp / "grey.tif");
  ASSERT_TRUE(a && b) << (a ? b.error() : a.error());
  // Six values cover the first two pixels, the changed one and a white one, which also shows that
  // the channels keep their order.
  EXPECT_EQ(std::vector<int>(a->pixels.begin(), a->pixels.begin() + 6), (std::vector<int>{128, 0, 255, 255, 255, 255}));
  // 5 * 3 pixels * 3 channels = 45 bytes: the single grey band is repeated into three and the rows
  // carry no padding.
  EXPECT_EQ(std::tuple(b->width, b->height, b->pixels.size()), std::tuple(5u, 3u, 45u));
  EXPECT_EQ(std::vector<int>(b->pixels.begin(), b->pixels.begin() + 3), (std::vector<int>{100, 100, 100}));
}

// Builds one PNG chunk: the length of the data alone in big-endian order, the four type letters,
// the data, and a checksum. Empty data, as for IEND, gives 12 bytes with a length of 0.
std::string chunk(const char* type, const std::string& data) {
  std::string out;
  const auto n = static_cast<std::uint32_t>(data.size());
  for (int s : {24, 16, 8, 0}) out.push_back(static_cast<char>((n >> s) & 0xFF));
  std::string body = std::string(type, 4) + data;
  // The checksum covers the type and the data but not the length. It has to be right here, or the
  // file could be refused as damaged instead of as too large.
  const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
  out += body;
  for (int s : {24, 16, 8, 0}) out.push_back(static_cast<char>((crc >> s) & 0xFF));
  return out;
}

TEST(LoadPicture, RefusalsSayWhy) {
  test::TempDir tmp;
  // A header that claims 30000 x 30000 RGB and holds no pixels at all.
  std::string ihdr = {0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30, 8, 2, 0, 0, 0};
  // The pixel data is a valid zlib stream of just 256 zeros, while the header asks for about 2.7
  // billion bytes. The expected sentence about size therefore has to come from the header.
  std::string zeros(256, '\0'), packed(512, '\0');
  // compress reads this as the room in the buffer and overwrites it with the length it used, to
  // which `packed` is then cut.
  uLongf packed_size = packed.size();
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(zeros.data()),
                     zeros.size()),
            Z_OK);
  packed.resize(packed_size);
  test::write_file(tmp / "huge.png",
                   std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", packed) + chunk("IEND", ""));
  test::write_file(tmp / "notes.jpg", "just some text, not a picture");
  test::write_file(tmp / "anim.gif", "GIF89a....");
  for (auto [name, reason] : {std::pair{"huge.png", "it is too large to decode (30000 x 30000 pixels)"},
                              {"anim.gif", "it isn't a JPEG, PNG or TIFF picture"}}) {
    auto p = load_picture(tmp / name);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), std::string("couldn't read the picture: ") + reason);
  }
  // For these two only the opening words are fixed, along with the fact that some reason follows
  // them.
  for (auto name : {"notes.jpg", "missing.png"}) {
    auto p = load_picture(tmp / name);
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().starts_with("couldn't read the picture: ")) << p.error();
    EXPECT_GT(p.error().size(), std::strlen("couldn't read the picture: ")) << name;
  }
}

TEST(ResizeLinear, ExactSizesAndSameSizeCopy) {
  RgbPicture p{640, 480, std::vector<std::uint8_t>(640 * 480 * 3)};
  // i / 3 is the pixel, so its three channels are equal, and % 640 is the column. Column 0 gives
  // 0, column 320 gives 127 and column 639 gives 255.
  for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>((i / 3) % 640 * 255 / 639);
  // The sizes need not keep the 4:3 shape, may go down to a single pixel, and may be larger than
  // the source, as 641 is by one column.
  for (auto [w, h] : {std::pair{299u, 224u}, {224u, 224u}, {336u, 224u}, {1u, 1u}, {641u, 480u}}) {
    auto r = resize_linear(p, w, h);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(std::tuple(r->width, r->height, r->pixels.size()), std::tuple(w, h, size_t{w} * h * 3));
  }
  // Asking for the size the picture already has must return the same bytes, with no rounding from
  // a filter.
  EXPECT_EQ(resize_linear(p, 640, 480)->pixels, p.pixels);
  // A horizontal ramp stays a ramp: the filter mixes along rows only as much as it shrinks.
  auto r = resize_linear(p, 320, 240).value();
  // Column 160 of 320 lies over the middle of the source row, where the ramp is close to 128.
  EXPECT_NEAR(r.pixels[(100 * 320 + 160) * 3], 128, 2);
  // A side of zero is refused and doesn't yield an empty picture.
  EXPECT_FALSE(resize_linear(p, 0, 5));
}

// A FIFO or a device in the picture's place is refused at once with the sentence the other
// readers give, never read: a blocking open there waited for a writer for ever.
TEST(LoadPicture, AFifoOrDeviceIsNotARegularFile) {
  test::TempDir tmp;
  const fs::path fifo = tmp / "frame.jpg";
  // Nobody opens the writing end, so a plain blocking open for reading would not return.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {{fifo, "couldn't read the picture: it is not a regular file"},
               {"/dev/zero", "couldn't read the picture: it is not a regular file"},
               {tmp / "gone.jpg", "couldn't read the picture: No such file or directory (os error 2)"},
               {tmp.path(), "couldn't read the picture: Is a directory (os error 21)"}};
  for (const auto& c : cases) {
    // Runs on a thread of its own, so a stuck read shows up as a timeout and doesn't hang the
    // test. The async policy is needed: a deferred call would not start, and wait_for would never
    // report it ready.
    auto got = std::async(std::launch::async, [&] { return load_picture(c.path); });
    if (got.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // Opening the writing end lets a blocked reader's open return, and closing it gives that
      // reader end of file. With O_NONBLOCK the open fails if no reader is there, where it would
      // otherwise block, hence the check on fd. Without this step got.wait() would hang on the
      // stuck thread.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // let the stuck read end
      if (fd >= 0) ::close(fd);
      got.wait();
      ADD_FAILURE() << c.path << " was waited on";
      // ADD_FAILURE doesn't leave the test, so the remaining cases still run.
      continue;
    }
    auto r = got.get();
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
}

}  // namespace
}  // namespace mk
