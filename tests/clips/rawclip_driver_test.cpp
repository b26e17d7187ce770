// The raw clip helper driver: finding the helper, reading its answer, folding "info" in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "clips/rawclip_driver.h"
#include "support/temp_dir.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using test::TempDir;

// A resource folder holding the fake helper as rawclip/mavikord-rawclip.
struct FakeHelper {
  // Has to come before helper, whose path is built from it.
  TempDir res;
  fs::path helper = res / "rawclip" / "mavikord-rawclip";
  FakeHelper() {
    fs::create_directories(helper.parent_path());
    // On POSIX copy_file carries the permission bits over, so the copy can be executed like the
    // original.
    fs::copy_file(fs::path(FAKES_DIR) / "rawclip", helper);
  }
  // Runs "info" with the mode set just for the length of the call, so one FakeHelper can serve
  // several modes in turn. The helper learns its mode from the environment, not from its
  // arguments.
  Result<json> run(const char* mode, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    ::setenv("FAKE_RAWCLIP_MODE", mode, 1);
    auto r = run_rawclip_helper(helper, {"info", "/clips/A001.R3D"}, limit);
    ::unsetenv("FAKE_RAWCLIP_MODE");
    return r;
  }
};

TEST(RawClipHelper, IsFoundOnlyAsAFileInTheResourceFolder) {
  FakeHelper f;
  EXPECT_EQ(locate_rawclip_helper(f.res.path()), f.helper);
  // An explicit nullopt finds nothing, while the call without an argument below takes its folder
  // from MAVIKORD_RESOURCE_DIR.
  EXPECT_EQ(locate_rawclip_helper(std::nullopt), std::nullopt);
  ::setenv("MAVIKORD_RESOURCE_DIR", f.res.str().c_str(), 1);
  EXPECT_EQ(locate_rawclip_helper(), f.helper);
  ::unsetenv("MAVIKORD_RESOURCE_DIR");

  TempDir other;
  EXPECT_EQ(locate_rawclip_helper(other.path()), std::nullopt);
  // Now something does exist at the right path, but it is a directory and mustn't be taken for the
  // helper.
  fs::create_directories(other / "rawclip" / "mavikord-rawclip");
  EXPECT_EQ(locate_rawclip_helper(other.path()), std::nullopt);
}

TEST(RawClipHelper, TakesTheFirstBraceLineAndIgnoresTheExitStatus) {
  FakeHelper f;
  ::setenv("FAKE_RAWCLIP_MARK", "inherited", 1);
  auto info = f.run("info");
  ::unsetenv("FAKE_RAWCLIP_MARK");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["width"], 4096);
  EXPECT_EQ((*info)["env"], "inherited");  // the environment reaches the helper unchanged

  // An answer already given counts even when the helper then ends with a failing status.
  auto late = f.run("exit3");
  ASSERT_TRUE(late) << late.error();
  EXPECT_EQ((*late)["frames"], json::array());
}

TEST(RawClipHelper, FailsWithTheHelpersOwnWordsOrASentence) {
  FakeHelper f;
  // Each mode is paired with the exact error expected. A message can be empty, as for ok-false, so
  // failure has to be read from the Result and not from its text. An error given as a number comes
  // out as the text "42". The driver's own sentence ends in a blank, which stays when nothing
  // follows it, as for broken-first.
  const std::pair<const char*, std::string> cases[] = {
      {"broken-first", "The raw decoder gave no answer. "},  // a later valid line is never tried
      {"ok-false", ""},
      {"ok-string", "said true as text"},
      {"error-number", "42"},
      {"error", "R3D SDK couldn't decode a frame"},
      {"silent", "The raw decoder gave no answer. decoder library missing"},
  };
  for (const auto& [mode, text] : cases) {
    auto r = f.run(mode);
    ASSERT_FALSE(r) << mode;
    EXPECT_EQ(r.error(), text) << mode;
  }
}

TEST(RawClipHelper, AHungHelperIsStoppedAndFails) {
  FakeHelper f;
  // The steady clock isn't moved by changes to the system time, so the elapsed time below can be
  // relied on.
  auto start = std::chrono::steady_clock::now();
  auto r = f.run("hang", std::chrono::seconds(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The raw decoder didn't finish within 1 second and was stopped.");
  // Far more than the limit of 1 second, to allow for a busy machine, yet below the 20 seconds
  // that run() grants by default, so a limit that was ignored in favour of that one would show.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

// The system's reason alone follows the decoder's words, wherever the helper lies (a folder
// name may hold ": " too).
TEST(RawClipHelper, AMissingHelperCannotStart) {
  TempDir t;
  // Cutting a system message at its first ": " would leave "old/nothing-here" in the second error,
  // and the exact comparison would fail.
  for (const fs::path& helper : {t / "nothing-here", t / "tools: old" / "nothing-here"}) {
    auto r = run_rawclip_helper(helper, {"info", "x"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Couldn't start the raw decoder: No such file or directory (os error 2)");
  }
}

TEST(RawClipHelper, FramesAndSoundWriteRealFiles) {
  FakeHelper f;
  TempDir out;
  ::setenv("FAKE_RAWCLIP_MODE", "frames", 1);
  // The helper puts the frame's number in place of {n}, counting from 1, so this pattern gives
  // A_f1.jpg and A_f2.jpg. FakeHelper::run() can't be used here because its arguments are fixed to
  // "info".
  auto frames = run_rawclip_helper(f.helper, {"frames", "/c/A.R3D", "640", "2", (out / "A_f{n}.jpg").string()});
  ::setenv("FAKE_RAWCLIP_MODE", "audio", 1);
  auto audio = run_rawclip_helper(f.helper, {"audio", "/c/A.R3D", (out / "a.wav").string(), "60"});
  ::unsetenv("FAKE_RAWCLIP_MODE");
  ASSERT_TRUE(frames) << frames.error();
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_EQ((*frames)["frames"], json::array({(out / "A_f1.jpg").string(), (out / "A_f2.jpg").string()}));
  EXPECT_TRUE(fs::exists(out / "A_f2.jpg"));
  // A plain WAV header takes 44 bytes, so passing 1000 means that sound data was written too.
  EXPECT_GT(fs::file_size(out / "a.wav"), 1000u);
}

// ---- merge ----

TEST(RawClipMerge, FrameRates) {
  struct Case {
    json info;
    std::uint32_t num, den;
  };
  // A rate close to a standard one snaps to it: 29.97 gives 30000/1001 and 25.004 gives 25/1. Any
  // other is written in thousandths, so 12.5 gives 12500/1000. A usable fpsNum and fpsDen pair
  // wins over fps; with a denominator of 0 the merge falls back to fps, and a negative numerator
  // is refused.
  const Case cases[] = {
      {{{"fps", 23.976}}, 24000, 1001},
      {{{"fps", 29.97}}, 30000, 1001},
      {{{"fps", 25.004}}, 25, 1},
      {{{"fps", 12.5}}, 12500, 1000},
      {{{"fps", 50}}, 50, 1},
      {{{"fps", 0.5}}, 7, 3},  // out of range: unchanged
      {{{"fps", 2000}}, 7, 3},
      {{{"fps", "25"}}, 7, 3},
      {{{"fpsNum", 24000}, {"fpsDen", 0}, {"fps", 25}}, 25, 1},
      {{{"fpsNum", 60000}, {"fpsDen", 1001}, {"fps", 25}}, 60000, 1001},
      {{{"fpsNum", -24}, {"fpsDen", 1}}, 7, 3},
  };
  for (const auto& c : cases) {
    ClipFacts f;
    // 7/3 is a rate that no case could produce, so finding it afterwards proves that the merge
    // left the rate alone.
    f.fps_num = 7;
    f.fps_den = 3;
    merge_rawclip_info(f, c.info);
    EXPECT_EQ(std::pair(f.fps_num, f.fps_den), std::pair(c.num, c.den)) << c.info.dump();
  }
}

TEST(RawClipMerge, SizeFramesDurationTimecodeCameraReelSound) {
  ClipFacts f;
  f.make = "RED";
  f.width = 1;
  f.height = 2;
  f.duration_sec = 99;
  // The record starts with a make, a size and a duration. The make stays "RED" against "Nikon",
  // but the duration is replaced, because frames and rate together give a better one: 240 × 1001 /
  // 24000 = 10.01 seconds.
  merge_rawclip_info(f, {{"width", 6144}, {"height", 0}, {"frames", 240}, {"fpsNum", 24000}, {"fpsDen", 1001},
                         {"timecode", "01:00:00;00"}, {"make", "Nikon"}, {"model", "V-RAPTOR"}, {"serial", 12},
                         {"reel", "A001"}, {"hasAudio", true}});
  EXPECT_EQ(std::pair(f.width, f.height), std::pair(1u, 2u));  // a zero height keeps both
  EXPECT_EQ(f.frames, 240u);
  EXPECT_DOUBLE_EQ(f.duration_sec, 10.01);
  EXPECT_EQ(f.timecode, "01:00:00;00");
  EXPECT_EQ(f.make, "RED");
  EXPECT_EQ(f.model, "V-RAPTOR");
  // A serial sent as a number is kept as its text.
  EXPECT_EQ(f.serial, "12");
  EXPECT_EQ(f.reel, "A001");
  EXPECT_TRUE(f.has_audio);

  // In a second merge a complete size replaces the old one, while timecode, reel and model keep
  // their first values. Zero frames and hasAudio false count as nothing known, so neither wipes
  // out what the first answer gave.
  merge_rawclip_info(f, {{"width", 4096}, {"height", 2160}, {"timecode", "1:00:00:00"}, {"reel", "B002"},
                         {"model", "other"}, {"hasAudio", false}, {"frames", 0}});
  EXPECT_EQ(std::pair(f.width, f.height), std::pair(4096u, 2160u));
  EXPECT_EQ(f.frames, 240u);
  EXPECT_EQ(f.timecode, "01:00:00;00");
  EXPECT_EQ(f.reel, "A001");
  EXPECT_EQ(f.model, "V-RAPTOR");
  EXPECT_TRUE(f.has_audio);
}

TEST(RawClipMerge, RecordingRate) {
  struct Case {
    json meta;
    std::optional<double> record;
  };
  // The recording rate is kept only if it really differs from the playback rate of 23.976. So 48
  // is kept, but 24 is near enough to count as the same. 120000/1001 is rounded to 119.88, and a
  // denominator of 0 makes the merge turn to record_framerate instead.
  const Case cases[] = {
      {{{"record_framerate", "48"}}, 48.0},
      {{{"record_framerate", "24"}}, std::nullopt},
      {{{"record_framerate_numerator", "120000"}, {"record_framerate_denominator", "1001"}}, 119.88},
      {{{"record_framerate_numerator", "120"}, {"record_framerate_denominator", "0"}, {"record_framerate", "60"}}, 60.0},
      {{{"record_framerate", "fast"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    ClipFacts f;
    merge_rawclip_info(f, {{"fpsNum", 24000}, {"fpsDen", 1001}, {"metadata", c.meta}});
    EXPECT_EQ(f.record_fps, c.record) << c.meta.dump();
  }
  // Without a playback rate there is nothing to compare 48 with, so no recording rate is set.
  ClipFacts no_rate;
  merge_rawclip_info(no_rate, {{"metadata", {{"record_framerate", "48"}}}});
  EXPECT_EQ(no_rate.record_fps, std::nullopt);
}

TEST(RawClipMerge, CaptureTimeAndZone) {
  struct Case {
    json info;
    std::optional<std::string> captured, zone;
  };
  // The last group of the clip number reads as month, day, hour and minute: 01151345 is 15
  // January, 13:45. The year comes from date_recorded, whose month and day must agree with the
  // group.
  const json clip = {{"date_recorded", "20240115"}, {"clip_number", "A001_C007_01151345"}};
  // The zone is local time minus GMT, rounded: 13:45:10 less 08:15:40 is 5:29:30, which becomes
  // +05:30. +14:00 is still accepted and +14:15 isn't. Without localDate and localTime the clip
  // number gives the time, and the timecode adds its seconds only if hour and minute agree:
  // 13:45:22:10 gives 22 seconds, 13:46:22:10 gives 00. A group of seven digits is passed over in
  // favour of a later one with eight.
  const Case cases[] = {
      {{{"localDate", "2024-01-15"}, {"localTime", "13:45:10"}}, "2024:01:15 13:45:10", "-01:00"},
      {{{"localDate", "2024-01-15"}, {"localTime", "13:45:10"}, {"gmtDate", "2024-01-15"}, {"gmtTime", "08:15:40"}},
       "2024:01:15 13:45:10", "+05:30"},
      {{{"localDate", "2024-01-15"}, {"localTime", "14:00:00"}, {"gmtDate", "2024-01-15"}, {"gmtTime", "00:00:00"}},
       "2024:01:15 14:00:00", "+14:00"},
      {{{"localDate", "2024-01-15"}, {"localTime", "14:15:00"}, {"gmtDate", "2024-01-15"}, {"gmtTime", "00:00:00"}},
       "2024:01:15 14:15:00", "-01:00"},
      {{{"localDate", "2024-01-14"}, {"localTime", "20:00:00"}, {"gmtDate", "2024-01-15"}, {"gmtTime", "04:00:00"}},
       "2024:01:14 20:00:00", "-08:00"},
      {{{"localDate", "1989-12-31"}, {"localTime", "10:00:00"}}, std::nullopt, "-01:00"},
      {{{"localDate", "2024-13-01"}, {"localTime", "10:00:00"}}, std::nullopt, "-01:00"},
      {{{"localDate", "2024-01-15"}, {"localTime", "24:00:00"}}, std::nullopt, "-01:00"},
      {{{"metadata", clip}, {"timecode", "13:45:22:10"}}, "2024:01:15 13:45:22", "-01:00"},
      {{{"metadata", clip}, {"timecode", "13:46:22:10"}}, "2024:01:15 13:45:00", "-01:00"},
      {{{"metadata", clip}}, "2024:01:15 13:45:00", "-01:00"},
      {{{"metadata", {{"date_recorded", "20240116"}, {"clip_number", "A001_C007_01151345"}}}}, std::nullopt, "-01:00"},
      {{{"metadata", {{"date_recorded", "2024011"}, {"clip_number", "01151345"}}}}, std::nullopt, "-01:00"},
      {{{"metadata", {{"date_recorded", "20240115"}, {"clip_number", "0115134_01151345"}}}}, "2024:01:15 13:45:00",
       "-01:00"},
      {{{"metadata", {{"date_recorded", "20240115"}, {"clip_number", "A001_0115134X"}}}}, std::nullopt, "-01:00"},
  };
  for (const auto& c : cases) {
    ClipFacts f;
    f.captured = std::nullopt;
    // No case works out to -01:00, so seeing it afterwards means the zone wasn't touched.
    f.tz_offset = "-01:00";
    merge_rawclip_info(f, c.info);
    EXPECT_EQ(f.captured, c.captured) << c.info.dump();
    EXPECT_EQ(f.tz_offset, c.zone) << c.info.dump();
  }
}

TEST(RawClipMerge, WrongKindsLeaveTheFactsAlone) {
  ClipFacts before;
  before.width = 10;
  before.height = 20;
  before.fps_num = 25;
  before.fps_den = 1;
  before.frames = 5;
  before.captured = "2020:01:01 00:00:00";
  ClipFacts f = before;
  // nlohmann::json throws when a value is read as an incompatible type, so the merge must check
  // the kind of each field first. Text, a fraction where a whole number belongs, a negative count
  // and null all have to pass without an exception and without a change.
  merge_rawclip_info(f, {{"width", "4096"}, {"height", 2160.0}, {"frames", -3}, {"fps", nullptr}, {"metadata", 3},
                         {"hasAudio", "yes"}, {"localDate", 20240115}});
  EXPECT_EQ(std::pair(f.width, f.height), std::pair(10u, 20u));
  EXPECT_EQ(f.frames, 5u);
  EXPECT_EQ(f.fps_num, 25u);
  EXPECT_FALSE(f.has_audio);
  EXPECT_EQ(f.captured, before.captured);
  // The same holds for an answer that isn't an object at all.
  merge_rawclip_info(f, json::array());
  EXPECT_EQ(f.frames, 5u);
}

}  // namespace
}  // namespace mk
