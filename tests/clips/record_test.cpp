// The clip record's wire form and the merges that fill it: ffprobe's answer, exiftool's
// answer, a proxy's facts and the subtitle track.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "clips/clip_exiftool.h"
#include "clips/clip_probe.h"
#include "clips/clip_record.h"
#include "clips/clip_scan.h"
#include "clips/sidecar_read.h"
#include "clips/srt_track.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

// Checks how a clip record is written as JSON and how one source after another adds to it. The
// tools' answers are written into the tests as JSON, so neither ffprobe nor exiftool runs, and
// real files are needed only for sidecars. As the exiftool and proxy merges are there to fill
// gaps, the values a test sets on a record beforehand decide what it can show. Small helpers
// supply the serialised record, a canned exiftool run and subtitle text of a chosen length. The
// record is dumped through ordered_json because plain json would sort the keys and hide their real
// order.
std::string wire(const ClipRecord& r) { return nlohmann::ordered_json(r).dump(); }

TEST(ClipRecordWire, UnknownRecordSendsEveryKeyInOrder) {
  ClipRecord r;
  r.path = "/c/a.mov";
  // Set here but absent from the expected text: the codec is kept in the record and not sent.
  r.codec = "h264";
  // Comparing the whole text fixes the order of the keys as well as the form of unknown values:
  // null for optional ones, "" for plain text, 0 for numbers and [] for lists.
  EXPECT_EQ(wire(r),
            R"({"path":"/c/a.mov","fileName":"","make":"","model":"","serial":"","captured":null,"tzOffset":null,"lat":null,)"
            R"("lon":null,"durationSec":0.0,"fpsNum":0,"fpsDen":0,"frames":0,"width":0,"height":0,"timecode":null,)"
            R"("hasAudio":false,"audioChannels":0,"audioRate":0,"srtTrack":[],"rawFormat":null,"proxy":null,"reel":null,)"
            R"("audioOnly":false,"scene":null,"take":null,"soundNote":null,"circled":false,"tracks":[],"recordFps":null,)"
            R"("roughGps":null})");
}

TEST(ClipRecordWire, NumbersThatAreNotFiniteAreNull) {
  // JSON can't express NaN or infinity, so these have to go out as null. Within a pair or a track
  // point only the bad number is replaced, and its neighbours keep their values.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  ClipRecord r;
  r.durationSec = inf;
  r.lat = nan;
  r.lon = 0.1;
  r.recordFps = -inf;
  r.roughGps = std::array<double, 2>{nan, 8.25};
  r.srtTrack = {SrtPoint{"2023:05:01 12:34:56", nan, 7.25}};
  auto j = nlohmann::json::parse(wire(r));
  EXPECT_TRUE(j["durationSec"].is_null());
  EXPECT_TRUE(j["lat"].is_null());
  // Both searches hit the same place only if 0.1 is followed directly by the comma. With a longer
  // form the first would find nothing and the two positions would differ.
  EXPECT_EQ(wire(r).find("\"lon\":0.1,"), wire(r).find("\"lon\""));  // shortest form, not 0.10000000000000001
  EXPECT_TRUE(j["recordFps"].is_null());
  EXPECT_EQ(j["roughGps"], nlohmann::json::parse("[null,8.25]"));
  EXPECT_EQ(j["srtTrack"], nlohmann::json::parse(R"([["2023:05:01 12:34:56",null,7.25]])"));
  EXPECT_EQ(j.size(), 31u);
}

TEST(ClipProbeAnswer, VideoStreamChoiceRatesAndTimecodes) {
  // The first video stream is a cover picture and is passed over for the h264 one. That stream's
  // r_frame_rate of 0/0 is unusable, so avg_frame_rate counts. The channels of both sound streams
  // are added, 2 + 1 = 3, while the sample rate is the first stream's.
  auto answer = nlohmann::json::parse(R"({
    "streams":[
      {"codec_type":"video","codec_name":"mjpeg","disposition":{"attached_pic":1},"width":600,"height":600},
      {"codec_type":"audio","channels":2,"sample_rate":"48000"},
      {"codec_type":"video","codec_name":"h264","width":1920,"height":1080,"r_frame_rate":"0/0",
       "avg_frame_rate":"24000/1001","disposition":{"attached_pic":0}},
      {"codec_type":"audio","channels":1,"sample_rate":"44100"},
      {"codec_type":"data","tags":{"timecode":"01:02:03:04"}}],
    "format":{"duration":"10.0","tags":{"timecode":"09:00:00:00","creation_time":"2024-05-01T14:30:05.000000Z",
              "company_name":"Acme"}}})");
  auto r = clip_record_from_ffprobe("/nowhere/clip.mp4", answer);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->codec, "h264");
  EXPECT_EQ(r->width, 1920u);
  EXPECT_EQ(r->fpsNum, 24000u);
  EXPECT_EQ(r->fpsDen, 1001u);
  EXPECT_EQ(r->frames, 240u);  // round(24000 × 10 / 1001) without nb_frames
  EXPECT_EQ(r->timecode, "01:02:03:04");  // a stream's timecode wins over the container's
  EXPECT_EQ(r->audioChannels, 3u);
  EXPECT_EQ(r->audioRate, 48000u);
  EXPECT_TRUE(r->hasAudio);
  EXPECT_FALSE(r->audioOnly);
  EXPECT_EQ(r->captured, "2024:05:01 14:30:05");
  EXPECT_EQ(r->make, "Acme");
  EXPECT_EQ(r->fileName, "clip.mp4");

  // nb_frames arrives as text and is used even though no rate is known. A duration of "N/A" counts
  // as 0 and isn't an error.
  auto no_rate = clip_record_from_ffprobe("/n/a.mov", nlohmann::json::parse(R"({"streams":[{"codec_type":"video","nb_frames":"7"}],
                                                                                "format":{"duration":"N/A"}})"));
  ASSERT_TRUE(no_rate);
  EXPECT_EQ(no_rate->fpsNum, 0u);
  EXPECT_EQ(no_rate->frames, 7u);
  EXPECT_EQ(no_rate->durationSec, 0.0);
}

TEST(ClipProbeAnswer, SoundFilesAndFilesWithoutPicture) {
  // The same answer serves for two file names: the WAV is accepted as a sound clip, whatever the
  // case of its extension, and the MP3 is refused.
  auto audio = nlohmann::json::parse(R"({"streams":[{"codec_type":"audio","channels":2,"sample_rate":"48000"}],
                                          "format":{"duration":"3.02"}})");
  auto wav = clip_record_from_ffprobe("/nowhere/TAKE.WAV", audio);
  ASSERT_TRUE(wav);
  EXPECT_TRUE(wav->audioOnly);
  // Sound has no frame rate of its own, so 25/1 is filled in and the frames are counted by it.
  EXPECT_EQ(wav->fpsNum, 25u);
  EXPECT_EQ(wav->fpsDen, 1u);
  EXPECT_EQ(wav->frames, 76u);  // round(3.02 × 25) = round(75.5)
  EXPECT_EQ(clip_record_from_ffprobe("/n/song.mp3", audio).error(), "/n/song.mp3 has no video stream");
  // The extension alone isn't enough: a WAV without a sound stream is refused like any other file,
  // and "streams" of the wrong kind is treated as an empty list.
  EXPECT_EQ(clip_record_from_ffprobe("/n/empty.wav", nlohmann::json::parse(R"({"streams":[]})")).error(),
            "/n/empty.wav has no video stream");
  EXPECT_EQ(clip_record_from_ffprobe("/n/x.mov", nlohmann::json::parse(R"({"streams":{}})")).error(), "/n/x.mov has no video stream");
}

TEST(ClipProbeAnswer, SonySidecarBesideTheClip) {
  test::TempDir dir;
  // The sidecar is found by the clip's name without its extension plus "M01.XML". Its frame count
  // of 300 wins over ffprobe's 250. The timecode value is read in pairs from the back, hours last,
  // so 00000010 becomes 10:00:00:00.
  test::write_file(dir / "C0001M01.XML",
                   R"(<NonRealTimeMeta><Duration value="300"/><LtcChangeTable><LtcChange frameCount="0" value="00000010"/>)"
                   R"(</LtcChangeTable><CreationDate value="2023-10-02T09:15:30+09:00"/>)"
                   R"(<Device manufacturer="Sony" modelName="ILME-FX3"/></NonRealTimeMeta>)");
  auto r = clip_record_from_ffprobe((dir / "C0001.MP4").string(), nlohmann::json::parse(R"({"streams":[{"codec_type":"video",
      "r_frame_rate":"25/1","nb_frames":"250"}],"format":{"duration":"10"}})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->captured, "2023:10:02 09:15:30");
  EXPECT_EQ(r->tzOffset, "+09:00");
  EXPECT_EQ(r->make, "Sony");
  EXPECT_EQ(r->model, "ILME-FX3");
  EXPECT_EQ(r->serial, "");
  EXPECT_EQ(r->frames, 300u);
  EXPECT_EQ(r->timecode, "10:00:00:00");
}

TEST(ClipProbeAnswer, SidecarThatIsAFifoIsPassedOver) {
  test::TempDir dir;
  // Opening a FIFO for reading normally blocks until something writes to it, so a reader that
  // didn't check the kind of file would hang here instead of failing.
  ASSERT_EQ(::mkfifo((dir / "C0002M01.XML").c_str(), 0600), 0);
  auto r = clip_record_from_ffprobe((dir / "C0002.MP4").string(),
                                    nlohmann::json::parse(R"({"streams":[{"codec_type":"video"}],"format":{}})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->make, "");
}

TEST(ClipSidecarRead, OnlyRegularFilesUpToTheCap) {
  test::TempDir dir;
  test::write_file(dir / "small.srt", "12345");
  ASSERT_EQ(::mkfifo((dir / "pipe.srt").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.srt");
  // The cap is inclusive: five bytes pass with a cap of 5. With 4 the file is refused as a whole,
  // not cut short.
  EXPECT_EQ(read_sidecar_file((dir / "small.srt").string(), 5), "12345");
  EXPECT_EQ(read_sidecar_file((dir / "small.srt").string(), 4), std::nullopt);
  EXPECT_EQ(read_sidecar_file((dir / "pipe.srt").string(), 100), std::nullopt);
  EXPECT_EQ(read_sidecar_file((dir / "folder.srt").string(), 100), std::nullopt);
  EXPECT_EQ(read_sidecar_file((dir / "missing.srt").string(), 100), std::nullopt);
}

nlohmann::json exif(const std::string& text) { return nlohmann::json::parse(text); }

TEST(ClipExiftoolMerge, CameraTimePositionAndRawTags) {
  ClipRecord r;
  r.path = "/c/A001.R3D";
  r.captured = "2020:01:01 00:00:00";
  // The timecode is picked out of the surrounding text, a null ReelNumber gives way to ReelName,
  // and the numeric serial becomes text.
  apply_exiftool_clip_tags(r, exif(R"({"DateTimeOriginal":"2024:01:01 10:00:00","StartTimecode":"x 01:00:00:00","ReelNumber":null,
      "ReelName":"A001","ImageWidth":4096,"ImageHeight":2160,"FrameRate":29.97,"SerialNumber":123})"));
  EXPECT_EQ(r.captured, "2020:01:01 00:00:00");  // never replaces what the record has
  EXPECT_EQ(r.timecode, "01:00:00:00");
  EXPECT_EQ(r.reel, "A001");
  EXPECT_EQ(r.width, 4096u);
  EXPECT_EQ(r.fpsNum, 30000u);
  EXPECT_EQ(r.fpsDen, 1001u);
  EXPECT_EQ(r.serial, "123");

  struct Rate {
    double r;
    std::uint32_t num, den;
  };
  // The limits and the snapping to standard rates show here: 0.4 and 2400 are out of range and
  // leave 0/0. 23.996 lies 0.004 from 24 but 0.02 from 23.976, so it becomes 24/1.
  for (auto c : std::vector<Rate>{{25, 25, 1}, {12.5, 12500, 1000}, {0.4, 0, 0}, {2400, 0, 0}, {59.94, 60000, 1001}, {23.996, 24, 1}}) {
    ClipRecord x;
    apply_exiftool_clip_tags(x, nlohmann::json{{"FrameRate", c.r}});
    EXPECT_EQ(std::pair(x.fpsNum, x.fpsDen), std::pair(c.num, c.den)) << c.r;
  }
  // Width and height are judged separately here, so the height stays although the width was text.
  // merge_rawclip_info differs in this, keeping or replacing the two together.
  ClipRecord sized;
  apply_exiftool_clip_tags(sized, exif(R"({"ImageWidth":"4096","ImageHeight":2160})"));
  EXPECT_EQ(sized.width, 0u);
  EXPECT_EQ(sized.height, 2160u);
}

// Builds a runner that answers each run with the same text. It holds its own copy of the answer,
// but seen is a bare pointer: the vector must outlive the runner, and each run overwrites the
// arguments of the one before.
ExiftoolRunner canned(const std::string& answer, std::vector<std::string>* seen = nullptr) {
  return [answer, seen](const std::vector<std::string>& args) -> Result<ExifRun> {
    if (seen) *seen = args;
    for (const auto& a : args)  // as the real runner does, refusing the whole run
      if (a.find('\n') != std::string::npos) return fail("An argument contained a line break.");
    ExifRun run;
    run.out = answer;
    return run;
  };
}

TEST(ClipExiftoolMerge, PassMatchesBySourceFile) {
  std::vector<ClipRecord> records(4);
  records[0].path = "/c/a.mov";
  records[1].path = "/c/b.mov";
  records[1].tzOffset = "-05:00";
  records[2].path = "/c/line\nfeed.mov";
  records[3].path = "/c/d.mp4";
  std::vector<std::string> args;
  // An Encoder naming a DJI aircraft supplies the model without the maker's name, and the make too
  // if there is none. The first clip therefore keeps "Apple" and the second gets "DJI". The offset
  // at the end of CreationDate is split off into the zone.
  exiftool_clip_pass(records, canned(R"([
      {"SourceFile":"/c/a.mov","Make":"Apple","Encoder":"DJI Mini 3 Pro","Keys:CreationDate":"ignored",
       "CreationDate":"2023:05:01 12:34:56+02:00","GPSLatitude":47.1},
      {"SourceFile":"/c/b.mov","Encoder":"DJI Mini 3 Pro","CreationDate":"2023-05-01T12:34:56Z",
       "GPSCoordinates":"47.5 8.25 410"},
      {"SourceFile":"/c/d.mp4","Make":"X"},{"SourceFile":"/c/d.mp4","Model":"later wins"}])",
                                     &args));
  ASSERT_EQ(args.size(), 23u + 3u);  // the target with a line feed is left out of the run
  EXPECT_EQ(args[10], "-Keys:CreationDate");
  EXPECT_EQ(records[0].make, "Apple");
  EXPECT_EQ(records[0].model, "Mini 3 Pro");
  EXPECT_EQ(records[0].captured, "2023:05:01 12:34:56");
  EXPECT_EQ(records[0].tzOffset, "+02:00");
  EXPECT_EQ(records[0].lat, 47.1);
  EXPECT_EQ(records[0].lon, std::nullopt);  // a latitude alone stays alone
  EXPECT_EQ(records[1].make, "DJI");
  EXPECT_EQ(records[1].captured, std::nullopt);  // a record with a zone keeps its time
  EXPECT_EQ(records[1].lat, 47.5);
  EXPECT_EQ(records[1].lon, 8.25);
  // Of two entries for one path the later replaces the earlier as a whole, so the "X" given as
  // Make is gone and not combined with the model.
  EXPECT_EQ(records[3].make, "");
  EXPECT_EQ(records[3].model, "later wins");
  // The first clip has a latitude and no longitude, yet isn't listed. Only the clips with neither
  // are.
  EXPECT_EQ(clips_needing_gps(records), (std::vector<std::size_t>{2, 3}));

  // A clip remuxed or cut on a computer names the program in its Encoder tag: no camera.
  std::vector<ClipRecord> written(2);
  written[0].path = "/c/remuxed.mp4";
  written[1].path = "/c/cut.mp4";
  exiftool_clip_pass(written, canned(R"([{"SourceFile":"/c/remuxed.mp4","Encoder":"Lavf59.27.100"},
      {"SourceFile":"/c/cut.mp4","Make":"Canon","Encoder":"HandBrake 1.6.1 2023012300"}])"));
  EXPECT_EQ(written[0].make + "|" + written[0].model, "|");
  EXPECT_EQ(written[1].make + "|" + written[1].model, "Canon|");

  std::vector<ClipRecord> untouched(1);
  untouched[0].path = "/c/a.mov";
  untouched[0].lat = 1;
  // An answer that is valid JSON but not a list leaves the records as they were.
  exiftool_clip_pass(untouched, canned("{\"not\":\"a list\"}"));
  EXPECT_EQ(untouched[0].lat, 1);
}

TEST(ClipExiftoolMerge, CinemaDngPositionsOnWholeMinutesAreRough) {
  // Builds one CinemaDNG record and passes it through exiftool_clip_pass with the given position.
  // 47.5 is 47°30' and 8.25 is 8°15', both whole minutes, so that pair is kept apart as rough.
  // 47.50012 is 0.0072 of a minute off, which is enough to make the position exact even though the
  // longitude is still on a whole minute.
  auto dng = [](double lat, double lon) {
    std::vector<ClipRecord> rs(1);
    rs[0].path = "/c/dng";
    rs[0].rawFormat = "CinemaDNG";
    nlohmann::json a = nlohmann::json::array({{{"SourceFile", "/c/dng"}, {"GPSLatitude", lat}, {"GPSLongitude", lon},
                                               {"CreateDate", "2024:02:03 04:05:06"}, {"TimeCodes", "01.02.03.04"}}});
    exiftool_clip_pass(rs, canned(a.dump()));
    return rs[0];
  };
  auto rough = dng(47.5, 8.25);
  EXPECT_EQ(rough.lat, std::nullopt);
  ASSERT_TRUE(rough.roughGps);
  EXPECT_EQ(*rough.roughGps, (std::array<double, 2>{47.5, 8.25}));
  EXPECT_EQ(rough.captured, "2024:02:03 04:05:06");
  EXPECT_EQ(rough.timecode, "04:03:02:01");
  auto fine = dng(47.50012, 8.25);
  EXPECT_EQ(fine.lat, 47.50012);
  EXPECT_FALSE(fine.roughGps);
}

TEST(ClipProxyFacts, OnlyWhatTheClipLacks) {
  ClipRecord clip, proxy;
  // A zone without a time: once the proxy's time is taken, this zone would shift a clock it
  // doesn't belong to.
  clip.tzOffset = "+01:00";
  clip.width = 6144;
  clip.fpsNum = 24;
  clip.fpsDen = 1;
  proxy.captured = "2024:01:01 00:00:00";
  proxy.timecode = "01:00:00:00";
  proxy.durationSec = 4;
  proxy.fpsNum = 25;
  proxy.fpsDen = 1;
  proxy.frames = 100;
  proxy.width = 1920;
  proxy.reel = "R";
  proxy.make = "RED";
  proxy.hasAudio = true;
  proxy.audioChannels = 2;
  proxy.audioRate = 48000;
  // The rate stays at the clip's 24/1, while the missing frame count is still taken from the
  // proxy. The reel isn't copied, although the clip has none.
  fill_from_proxy(clip, proxy);
  EXPECT_EQ(clip.captured, "2024:01:01 00:00:00");
  EXPECT_EQ(clip.tzOffset, std::nullopt);  // time and zone travel together
  EXPECT_EQ(clip.timecode, "01:00:00:00");
  EXPECT_EQ(clip.fpsNum, 24u);
  EXPECT_EQ(clip.frames, 100u);
  EXPECT_EQ(clip.width, 6144u);
  EXPECT_EQ(clip.reel, std::nullopt);
  EXPECT_EQ(clip.make, "RED");
  EXPECT_EQ(clip.audioRate, 48000u);
}

// Writes count subtitle blocks, step seconds apart, starting at 12:00:00. The latitude carries the
// block's index, so a test can tell which block a point came from: 46.3 is the block with index 3.
// That works for indexes 0 to 9 only, as 46.10 is the same number as 46.1. The last second has to
// stay below 3600, because the hour is fixed.
std::string srt_blocks(int count, int step, const std::string& eol = "\n") {
  std::string out;
  for (int i = 0; i < count; ++i) {
    int s = i * step;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "2023-05-01 12:%02d:%02d.123", s / 60, s % 60);
    out += std::to_string(i + 1) + eol + "00:00:00,000 --> 00:00:01,000" + eol + "<font>FrameCnt: 1, DiffTime: 1000ms" + eol + stamp + eol +
           "[latitude: 46." + std::to_string(i) + "] [longitude: 7.25]</font>" + eol + eol;
  }
  return out;
}

// A block whose clock is garbled on the card (a torn write, a byte flipped) places nothing:
// taken as some other time it would put the aircraft somewhere it wasn't then.
TEST(SrtTrack, AGarbledClockPlacesNothing) {
  for (const std::string clock : {"12:00:\xd0\xd5", "12:0x:05", "25:00:00", "12:61:00", "1x:00:00"}) {
    // The position is valid in each block, so an empty track can only be due to the clock.
    const std::string text = "1\n2023-05-01 " + clock + ".123\n[latitude: 46.5] [longitude: 7.25]\n\n";
    EXPECT_TRUE(parse_srt_track(text, 10).empty()) << clock;
  }
  // A second of 60 is allowed, as in a leap second.
  EXPECT_EQ(parse_srt_track("1\n2023-05-01 23:59:60\n[latitude: 46.5] [longitude: 7.25]\n", 10).size(), 1u);
}

TEST(SrtTrack, ThinningByTheLastTakenPoint) {
  // The blocks cover seconds 0 to 60, and one point every 10 seconds makes 7, both ends included.
  auto one = parse_srt_track(srt_blocks(61, 1), 10);
  ASSERT_EQ(one.size(), 7u);
  EXPECT_EQ(one[1].time, "2023:05:01 12:00:10");
  EXPECT_EQ(parse_srt_track(srt_blocks(61, 1, "\r\n"), 10).size(), 7u);
  // The gap is measured from the last point taken, not on a fixed grid of tens. After 0 the points
  // at 4 and 8 are too close and 12 is the next, then 24.
  auto four = parse_srt_track(srt_blocks(16, 4), 10);
  ASSERT_EQ(four.size(), 6u);  // 0, 12, 24, 36, 48, 60
  EXPECT_EQ(four[1].time, "2023:05:01 12:00:12");
  EXPECT_EQ(four[1].lat, 46.3);

  // The second block goes back in time and is dropped. The third has its position ahead of its
  // time and is taken, being exactly 10 seconds after the first. The fourth has a month of 13, and
  // the fifth a garbled hour and no line break at its end.
  std::string back = "1\n2023-05-01 12:00:20\nGPS(-122.4,37.7)\n\n2\n2023-05-01 12:00:15\nGPS(-122.4,37.7)\n\n"
                     "3\n[latitude: 1] [longitude: 2]\n2023-05-01 12:00:30\n\n4\n2023-13-01 10:00:00\nGPS(-122.4,37.7)\n\n"
                     "5\n2023-05-01 1x:00:00\nGPS(-122.4,37.7)";
  auto t = parse_srt_track(back, 10);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1].time, "2023:05:01 12:00:30");
  EXPECT_EQ(t[1].lat, 1);
}

}  // namespace
}  // namespace mk
