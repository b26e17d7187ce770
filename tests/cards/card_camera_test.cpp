// The camera of a card from tagged sample files (real ffmpeg, ffprobe and exiftool).
#include <gtest/gtest.h>

#include <fstream>

#include "cards/card_camera.h"
#include "metadata/still_files.h"
#include "history/record_index.h"
#include "tools/exiftool.h"
#include "offload/io/posix_io.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {
namespace fs = std::filesystem;

// Answers false both when the program can't be started and when it ends in failure; the limit
// keeps a stuck ffmpeg from holding up the run.
bool make(const std::vector<std::string>& argv) {
  auto r = run_process(argv, {.time_limit = std::chrono::seconds(60)});
  return r && r->succeeded();
}

// Builds a small card with one still and one clip, tags both with exiftool, then compares the
// samples read directly with what the command answers.
TEST(CardCamera, StillAndClipFromExiftool) {
  test::TempDir card;
  fs::create_directories(card / "DCIM/100");
  fs::create_directories(card / "PRIVATE/SUB");
  std::string jpg = (card / "DCIM/100/IMG_0001.JPG").string(), mp4 = (card / "DCIM/100/C0001.MP4").string();
  ASSERT_TRUE(make({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=64x64", "-frames:v", "1", jpg}));
  ASSERT_TRUE(make({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x64:d=1", "-pix_fmt", "yuv420p", mp4}));
  fs::copy_file(mp4, card / "PRIVATE/SUB/A.MP4");  // a sub-clip is never a sample
  // Without -overwrite_original exiftool would leave an IMG_0001.JPG_original beside the picture,
  // one more file on the card.
  auto w = run_exiftool({"-overwrite_original", "-Make=Nikon", "-Model=Z 9", "-SerialNumber=7654321", jpg});
  ASSERT_TRUE(w && w->ok) << (w ? w->err : w.error());
  // Only the run itself is asserted, not v->ok: if exiftool doesn't write this tag to the MP4, the
  // clip checks further down are skipped.
  auto v = run_exiftool({"-overwrite_original", "-Encoder=DJI Mini 4 Pro", mp4});
  ASSERT_TRUE(v) << v.error();

  auto samples = card_camera_identity(posix_io(), card.str());
  // The still must be there, while the clip's sample depends on the Encoder tag having been
  // written, so one sample is enough.
  ASSERT_GE(samples.size(), 1u);
  const CardSample* still = nullptr;
  const CardSample* clip = nullptr;
  // The pointers lead into samples, which must stay unchanged while they are used; with several
  // samples of a kind the last one wins.
  for (const auto& s : samples) (s.kind == "still" ? still : clip) = &s;
  ASSERT_TRUE(still);
  EXPECT_EQ(still->file, "DCIM/100/IMG_0001.JPG");
  EXPECT_EQ(still->make, "Nikon");
  EXPECT_EQ(still->model, "Z 9");
  EXPECT_EQ(still->serial, "7654321");
  if (v->ok && clip) {
    EXPECT_EQ(clip->file, "DCIM/100/C0001.MP4");
    // The clip was given no Make tag: "DJI Mini 4 Pro" in Encoder is divided into the make "DJI"
    // and the model "Mini 4 Pro".
    EXPECT_EQ(clip->make, "DJI");
    EXPECT_EQ(clip->model, "Mini 4 Pro");
  }

  test::TestHost host;
  auto r = host.call("offload_card_camera", {{"path", card.str()}});
  ASSERT_TRUE(r) << r.error();
  // The command runs on the same card and must find as many samples as the direct call.
  EXPECT_EQ(r->size(), samples.size());
}

// A card of Canon stills with a clip ffmpeg made (its Encoder tag "Lavf…"): the clip names no
// camera, so the stills name the card's camera.
TEST(CardCamera, AClipAProgramWroteNamesNoCamera) {
  test::TempDir card;
  fs::create_directories(card / "DCIM/100CANON");
  std::string jpg = (card / "DCIM/100CANON/IMG_0001.JPG").string(), mp4 = (card / "DCIM/100CANON/MVI_0014.MP4").string();
  ASSERT_TRUE(make({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=64x64", "-frames:v", "1", jpg}));
  ASSERT_TRUE(make({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x64:d=1", "-pix_fmt", "yuv420p", mp4}));
  auto w = run_exiftool({"-overwrite_original", "-Make=Canon", "-Model=Canon EOS R6", jpg});
  ASSERT_TRUE(w && w->ok) << (w ? w->err : w.error());
  // Proves that the clip really carries an Encoder text; without one the test would pass without
  // trying the rule. -s3 prints the bare value, so the output can be compared from its first
  // character.
  auto tags = run_exiftool({"-s3", "-Encoder", mp4});
  ASSERT_TRUE(tags && tags->out.starts_with("Lavf")) << (tags ? tags->out : tags.error());

  auto samples = card_camera_identity(posix_io(), card.str());
  // Exactly one sample: the clip is left out altogether, not listed with empty fields.
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].kind, "still");
  // The model stays as the tag has it, with the "Canon" that the make repeats.
  EXPECT_EQ(samples[0].model, "Canon EOS R6");
}

// A Sony clip names its camera only in the sidecar beside it: the sample says so, and the chip
// read "(read from C0001.MP4)" of a serial the clip doesn't hold.
TEST(CardCamera, ASerialFromTheCamerasSidecarNamesTheSidecar) {
  test::TempDir card;
  fs::create_directories(card / "PRIVATE/M4ROOT/CLIP");
  std::string mp4 = (card / "PRIVATE/M4ROOT/CLIP/C0001.MP4").string();
  ASSERT_TRUE(make({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x64:d=1", "-pix_fmt", "yuv420p", mp4}));
  // The stream is a temporary, closed at the end of this statement, so the sidecar is complete on
  // disk before the card is read.
  std::ofstream(card / "PRIVATE/M4ROOT/CLIP/C0001M01.XML")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NonRealTimeMeta><Duration value=\"25\"/>"
         "<Device manufacturer=\"Sony\" modelName=\"ILME-FX6\" serialNo=\"5012345\"/></NonRealTimeMeta>\n";
  auto samples = card_camera_identity(posix_io(), card.str());
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].kind, "clip");
  EXPECT_EQ(samples[0].serial, "5012345");
  // The sample is still of kind clip, but its file is the XML the serial was read from.
  EXPECT_EQ(samples[0].file, "PRIVATE/M4ROOT/CLIP/C0001M01.XML");
}

// These rules work on plain values, so the paths needn't exist and no outside program runs.
TEST(CardCamera, PureRules) {
  EXPECT_TRUE(is_raw_still("/a/B.NEF"));
  // DNG doesn't count as raw here, and neither does a bare ".nef" or "nef", where no name stands
  // before an extension.
  for (const char* p : {"a.dng", "a.jpg", "a.tiff", ".nef", "nef"}) EXPECT_FALSE(is_raw_still(p)) << p;
  // Outer spaces are dropped and the make keeps its letter case; the rest after it, "Air 3", is
  // the model.
  EXPECT_EQ(split_make_model("  dJi Air 3 "), (std::pair<std::string, std::string>{"dJi", "Air 3"}));
  EXPECT_EQ(split_make_model("Lavf60.3.100"), (std::pair<std::string, std::string>{"", "Lavf60.3.100"}));
  // Backslashes become slashes in the key, so both records fall on E:/DCIM/A.JPG and the later
  // one, with n 2, replaces the first.
  auto idx = index_by_source_file({{{"SourceFile", "E:\\DCIM\\A.JPG"}, {"n", 1}}, {{"SourceFile", "E:/DCIM/A.JPG"}, {"n", 2}}});
  ASSERT_EQ(idx.size(), 1u);
  EXPECT_EQ(idx["E:/DCIM/A.JPG"]["n"], 2);
  std::vector<CardSample> s = {{"clip", "", "a", "b", "c"}, {"still", "", "", "m", ""}};
  // The answer holds positions, not samples: the clip at 0 has its last three fields filled, the
  // still at 1 only "m".
  EXPECT_EQ(list_incomplete_samples(s), std::vector<size_t>{1});
}

}  // namespace
}  // namespace mk
