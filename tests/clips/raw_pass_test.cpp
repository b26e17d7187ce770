// The scan's raw pass through the stand-in raw clip helper and the stand-in art-cmd: each
// fills its own clip's record, and a failing helper costs only its line on standard error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/events.h"
#include "clips/clip_scan.h"
#include "support/temp_dir.h"

namespace mk {
namespace {
namespace fs = std::filesystem;

struct NoEvents : EventSink {
 public:
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
};

// A card with one RED clip that ffprobe can't read and one ARRIRAW frame folder, the two
// stand-ins and their logs.
struct RawCard {
  // Declared first because the paths below are built from it, and so destroyed last.
  test::TempDir t;
  std::string red = (t / "card" / "A001_C001_001.R3D").string();
  std::string arri = (t / "card" / "A002C003").string();
  fs::path helper_log = t / "helper.log", art_log = t / "art.log";
  ClipScanTools tools;

  RawCard(const char* helper_mode) {
    fs::create_directories(arri);
    test::write_file(red, "not a movie at all");
    test::write_file(fs::path(arri) / "A002C003.0000001.ari", "frame");
    // The rate is text here and must come out as 25/1. No width is given, so the folder's record
    // has to stay at 0.
    test::write_file(t / "meta.json", R"({"Camera": {"cameraModel": "ALEXA 35"}, "projectFps": "25", "frameCount": 50})");
    fs::create_directories(t / "tmp");
    ::setenv("TMPDIR", (t / "tmp").c_str(), 1);
    ::setenv("FAKE_RAWCLIP_MODE", helper_mode, 1);
    ::setenv("FAKE_RAWCLIP_LOG", helper_log.c_str(), 1);
    ::setenv("FAKE_ARTCMD_LOG", art_log.c_str(), 1);
    ::setenv("FAKE_ARTCMD_JSON", (t / "meta.json").c_str(), 1);
    tools.ffprobe = "/usr/bin/ffprobe";
    // Fails on each call, so no camera, size or rate in the records can have come from exiftool.
    tools.exiftool = [](const std::vector<std::string>&) -> Result<ExifRun> { return fail("no exiftool here"); };
    tools.gps_position = [](const std::string&) { return std::optional<std::pair<double, double>>(); };
    tools.locate_rawclip_helper = [] { return std::optional<fs::path>(fs::path(FAKES_DIR) / "rawclip"); };
    tools.locate_art_cmd = [] { return std::optional<fs::path>(fs::path(FAKES_DIR) / "art-cmd"); };
  }
  ~RawCard() {
    // Otherwise later tests in this process would inherit the mode and paths into a deleted
    // folder.
    for (const char* v : {"TMPDIR", "FAKE_RAWCLIP_MODE", "FAKE_RAWCLIP_LOG", "FAKE_ARTCMD_LOG", "FAKE_ARTCMD_JSON"})
      ::unsetenv(v);
  }
  std::vector<ClipRecord> scan() {
    NoEvents events;
    auto records = scan_videos_body(events, {(t / "card").string()}, tools);
    EXPECT_TRUE(records.has_value());
    // EXPECT_TRUE doesn't stop the test, so a failed scan yields an empty list and the caller's
    // ASSERT on the size ends it before any record is indexed.
    return records ? *records : std::vector<ClipRecord>{};
  }
};

TEST(ClipRawPass, HelperAndArriToolFillTheirOwnClips) {
  RawCard card("info");
  auto records = card.scan();
  ASSERT_EQ(records.size(), 2u);
  // The order of the records isn't relied on; the path decides which is which.
  const ClipRecord& red = records[0].path == card.red ? records[0] : records[1];
  const ClipRecord& arri = records[0].path == card.red ? records[1] : records[0];
  EXPECT_EQ(red.rawFormat, "RED R3D");
  EXPECT_EQ(std::pair(red.width, red.height), std::pair(4096u, 2160u));
  EXPECT_EQ(red.make, "");
  EXPECT_EQ(arri.rawFormat, "ARRIRAW");
  EXPECT_EQ(arri.make, "ARRI");
  EXPECT_EQ(arri.model, "ALEXA 35");
  EXPECT_EQ(std::pair(arri.fpsNum, arri.fpsDen), std::pair(25u, 1u));
  EXPECT_EQ(arri.width, 0u);
  // The helper ran once, for the RED clip only; art-cmd once, for the frame folder.
  EXPECT_EQ(test::read_file(card.helper_log), "info\n" + card.red + "\n--\n");
  std::string art = test::read_file(card.art_log);
  EXPECT_TRUE(art.starts_with("export\n--input\n" + card.arri + "\n")) << art;
  // Searching from 1 steps over the "export" at the start, so a hit would mean a second run.
  EXPECT_EQ(art.find("export", 1), std::string::npos) << art;
}

TEST(ClipRawPass, AFailingHelperWritesOneLineAndKeepsTheRecord) {
  struct Case {
    const char* mode;
    std::string error;
  };
  for (const Case& c : {Case{"error", "R3D SDK couldn't decode a frame"},
                        Case{"silent", "The raw decoder gave no answer. decoder library missing"}}) {
    RawCard card(c.mode);
    // With no art-cmd found the ARRIRAW folder is left alone, and the exact comparison below shows
    // that this adds no line of its own.
    card.tools.locate_art_cmd = [] { return std::optional<fs::path>(); };
    testing::internal::CaptureStderr();
    auto records = card.scan();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "raw decoder: " + card.red + ": " + c.error + "\n") << c.mode;
    ASSERT_EQ(records.size(), 2u);
    for (const auto& r : records) EXPECT_EQ(r.width, 0u) << c.mode;
    EXPECT_FALSE(fs::exists(card.art_log)) << c.mode;
  }
}

}  // namespace
}  // namespace mk
