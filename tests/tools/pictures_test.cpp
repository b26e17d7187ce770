// resize_to_jpeg and shrink_picture against real pictures, ImageMagick and libjpeg's cjpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <fstream>
#include <thread>
#include <zlib.h>

#include "support/photo_fixtures.h"
#include "support/picture_fixtures.h"
#include "tools/pictures.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using test::Rgb;
using test::TempDir;

// For 64 x 48 the right half starts at x = 32 and the bottom half at y = 24. The four colours all
// differ, so each of the eight orientations gives a layout of its own.
Rgb quadrant(int x, int y, int w, int h) {
  const bool right = x >= w / 2, bottom = y >= h / 2;
  if (!right && !bottom) return {230, 20, 20};
  if (right && !bottom) return {20, 230, 20};
  if (!right && bottom) return {20, 20, 230};
  return {240, 240, 240};
}

// The casts wrap at 256: red is 252 at x = 36 and 3 at x = 37. The result is a pattern of
// repeating ramps with hard edges, not one smooth slope.
Rgb gradient(int x, int y) { return {std::uint8_t(x * 7), std::uint8_t(y * 5), std::uint8_t((x + y) * 3)}; }

std::string slurp(const fs::path& p) { return test::read_file(p); }

// Returns bare names in sorted order, since a directory iterator promises none. Tests compare the
// whole list, so a leftover temporary would show up as an extra name.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// The longer side becomes the limit and the other is scaled, rounded to the nearest whole number
// with halves going up, and kept at 1 or more. 6048 x 4024 at 2400 gives 1596.8, so 1597; 4000 x
// 2250 at 1000 gives 562.5, so 563; 3001 x 1 gives 0.33, so 1. A picture that already fits is not
// enlarged, and a limit of 0 gives 1 x 1.
TEST(PictureSize, FollowsTheRoundingRule) {
  struct Case {
    PictureSize in;
    std::uint32_t max;
    PictureSize out;
  } cases[] = {
      {{6000, 4000}, 2400, {2400, 1600}}, {{4000, 6000}, 2400, {1600, 2400}}, {{6048, 4024}, 2400, {2400, 1597}},
      {{5472, 3648}, 2000, {2000, 1333}}, {{4000, 2250}, 1000, {1000, 563}},  {{3001, 1}, 1000, {1000, 1}},
      {{2000, 1001}, 1000, {1000, 501}},  {{3000, 2000}, 3000, {3000, 2000}}, {{200, 150}, 360, {200, 150}},
      {{640, 480}, 0, {1, 1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fitted_size(c.in, c.max), c.out) << c.in.width << "x" << c.in.height << " at " << c.max;
}

TEST(ResizeToJpeg, WritesTheRuleSizeFromEachFormat) {
  TempDir t;
  struct Case {
    const char* name;
    int w, h;
    // No limit keeps the size, which is not the same as a limit of 0: that makes the picture 1 x
    // 1, as "d.png" shows.
    std::optional<std::uint32_t> max;
    int ow, oh;
  } cases[] = {
      {"a.png", 2000, 1001, 1000, 1000, 501}, {"b.jpg", 4000, 2250, 1000, 1000, 563}, {"c.tif", 3001, 1, 1000, 1000, 1},
      {"d.png", 300, 200, 0, 1, 1},           {"e.jpg", 3000, 20, 300, 300, 2},       {"f.png", 30000, 4, 64, 64, 1},
      {"g.jpg", 300, 200, 300, 300, 200},     {"h.png", 300, 200, std::nullopt, 300, 200},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(test::write_picture(t / c.name, c.w, c.h, gradient)) << c.name;
    const fs::path out = t / (std::string(c.name) + ".out.jpg");
    ASSERT_TRUE(resize_to_jpeg(t / c.name, out, c.max, 85, false)) << c.name;
    const auto d = test::decode_picture(out);
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(d->width, c.ow) << c.name;
    EXPECT_EQ(d->height, c.oh) << c.name;
    // The output has three bands for every source format in the table.
    EXPECT_EQ(d->bands, 3) << c.name;
  }
}

// Every orientation turns the four coloured quadrants exactly as ImageMagick's -auto-orient.
TEST(ResizeToJpeg, TurnsAllEightOrientationsLikeImageMagick) {
  TempDir t;
  // The sides differ, so a turn that swaps them shows in the size before any colour is compared.
  const int w = 64, h = 48;
  for (int o = 1; o <= 8; ++o) {
    const fs::path src = t / ("o" + std::to_string(o) + ".jpg");
    ASSERT_TRUE(test::write_picture(src, w, h, [&](int x, int y) { return quadrant(x, y, w, h); }));
    // With -n exiftool takes the orientation as the bare number and not as a description in words.
    ASSERT_TRUE(test::tag_file(src.string(), {"-n", "-Orientation=" + std::to_string(o)}));
    const fs::path ours = t / ("ours" + std::to_string(o) + ".jpg");
    const fs::path theirs = t / ("theirs" + std::to_string(o) + ".png");
    ASSERT_TRUE(resize_to_jpeg(src, ours, std::nullopt, 95, true));
    // The reference is a PNG, so it adds no compression loss of its own to the comparison.
    ASSERT_TRUE(test::run_tool({"convert", src.string(), "-auto-orient", theirs.string()}));
    const auto a = test::decode_picture(ours), b = test::decode_picture(theirs);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->width, b->width) << "orientation " << o;
    ASSERT_EQ(a->height, b->height) << "orientation " << o;
    // 30 dB allows a mean squared error of about 65. A wrong turn puts whole quadrants in the
    // wrong colour, with errors in the thousands.
    EXPECT_GT(test::psnr(*a, *b), 30.0) << "orientation " << o;
    // Not applied: the stored layout, whatever the tag says.
    const fs::path flat = t / ("flat" + std::to_string(o) + ".jpg");
    ASSERT_TRUE(resize_to_jpeg(src, flat, std::nullopt, 95, false));
    // The width stays 64 even for orientations 5 to 8, which would swap the sides if they were
    // applied.
    EXPECT_EQ(test::decode_picture(flat)->width, w);
  }
}

TEST(ResizeToJpeg, ReadsTheOrientationOfTiffAndPng) {
  TempDir t;
  for (const char* name : {"turned.tif", "turned.png"}) {
    ASSERT_TRUE(test::write_picture(t / name, 400, 300, gradient));
    ASSERT_TRUE(test::tag_file((t / name).string(), {"-n", "-Orientation=6"}));
    // Orientation 6 stands the 400 x 300 picture up as 300 x 400, and a limit of 240 makes that
    // 180 x 240. Ignoring the tag would give 240 x 180. Both rounds write the same out.jpg, so the
    // second replaces the first.
    ASSERT_TRUE(resize_to_jpeg(t / name, t / "out.jpg", 240, 85, true)) << name;
    const auto d = test::decode_picture(t / "out.jpg");
    EXPECT_EQ(d->width, 180) << name;
    EXPECT_EQ(d->height, 240) << name;
  }
}

// A zone plate is where a poor filter shows: aliasing rings a box or bilinear shrink leaves.
TEST(ResizeToJpeg, ResamplesWithLanczos3) {
  TempDir t;
  const int n = 1200;
  ASSERT_TRUE(test::write_picture(t / "zone.png", n, n, [&](int x, int y) {
    const double dx = x - n / 2.0, dy = y - n / 2.0;
    // The rings get finer outwards, reaching d / 2400 cycles per pixel at distance d from the
    // centre. At 360 pixels wide the result can hold 0.15 cycles per source pixel, so everything
    // beyond d = 360 has to be filtered out or it returns as false rings. The values stay within 0
    // to 255, so the cast doesn't wrap.
    const auto v = std::uint8_t(std::lround(127.5 + 127.5 * std::cos(std::numbers::pi * (dx * dx + dy * dy) / (2.0 * n))));
    return Rgb{v, v, v};
  }));
  // Quality 100 keeps JPEG loss small, so that the comparison measures the filter.
  ASSERT_TRUE(resize_to_jpeg(t / "zone.png", t / "ours.jpg", 360, 100, false));
  // The "!" makes ImageMagick use exactly 360 x 360.
  ASSERT_TRUE(test::run_tool({"convert", (t / "zone.png").string(), "-filter", "Lanczos", "-resize", "360x360!",
                              (t / "theirs.png").string()}));
  const auto a = test::decode_picture(t / "ours.jpg");
  auto b = test::decode_picture(t / "theirs.png");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->width, 360);
  // ImageMagick writes a grey picture with one band; compare on three.
  if (b->bands == 1) {
    test::Decoded rgb{b->width, b->height, 3, {}};
    // Repeats each grey value three times, so both pictures have the same number of samples.
    for (auto v : b->pixels) rgb.pixels.insert(rgb.pixels.end(), {v, v, v});
    b = rgb;
  }
  // 42 dB is a mean squared error of about 4, so roughly two levels of 255 per sample.
  EXPECT_GE(test::psnr(*a, *b), 42.0);
}

// The encoder's output is a plain baseline JFIF with libjpeg's own tables for the quality.
TEST(ResizeToJpeg, WritesBaselineJfifWithTheStandardTables) {
  TempDir t;
  ASSERT_TRUE(test::write_picture(t / "src.png", 96, 64, gradient));
  // Plants metadata in the source. The loop below then checks that the output has no APP1, APP2 or
  // comment segment.
  ASSERT_TRUE(test::tag_file((t / "src.png").string(), {"-Comment=keep out", "-Artist=someone"}));
  // cjpeg is given the picture as a PPM, a format it reads.
  ASSERT_TRUE(test::run_tool({"convert", (t / "src.png").string(), (t / "src.ppm").string()}));
  struct Case {
    // `used` is the quality after limiting to 1 to 100: 0 acts as 1, and 255, the largest the type
    // can hold, acts as 100.
    int asked, used;
  } cases[] = {{1, 1}, {70, 70}, {85, 85}, {100, 100}, {0, 1}, {255, 100}};
  for (const auto& c : cases) {
    const fs::path out = t / ("q" + std::to_string(c.asked) + ".jpg");
    ASSERT_TRUE(resize_to_jpeg(t / "src.png", out, std::nullopt, std::uint8_t(c.asked), false));
    const fs::path ref = t / ("ref" + std::to_string(c.used) + ".jpg");
    // The two paths reach the shell as $0 and $1, so they need no quoting inside the command text.
    // "-sample 1x1" turns off colour subsampling, and "-baseline" keeps the table entries within
    // eight bits, which matters at the lowest qualities.
    ASSERT_TRUE(test::run_tool({"sh", "-c", "cjpeg -quality " + std::to_string(c.used) +
                                               " -sample 1x1 -baseline \"$0\" > \"$1\"",
                                (t / "src.ppm").string(), ref.string()}));
    const auto segs = test::jpeg_segments(slurp(out));
    ASSERT_GE(segs.size(), 3u);
    EXPECT_EQ(segs[0].marker, 0xD8);
    EXPECT_EQ(segs[1].marker, 0xE0);
    // The length of 5 keeps the zero byte that ends the JFIF name; built from the bare literal the
    // string would stop before it.
    EXPECT_EQ(segs[1].payload.substr(0, 5), std::string("JFIF\0", 5));
    std::string dqt, ref_dqt;
    bool sof0 = false;
    for (const auto& s : segs) {
      EXPECT_NE(s.marker, 0xE1) << "APP1 at quality " << c.asked;
      EXPECT_NE(s.marker, 0xE2) << "APP2 at quality " << c.asked;
      EXPECT_NE(s.marker, 0xFE) << "COM at quality " << c.asked;
      EXPECT_NE(s.marker, 0xC2) << "progressive at quality " << c.asked;
      // Tables may share one segment or have one each, so the payloads are joined before they are
      // compared.
      if (s.marker == 0xDB) dqt += s.payload;
      if (s.marker == 0xC0) {
        sof0 = true;
        // Six fixed bytes (sample depth, two for height, two for width, number of components) and
        // three for each of three components make 15. Byte 0 is therefore the depth and byte 5 the
        // count.
        ASSERT_EQ(s.payload.size(), 15u);
        EXPECT_EQ(s.payload[0], 8);
        EXPECT_EQ(s.payload[5], 3);
        // The sampling byte is the second of each component's three, so it sits at 7, 10 and 13.
        // 0x11 means 1 x 1: colour is stored at full resolution.
        for (int comp = 0; comp < 3; ++comp) EXPECT_EQ(std::uint8_t(s.payload[7 + comp * 3]), 0x11);
      }
    }
    for (const auto& s : test::jpeg_segments(slurp(ref)))
      if (s.marker == 0xDB) ref_dqt += s.payload;
    EXPECT_TRUE(sof0);
    EXPECT_FALSE(dqt.empty());
    EXPECT_EQ(dqt, ref_dqt) << "quality " << c.asked;
    // jpeginfo -c checks the picture data as well as the headers, as a second opinion from another
    // program.
    auto info = run_process({"jpeginfo", "-c", out.string()});
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->succeeded()) << info->out;
  }
}

TEST(ResizeToJpeg, DropsAlphaAndReadsDeepAndGreyPictures) {
  TempDir t;
  // RGBA: the transparent half keeps its stored red; grey+alpha; 16-bit RGB and grey.
  ASSERT_TRUE(test::run_tool({"convert", "-size", "40x20", "xc:rgba(200,10,10,0)", "-alpha", "on",
                              (t / "alpha.png").string()}));
  ASSERT_TRUE(test::run_tool({"convert", "-size", "40x20", "xc:gray(50%)", "-depth", "16", (t / "deep.png").string()}));
  ASSERT_TRUE(test::run_tool({"convert", "-size", "40x20", "xc:rgb(20,120,220)", "-depth", "16", "-type",
                              "TrueColor", (t / "deep.tif").string()}));
  ASSERT_TRUE(resize_to_jpeg(t / "alpha.png", t / "alpha.jpg", std::nullopt, 95, false));
  // Every pixel was made with alpha 0. Blending onto black would bring red down to 0, and blending
  // onto white would bring green up to 255, so 200 and 10 show that alpha was just dropped.
  const Rgb a = test::decode_picture(t / "alpha.jpg")->at(20, 10);
  EXPECT_NEAR(a.r, 200, 6);
  EXPECT_NEAR(a.g, 10, 6);
  ASSERT_TRUE(resize_to_jpeg(t / "deep.png", t / "deep.jpg", std::nullopt, 95, false));
  const auto grey = test::decode_picture(t / "deep.jpg");
  EXPECT_EQ(grey->bands, 3);
  // Half of the 16-bit range comes out as about 128, in each of three equal bands.
  EXPECT_NEAR(grey->at(5, 5).r, 128, 4);
  // The limit of 20 halves the 40 pixel width, so deep samples go through the resampling as well.
  ASSERT_TRUE(resize_to_jpeg(t / "deep.tif", t / "deep_tif.jpg", 20, 95, false));
  const auto rgb = test::decode_picture(t / "deep_tif.jpg");
  EXPECT_EQ(rgb->width, 20);
  EXPECT_NEAR(rgb->at(5, 5).b, 220, 6);
}

TEST(ResizeToJpeg, RefusesWhatItCannotReadAndWritesNothing) {
  TempDir t;
  ASSERT_TRUE(test::write_picture(t / "good.jpg", 300, 200, gradient));
  const std::string good = slurp(t / "good.jpg");
  // The first half keeps a valid header and a readable size, so the failure comes only while the
  // pixels are decoded. Even then no output may be left behind.
  test::write_file(t / "truncated.jpg", good.substr(0, good.size() / 2));
  test::write_file(t / "gif.jpg", "GIF89a" + std::string(200, 'x'));
  test::write_file(t / "random.png", std::string(5000, '\x5a'));
  // The length of 12 keeps the leading zero bytes. The literal is split after \x18 because the "f"
  // that follows would otherwise be read as another hex digit.
  test::write_file(t / "raw.cr3", std::string("\0\0\0\x18" "ftypcrx ", 12) + std::string(4000, 'r'));
  for (const char* name : {"truncated.jpg", "gif.jpg", "random.png", "raw.cr3", "missing.jpg"}) {
    const fs::path out = t / (std::string(name) + ".out.jpg");
    EXPECT_FALSE(resize_to_jpeg(t / name, out, 100, 85, true)) << name;
    EXPECT_FALSE(fs::exists(out)) << name;
  }
  // Folders missing from the output path are not created; the call fails and leaves the disk as it
  // was.
  EXPECT_FALSE(resize_to_jpeg(t / "good.jpg", t / "no" / "such" / "out.jpg", 100, 85, false));
  EXPECT_FALSE(fs::exists(t / "no"));
  // The signature wins over the name: a PNG called .jpg is read as the PNG it is.
  ASSERT_TRUE(test::write_picture(t / "real.png", 50, 40, gradient));
  fs::copy_file(t / "real.png", t / "named.jpg");
  EXPECT_TRUE(resize_to_jpeg(t / "named.jpg", t / "named.out.jpg", std::nullopt, 85, false));
}

// Grey PNGs of zeros compress to almost nothing, so the limit can be crossed cheaply.
void write_grey_png(const fs::path& path, std::uint32_t w, std::uint32_t h) {
  // PNG stores its numbers with the highest byte first: 23171 is 0x5A83 and becomes 00 00 5A 83.
  auto be32 = [](std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
  };
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    be32(out, std::uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    be32(out, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  };
  std::string ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  // Eight bits a sample and colour type 0 for grey, then zeros for compression, filter and
  // interlace. The explicit length keeps those zero bytes in the string.
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);
  // Zeroing the struct leaves the allocator fields null, which tells zlib to use its own.
  z_stream z{};
  deflateInit(&z, 1);
  // Each row is a filter byte, 0 for none, followed by w grey pixels, hence w + 1. A single row is
  // fed again and again, so the raw picture is not held in memory.
  std::string row(w + 1, '\0'), idat, buf(1 << 20, '\0');
  for (std::uint32_t y = 0; y < h; ++y) {
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = uInt(row.size());
    // A completely filled buffer may mean that more output is waiting, so the loop goes on until
    // some room is left. By then the row has been taken in, and on the last row Z_FINISH has ended
    // the stream.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = uInt(buf.size());
      deflate(&z, y + 1 == h ? Z_FINISH : Z_NO_FLUSH);
      idat.append(buf.data(), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  // The signature holds no zero byte, so the plain literal is enough here.
  std::string out = "\x89PNG\r\n\x1A\n";
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", idat);
  chunk(out, "IEND", "");
  test::write_file(path, out);
}

TEST(ResizeToJpeg, RefusesPicturesOverTheDecodeLimit) {
  TempDir t;
  // One pixel more on each side crosses 512 MiB, which is 536,870,912 bytes and lies between these
  // two sizes.
  write_grey_png(t / "over.png", 23171, 23171);   // 536,895,241 bytes decoded
  write_grey_png(t / "under.png", 23170, 23170);  // 536,848,900 bytes decoded
  EXPECT_FALSE(resize_to_jpeg(t / "over.png", t / "over.jpg", 64, 85, false));
  EXPECT_FALSE(fs::exists(t / "over.jpg"));
  // shrink_picture is used here without any result to look at, so the proof is in the file: it is
  // replaced in place and is now 64 wide.
  shrink_picture({t / "under.png"}, 64, std::nullopt, false);
  const auto d = test::decode_picture(t / "under.png");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width, 64);
  // Splitting into JPEG segments works although the name still ends in .png: the content changes
  // format, the name doesn't.
  EXPECT_EQ(test::jpeg_segments(slurp(t / "under.png")).size() > 2, true);
}

TEST(ShrinkPicture, LeavesFittingPicturesAloneWithoutAQuality) {
  TempDir t;
  ASSERT_TRUE(test::write_picture(t / "fits.jpg", 2000, 1500, gradient));
  ASSERT_TRUE(test::tag_file((t / "fits.jpg").string(), {"-Artist=kept"}));
  const std::string before = slurp(t / "fits.jpg");
  shrink_picture({t / "fits.jpg"}, 2400, std::nullopt, false);
  // Comparing all the bytes rules out a quiet second encoding, which would keep the size but lose
  // quality and the Artist tag.
  EXPECT_EQ(slurp(t / "fits.jpg"), before);
  // An empty list is accepted and does nothing.
  shrink_picture({}, 2400, std::nullopt, false);
  // With a quality it is written again at its size, without its metadata.
  shrink_picture({t / "fits.jpg"}, 2400, 70, false);
  const std::string after = slurp(t / "fits.jpg");
  EXPECT_NE(after, before);
  // Rewriting doesn't enlarge: 2000 stays 2000 under a limit of 2400.
  EXPECT_EQ(test::decode_picture(t / "fits.jpg")->width, 2000);
  EXPECT_EQ(after.find("kept"), std::string::npos);
  // Only the picture itself may be left in the folder, so the rewrite cleaned up its temporary.
  EXPECT_EQ(entries(t.path()), std::vector<fs::path>{"fits.jpg"});
}

TEST(ShrinkPicture, RewritesLargePicturesUnderTheirOwnNames) {
  TempDir t;
  ASSERT_TRUE(test::write_picture(t / "big.png", 900, 600, gradient));
  ASSERT_TRUE(test::write_picture(t / "png_named.png", 900, 600, gradient));
  // Renaming leaves PNG content under a .jpg name.
  fs::rename(t / "png_named.png", t / "png_named.jpg");
  const std::string named = slurp(t / "png_named.jpg");
  shrink_picture({t / "big.png", t / "png_named.jpg"}, 300, std::nullopt, false);
  // The second segment is the JFIF header, so big.png now holds a JPEG under its old name.
  EXPECT_EQ(test::jpeg_segments(slurp(t / "big.png")).at(1).marker, 0xE0);
  EXPECT_EQ(test::decode_picture(t / "big.png")->width, 300);
  // A PNG under a .jpg name has no readable size, so without a quality it stays; with one it is read by content.
  EXPECT_EQ(slurp(t / "png_named.jpg"), named);
  shrink_picture({t / "png_named.jpg"}, 300, 80, false);
  EXPECT_EQ(test::decode_picture(t / "png_named.jpg")->width, 300);
  EXPECT_EQ(entries(t.path()), (std::vector<fs::path>{"big.png", "png_named.jpg"}));
}

TEST(ShrinkPicture, LeavesUnreadableFilesAndNoTemporaryBehind) {
  TempDir t;
  // Starts like a HEIC file, with a length and "ftypheic", and goes on with filler. The split
  // literal and the length of 12 are needed as for raw.cr3 in the resize test.
  const std::string heif = std::string("\0\0\0\x18" "ftypheic", 12) + std::string(3000, 'h');
  test::write_file(t / "photo.heic", heif);
  test::write_file(t / "raw.cr3", std::string("\0\0\0\x18" "ftypcrx ", 12) + std::string(3000, 'c'));
  // The missing file in the list must not be created, nor stop the call. A quality is given, so
  // the two others can't be passed over just because they fit.
  shrink_picture({t / "photo.heic", t / "raw.cr3", t / "missing.jpg"}, 64, 70, true);
  EXPECT_EQ(slurp(t / "photo.heic"), heif);
  EXPECT_EQ(entries(t.path()), (std::vector<fs::path>{"photo.heic", "raw.cr3"}));
}

// A file that happens to have the name a shrink might use for its own temporary is never touched,
// and two pictures of one stem in one folder shrunk at once both come out whole.
TEST(ShrinkPicture, KeepsItsTemporaryToItself) {
  TempDir t;
  test::write_file(t / "IMG.shrink.jpg", "someone else's file");
  // Each round writes both sources again, since the round before has shrunk them. Six rounds give
  // the two threads more chances to overlap.
  for (int round = 0; round < 6; ++round) {
    ASSERT_TRUE(test::write_picture(t / "IMG.png", 1600, 1200, gradient));
    ASSERT_TRUE(test::write_picture(t / "IMG.tif", 1200, 1600, gradient));
    // Both pictures share the stem IMG, so a temporary named from the stem alone would be written
    // by both threads at once.
    std::jthread a([&] { shrink_picture({t / "IMG.png"}, 400, std::nullopt, false); });
    std::jthread b([&] { shrink_picture({t / "IMG.tif"}, 400, std::nullopt, false); });
    // Joined by hand because a jthread joins by itself only at the end of the round, after the
    // files have been read below.
    a.join();
    b.join();
    const auto p = test::decode_picture(t / "IMG.png");
    const auto q = test::decode_picture(t / "IMG.tif");
    ASSERT_TRUE(p && q);
    // 1600 x 1200 becomes 400 x 300 and 1200 x 1600 becomes 300 x 400. If the two outputs had been
    // swapped, both checks would see 300.
    EXPECT_EQ(p->width, 400);
    EXPECT_EQ(q->height, 400);
  }
  EXPECT_EQ(slurp(t / "IMG.shrink.jpg"), "someone else's file");
  EXPECT_EQ(entries(t.path()), (std::vector<fs::path>{"IMG.png", "IMG.shrink.jpg", "IMG.tif"}));
}

}  // namespace
}  // namespace mk
