// picture_to_jpeg: the in-process path, the ffmpeg fallback and its arguments.
#include <gtest/gtest.h>

#include <fstream>

#include "support/photo_fixtures.h"
#include "support/picture_fixtures.h"
#include "support/temp_dir.h"
#include "tools/picture_convert.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

TEST(PictureConvert, MapsQualityToFfmpegsIndex) {
  // ffmpeg's scale runs the other way, from 2 for the best to 31 for the worst. The pairs agree
  // with 2 + (100 - q) * 29 / 99 in whole numbers: for 85 that is 2 + 435 / 99 = 6. Input outside
  // 1 to 100 is pulled to the nearer end.
  const std::pair<int, int> cases[] = {{100, 2}, {90, 4}, {85, 6}, {80, 7}, {50, 16}, {1, 31}, {0, 31}, {255, 2}, {101, 2}};
  for (auto [q, index] : cases) EXPECT_EQ(ffmpeg_jpeg_quality_index(std::uint8_t(q)), index) << q;
}

TEST(PictureConvert, FfmpegArgumentsFitOnlyWhenAsked) {
  // min(480,iw) and min(480,ih) keep a small picture from being enlarged, and "decrease" keeps its
  // shape inside that box. Quality 80 becomes index 7.
  EXPECT_EQ(picture_to_jpeg_ffmpeg_args("/in/A.dng", "/out/a.jpg", kFitInside, 480, 80),
            (std::vector<std::string>{"-v", "error", "-y", "-noautorotate", "-i", "/in/A.dng", "-frames:v", "1", "-vf",
                                      "scale='min(480,iw)':'min(480,ih)':force_original_aspect_ratio=decrease",
                                      "-q:v", "7", "/out/a.jpg"}));
  // Without kFitInside the 480 is ignored and no -vf is passed. With no quality given the index is
  // 6, the same as for 85.
  EXPECT_EQ(picture_to_jpeg_ffmpeg_args("/in/A.dng", "/out/a.jpg", 0, 480, std::nullopt),
            (std::vector<std::string>{"-v", "error", "-y", "-noautorotate", "-i", "/in/A.dng", "-frames:v", "1", "-q:v",
                                      "6", "/out/a.jpg"}));
}

TEST(PictureConvert, ConvertsInProcessThenThroughFfmpeg) {
  TempDir t;
  ASSERT_TRUE(test::write_picture(t / "a.png", 300, 200, [](int x, int y) {
    return test::Rgb{std::uint8_t(x), std::uint8_t(y), 9};
  }));
  fs::copy_file(t / "a.png", t / "UPPER.PNG");
  // No ffmpeg is passed, so success means the picture was converted in process, with the suffix in
  // capitals.
  EXPECT_TRUE(picture_to_jpeg(t / "UPPER.PNG", t / "upper.jpg", kFitInside, 100, std::nullopt, std::nullopt));
  EXPECT_EQ(test::decode_picture(t / "upper.jpg")->width, 100);
  // The flag is 0, so the limit of 100 has no effect and the width stays 300.
  EXPECT_TRUE(picture_to_jpeg(t / "a.png", t / "full.jpg", 0, 100, std::nullopt, std::nullopt));
  EXPECT_EQ(test::decode_picture(t / "full.jpg")->width, 300);

  // A raw needs ffmpeg: without one it fails, with one it renders.
  ASSERT_TRUE(test::make_dng((t / "raw.dng").string()));
  EXPECT_FALSE(picture_to_jpeg(t / "raw.dng", t / "raw.jpg", 0, 0, std::nullopt, std::nullopt));
  EXPECT_FALSE(fs::exists(t / "raw.jpg"));
  // An ffmpeg path that leads nowhere ends in the same plain failure as having none.
  EXPECT_FALSE(picture_to_jpeg(t / "raw.dng", t / "raw.jpg", 0, 0, std::nullopt, t / "no-ffmpeg"));
  EXPECT_TRUE(picture_to_jpeg(t / "raw.dng", t / "raw.jpg", 0, 0, std::nullopt, fs::path("/usr/bin/ffmpeg")));
  EXPECT_EQ(test::decode_picture(t / "raw.jpg")->width, 8);

  // A JPEG that can't be decoded in process still gets ffmpeg's chance; a run that exits 0
  // but leaves nothing is no success.
  test::write_file(t / "broken.jpg", "not a picture");
  const fs::path quiet = t / "quiet-ffmpeg";
  // The unnamed stream closes at the end of the statement. The script is then fully written and no
  // longer open for writing, which Linux requires before it will execute a file.
  std::ofstream(quiet) << "#!/bin/sh\nexit 0\n";
  fs::permissions(quiet, fs::perms::owner_all);
  EXPECT_FALSE(picture_to_jpeg(t / "broken.jpg", t / "broken.out.jpg", 0, 0, 90, quiet));
  const fs::path failing = t / "failing-ffmpeg";
  // The loop leaves the last argument, the output path, in `last`. This script does write a file
  // there but exits with 3, so an existing output isn't enough for success either.
  std::ofstream(failing) << "#!/bin/sh\nfor a; do last=$a; done\necho x > \"$last\"\nexit 3\n";
  fs::permissions(failing, fs::perms::owner_all);
  EXPECT_FALSE(picture_to_jpeg(t / "broken.jpg", t / "broken.out.jpg", 0, 0, 90, failing));
}

TEST(PictureConvert, IoErrorTextNamesTheSystemError) {
  EXPECT_EQ(io_error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
            "No such file or directory (os error 2)");
  EXPECT_EQ(io_error_text(std::error_code(28, std::system_category())), "No space left on device (os error 28)");
}

}  // namespace
}  // namespace mk
