// The clip scan on a card made by real ffmpeg and exiftool, scanned through the command as
// the page calls it, with counting wrappers around ffprobe and exiftool; the sound-file
// reader against exiftool's reading of the same files; the card camera reader on a recorder's
// broadcast WAV.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "clips/clip_scan.h"
#include "clips/wav_metadata.h"
#include "common/path_checks.h"
#include "common/text.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_host.h"
#include "tools/exiftool.h"

namespace mk {
namespace {
namespace fs = std::filesystem;

// A missing file counts as zero because a wrapper creates its count file only when it first runs.
// Each run adds one line.
int count_lines(const fs::path& p) {
  if (!fs::exists(p)) return 0;
  std::string s = test::read_file(p);
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// The card is made once and shared by all tests of the suite, so a test must not change it. The
// wrappers and their counts are renewed for each test. Extra files go beside the card folder, not
// into it, or they would turn up in the scan of the card.
class ClipScanCard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    card_ = (dir_->path() / "card").string();
    // The single quotes keep each path in one piece when the shell splits the command, even if it
    // holds spaces.
    std::string cmd = "python3 '" + std::string(MAKE_CLIP_CARD) + "' '" + card_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "the card fixture could not be made";
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    wrappers_ = dir_->path() / "wrappers";
    fs::create_directories(wrappers_);
    for (const char* tool : {"ffprobe", "exiftool"}) {
      fs::path w = wrappers_ / tool;
      // Writes its arguments as one line to the count file and then becomes the real tool, so
      // output and exit code reach the caller unchanged. The full /usr/bin path is essential:
      // looked up by name, the wrapper would find itself through PATH and start over without end.
      test::write_file(w, std::string("#!/bin/sh\necho \"$*\" >> '") + (wrappers_ / (std::string(tool) + ".count")).string() +
                              "'\nexec /usr/bin/" + tool + " \"$@\"\n");
      fs::permissions(w, fs::perms::owner_all);
      // Another test of the suite may have left counts in the shared folder, and each test has to
      // start from zero.
      fs::remove(wrappers_ / (std::string(tool) + ".count"));
    }
    // getenv gives null when the variable is unset, which must not reach a std::string. The value
    // is copied before setenv, as that call may make the pointer invalid. The wrapper folder then
    // goes in front, so its programs are found before the real ones.
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", (wrappers_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  static std::string at(const std::string& rel) { return card_ + "/" + rel; }

  static test::TempDir* dir_;
  static std::string card_;
  fs::path wrappers_;
  std::string old_path_;
};
test::TempDir* ClipScanCard::dir_ = nullptr;
std::string ClipScanCard::card_;

TEST_F(ClipScanCard, RecordsEventsAndChildRuns) {
  test::TestHost host;
  // Apart from the card itself, these are folders the walk passes over. Named as targets they must
  // still add no records, which the exact listing below confirms.
  nlohmann::json targets = {card_, at("skipped/Proxy"), at("skipped/Sub"), at("skipped/.x"), at("skipped/Mavikord exports"),
                            at("skipped/kw")};
  std::string text = host.call_text("scan_videos", {{"targets", targets}}, std::chrono::minutes(5));
  auto answer = nlohmann::json::parse(text);
  ASSERT_TRUE(answer.contains("ok")) << text;
  std::map<std::string, nlohmann::json> by_rel;
  std::vector<std::string> order;
  for (const auto& r : answer["ok"]) {
    // The extra 1 removes the slash after the card's path.
    std::string rel = r["path"].get<std::string>().substr(card_.size() + 1);
    // Pins the number of fields the page receives, so adding a field to a record or removing one
    // has to change this number as well.
    EXPECT_EQ(r.size(), 31u);
    EXPECT_FALSE(by_rel.contains(rel)) << rel << " listed twice: the link loops were followed";
    by_rel[rel] = r;
    order.push_back(rel);
  }
  // The frame folder dng/A002_C003 stands as a single clip under its own path, and its frames
  // aren't listed one by one.
  EXPECT_EQ(order, (std::vector<std::string>{"av/CLIP.MOV", "av/bad.braw", "dng/A002_C003", "drone/DJI_0001.MP4",
                                             "drone/DJI_0002.MP4", "red/A001_C001_001.R3D", "sony/C0001.MP4", "sound/bwf.wav",
                                             "sound/rf64.wav", "tags/cover.mp4", "tags/tc.mov"}));

  const auto& red = by_rel["red/A001_C001_001.R3D"];
  EXPECT_EQ(red["rawFormat"], "RED R3D");
  EXPECT_EQ(red["proxy"], at("red/A001_C001_Proxy.mov"));
  EXPECT_EQ(red["timecode"], "11:22:33:00");
  EXPECT_EQ(red["fpsNum"], 24);
  EXPECT_EQ(red["frames"], 48);
  EXPECT_EQ(red["width"], 0);  // picture size never comes from a proxy
  EXPECT_EQ(by_rel["av/bad.braw"]["rawFormat"], "Blackmagic RAW");
  EXPECT_EQ(by_rel["tags/cover.mp4"]["width"], 64);
  EXPECT_EQ(by_rel["tags/tc.mov"]["timecode"], "01:02:03:04");

  const auto& sony = by_rel["sony/C0001.MP4"];
  EXPECT_EQ(sony["make"], "Sony");
  EXPECT_EQ(sony["model"], "ILME-FX3");
  EXPECT_EQ(sony["serial"], "5012345");
  // The time and its offset are separate fields; the time text itself carries no zone.
  EXPECT_EQ(sony["captured"], "2023:10:02 09:15:30");
  EXPECT_EQ(sony["tzOffset"], "+09:00");
  EXPECT_EQ(sony["timecode"], "12:13:14:15");

  const auto& dng = by_rel["dng/A002_C003"];
  EXPECT_EQ(dng["rawFormat"], "CinemaDNG");
  EXPECT_EQ(dng["frames"], 3);
  EXPECT_EQ(dng["timecode"], "01:02:03:04");
  EXPECT_EQ(dng["fpsNum"], 25);
  EXPECT_EQ(dng["fpsDen"], 1);
  // A frame folder's position goes to roughGps while lat stays null, so whoever reads lat doesn't
  // take it for an ordinary clip position.
  EXPECT_EQ(dng["roughGps"], nlohmann::json::parse("[47.5,8.25]"));
  EXPECT_TRUE(dng["lat"].is_null());

  EXPECT_EQ(by_rel["drone/DJI_0001.MP4"]["srtTrack"].size(), 4u);  // 0, 10, 20, 30 s
  EXPECT_EQ(by_rel["drone/DJI_0001.MP4"]["lat"], 46.0);
  // 120 / 12 = 10 steps, and with the point at the start that makes 11.
  EXPECT_EQ(by_rel["drone/DJI_0002.MP4"]["srtTrack"].size(), 11u);  // every 12 s over 120 s

  const auto& bwf = by_rel["sound/bwf.wav"];
  EXPECT_EQ(bwf["make"], "ZOOM");
  EXPECT_EQ(bwf["model"], "F8n");
  EXPECT_EQ(bwf["timecode"], "00:30:00:00");
  EXPECT_EQ(bwf["captured"], "2024:01:02 03:04:05");
  EXPECT_EQ(bwf["audioOnly"], true);
  const auto& rf64 = by_rel["sound/rf64.wav"];
  EXPECT_EQ(rf64["scene"], "12A");
  EXPECT_EQ(rf64["take"], "3");
  EXPECT_EQ(rf64["reel"], "T01");
  EXPECT_EQ(rf64["soundNote"], "good & clean");
  EXPECT_EQ(rf64["circled"], true);
  EXPECT_EQ(rf64["tracks"], nlohmann::json::parse(R"(["Boom","Lav 1"])"));
  EXPECT_EQ(rf64["fpsNum"], 30000);
  EXPECT_EQ(rf64["frames"], 30);

  std::vector<std::string> skipped;
  for (const auto& e : host.events().named("scan-skipped")) skipped.push_back(e.payload.get<std::string>());
  ASSERT_EQ(skipped.size(), 2u);
  // By name av/broken.mp4 would come before av/zero.mp4. The empty file is reported first because
  // empty files are taken out before any probe runs.
  EXPECT_EQ(skipped[0], at("av/zero.mp4") + " is empty (0 bytes), so it was left out.");
  EXPECT_EQ(skipped[1].find("ffprobe couldn't read " + at("av/broken.mp4") + ": "), 0u) << skipped[1];
  // One line, the cause only: no reader's memory address, no line break, the path once.
  EXPECT_EQ(skipped[1].find_first_of("\r\n"), std::string::npos) << skipped[1];
  EXPECT_EQ(skipped[1].find(" @ 0x"), std::string::npos) << skipped[1];
  // The words before the path take 22 characters, so the path's first mention starts at 22.
  // Searching from 30 misses that one and can only find a second.
  EXPECT_EQ(skipped[1].find(at("av/broken.mp4"), 30), std::string::npos) << skipped[1];

  // One ffprobe per listed file (frame folders take none) and per proxy; one exiftool for the
  // pass and one for all the clips offered to the position reader.
  int gps_picked = 0;
  for (const auto& rel : order) {
    const auto& r = by_rel[rel];
    // Repeats the scan's choice of clips for the position reader, worked out from the answer. Of
    // the 11 records three are raw, two have subtitle positions, one is from Sony and two are
    // sound only, which leaves 3. ProRes RAW is the raw format that would still be offered.
    if (r["lat"].is_null() && !r["audioOnly"].get<bool>() && ascii_lower(r["make"].get<std::string>()) != "sony" &&
        (r["rawFormat"].is_null() || r["rawFormat"] == "ProRes RAW"))
      ++gps_picked;
  }
  EXPECT_EQ(gps_picked, 3);  // CLIP.MOV, cover.mp4, tc.mov: the drones have subtitle positions
  // Ten records are files, the eleventh being the frame folder. One more run goes to broken.mp4,
  // which fails, and one to the RED clip's proxy. The empty file never reaches ffprobe.
  EXPECT_EQ(count_lines(wrappers_ / "ffprobe.count"), 10 + 1 + 1);
  EXPECT_EQ(count_lines(wrappers_ / "exiftool.count"), 1 + 1);
  auto progress = host.events().named("scan-progress");
  ASSERT_FALSE(progress.empty());
  // The total is 12 for 11 records, because broken.mp4 still counts as a clip to work through
  // while the empty file is already gone.
  EXPECT_EQ(progress.front().payload, nlohmann::json::parse(R"({"stage":"clips","done":0,"total":12})"));
  // Comparing parsed JSON ignores the order of the keys, so the text is compared as well to pin
  // stage, done, total.
  EXPECT_EQ(progress.front().text, R"({"stage":"clips","done":0,"total":12})");
  EXPECT_EQ(progress.back().payload, (nlohmann::json{{"stage", "clip GPS"}, {"done", gps_picked}, {"total", gps_picked}}));
}

// However many clips the position reader is offered, one exiftool run reads them all (runs of a
// hundred made a thousand-clip card wait for ten exiftool starts), and each clip keeps its answer.
TEST_F(ClipScanCard, PositionsOfManyClipsComeFromOneExiftoolRun) {
  const fs::path many = dir_->path() / "many";
  fs::create_directories(many);
  // One more than a hundred, so reading in groups of a hundred would need a second run and show up
  // in the count.
  constexpr int kClips = 101;
  // Padding to four digits makes the names sort in number order, all ahead of Z_GPS.MP4.
  for (int i = 0; i < kClips; ++i) fs::copy_file(at("tags/cover.mp4"), many / fmt::format("C{:04}.MP4", i));
  // ffprobe isn't what is counted here: one that takes every file for a short video answers at once.
  const fs::path ffprobe = dir_->path() / "quick-ffprobe";
  // Gives the same answer whatever it is asked and never opens the clip.
  test::write_file(ffprobe, "#!/bin/sh\necho '{\"streams\":[{\"codec_type\":\"video\",\"codec_name\":\"h264\","
                            "\"width\":64,\"height\":48,\"r_frame_rate\":\"25/1\"}],\"format\":{\"duration\":\"1\"}}'\n");
  fs::permissions(ffprobe, fs::perms::owner_all);
  // Last in the listing: a clip whose camera-metadata track holds its start position.
  ASSERT_EQ(run_process({"python3", MAVIKORD_SOURCE_DIR "/tests/geo/make_camm_mp4.py", (many / "Z_GPS.MP4").string(),
                         "0,0", "48.1375,11.575"})
                .value_or(ProcessResult{})
                .exit_code,
            0);
  test::RecordingEventSink events;
  // Only ffprobe is replaced. The other members keep their defaults, so exiftool is still found
  // through PATH and its wrapper counts the runs.
  auto records = scan_videos_body(events, {many.string()}, {.ffprobe = ffprobe});
  ASSERT_TRUE(records) << records.error();
  ASSERT_EQ(records->size(), kClips + 1u);
  EXPECT_EQ(count_lines(wrappers_ / "exiftool.count"), 1 + 1);
  std::vector<nlohmann::json> gps;
  for (const auto& e : events.named("scan-progress"))
    if (e.payload["stage"] == "clip GPS") gps.push_back(e.payload);
  // A single run has no steps in between to report, so the stage goes straight from 0 to 102: the
  // 101 copies and the clip with the track.
  EXPECT_EQ(gps, (std::vector<nlohmann::json>{{{"stage", "clip GPS"}, {"done", 0}, {"total", kClips + 1}},
                                              {{"stage", "clip GPS"}, {"done", kClips + 1}, {"total", kClips + 1}}}));
  // The clip with a track, read in the same run as the others, gets its own position; they none.
  for (const ClipRecord& r : *records) {
    if (r.fileName != "Z_GPS.MP4") {
      EXPECT_FALSE(r.lat.has_value()) << r.fileName;
      continue;
    }
    ASSERT_TRUE(r.lat && r.lon) << "the clip lost its position";
    EXPECT_NEAR(*r.lat, 48.1375, 1e-9);
    EXPECT_NEAR(*r.lon, 11.575, 1e-9);
  }
}

TEST_F(ClipScanCard, WavReaderAgreesWithExiftool) {
  for (const char* rel : {"av/clip.wav", "sound/bwf.wav", "sound/rf64.wav"}) {
    auto meta = read_wav_metadata(at(rel));
    ASSERT_TRUE(meta) << rel;
    // -j answers with a JSON array holding one object per file, hence the [0] below, and -n gives
    // plain values instead of ones worded for reading.
    auto run = run_exiftool({"-j", "-n", "-RIFF:all", "-XML:all", at(rel)});
    ASSERT_TRUE(run) << run.error();
    auto tags = nlohmann::json::parse(run->out)[0];
    // A tag that exiftool didn't find becomes empty text. The reader's missing values are turned
    // into empty text too, so a field absent on both sides counts as agreement.
    auto tag = [&tags](const char* key) { return tags.contains(key) ? json_text(tags[key]) : std::string(); };
    EXPECT_EQ(meta->sampleRate, tags["SampleRate"].get<std::uint32_t>()) << rel;
    EXPECT_EQ(meta->originator, tag("Originator")) << rel;
    // Compared as text, so that a missing reference stays apart from a reference of 0.
    EXPECT_EQ(meta->timeReference ? std::to_string(*meta->timeReference) : "", tag("TimeReference")) << rel;
    EXPECT_EQ(meta->captured.value_or(""), tag("DateTimeOriginal")) << rel;
    EXPECT_EQ(meta->scene.value_or(""), tag("BwfxmlScene")) << rel;
    EXPECT_EQ(meta->take.value_or(""), tag("BwfxmlTake")) << rel;
    EXPECT_EQ(meta->tape.value_or(""), tag("BwfxmlTape")) << rel;
    EXPECT_EQ(meta->note.value_or(""), tag("BwfxmlNote")) << rel;
    EXPECT_EQ(meta->circled, tags.value("BwfxmlCircled", false)) << rel;
    // Without the flag the text is empty and not "DF", so the reader has to report a file that
    // says nothing as non-drop.
    EXPECT_EQ(meta->dropFrame, tag("BwfxmlSpeedTimecodeFlag") == "DF") << rel;
    if (meta->timecodeRate) {
      // The reader keeps the rate as a fraction and exiftool gives a decimal, so the two are
      // compared with a small tolerance: 30000/1001, for example, has no exact decimal form.
      EXPECT_NEAR(double(meta->timecodeRate->first) / meta->timecodeRate->second, tags["BwfxmlSpeedTimecodeRate"].get<double>(),
                  1e-9);
    }
    if (!meta->trackNames.empty()) {
      EXPECT_EQ(meta->trackNames.front(), tag("BwfxmlTrackListTrackName")) << rel;
    }
  }
}

TEST_F(ClipScanCard, CardCameraNamesTheRecorderFromItsBroadcastWav) {
  test::TempDir card;
  // The copy is alone on a card of its own, so the make and model can only come from this file's
  // contents.
  fs::copy_file(at("av/clip.wav"), card / "T001.WAV");
  test::TestHost host;
  std::string text = host.call_text("offload_card_camera", {{"path", card.str()}});
  auto answer = nlohmann::json::parse(text);
  ASSERT_TRUE(answer.contains("ok")) << text;
  // One recorder must give exactly one entry.
  ASSERT_EQ(answer["ok"].size(), 1u) << text;
  EXPECT_EQ(answer["ok"][0]["kind"], "sound");
  EXPECT_EQ(answer["ok"][0]["make"], "Sound Devices");
  EXPECT_EQ(answer["ok"][0]["model"], "833");
}

}  // namespace
}  // namespace mk
