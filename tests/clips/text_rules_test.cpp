// The small text rules of the clip probe, raw kinds, timecodes and subtitle positions, each
// checked against a table of the cases that tell a right reading from a near miss.
#include <gtest/gtest.h>

#include <cmath>

#include "clips/clip_exiftool.h"
#include "clips/clip_probe.h"
#include "clips/media_queries.h"
#include "clips/raw_kinds.h"
#include "clips/srt_track.h"
#include "tools/clip_text.h"

namespace mk {
namespace {

using Pair = std::pair<std::string, std::string>;
using Rate = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

TEST(ClipTextRules, FrameRatesAndCameraTexts) {
  struct Case {
    std::string text;
    Rate rate;
  };
  // A rate needs two numbers with a slash between them and neither may be zero in the accepted
  // rows. A leading plus is taken but a leading blank is not, and 4294967296 is 2^32, one more
  // than the 32-bit field can hold.
  for (const auto& c : std::vector<Case>{{"30000/1001", std::pair{30000u, 1001u}},
                                         {"+25/1", std::pair{25u, 1u}},
                                         {"0/0", std::nullopt},
                                         {"25", std::nullopt},
                                         {"25/0", std::nullopt},
                                         {" 25/1", std::nullopt},
                                         {"4294967296/1", std::nullopt}})
    EXPECT_EQ(parse_frame_rate(c.text), c.rate) << c.text;

  // The maker is matched without regard to case but returned as written, so "dJi" stays "dJi". It
  // has to be a whole word: "DJIX Mini" has no known maker and goes entirely into the model.
  EXPECT_EQ(split_make_model("DJI Mini 3 Pro"), (Pair{"DJI", "Mini 3 Pro"}));
  EXPECT_EQ(split_make_model("  dJi Air 3 "), (Pair{"dJi", "Air 3"}));
  EXPECT_EQ(split_make_model("FC3582"), (Pair{"", "FC3582"}));
  EXPECT_EQ(split_make_model("DJIX Mini"), (Pair{"", "DJIX Mini"}));

  // An Encoder tag names a camera only when no program that wrote the file put its own name
  // there; a camera whose name merely begins like one is still a camera.
  for (const auto& [encoder, camera] : std::vector<std::pair<std::string, Pair>>{
           {"Lavf59.27.100", {"", ""}},
           {" lavc60.3.100 libx264", {"", ""}},
           {"HandBrake 1.6.1 2023012300", {"", ""}},
           {"x264 core 164", {"", ""}},
           {"FFmpeg", {"", ""}},
           {"DJI Mini 3 Pro", {"DJI", "Mini 3 Pro"}},
           {"FC3582", {"", "FC3582"}},
           {"Lavender Cam 2", {"", "Lavender Cam 2"}},
           {"VLCX 100", {"", "VLCX 100"}}})
    EXPECT_EQ(camera_of_encoder(encoder), camera) << encoder;

  // A maker may be two words long, so "Sound Devices 833" splits after the second. When no model
  // follows, or the maker is unknown, the whole text becomes the model and the maker stays empty.
  EXPECT_EQ(recorder_make_model("TASCAM DR-70D"), (Pair{"TASCAM", "DR-70D"}));
  EXPECT_EQ(recorder_make_model("Sound Devices 833"), (Pair{"Sound Devices", "833"}));
  EXPECT_EQ(recorder_make_model("Sound"), (Pair{"", "Sound"}));
  EXPECT_EQ(recorder_make_model("Sound Devices"), (Pair{"", "Sound Devices"}));
  EXPECT_EQ(recorder_make_model("Acme Recorder"), (Pair{"", "Acme Recorder"}));
  EXPECT_EQ(recorder_make_model("ZOOM F8n"), (Pair{"ZOOM", "F8n"}));

  // Second 60 is accepted, as a leap second can produce it, and the dashes of the date become
  // colons. Hour 24, month 13, a date without a day and the year 1985 each give no capture time.
  EXPECT_EQ(capture_time_from_digits("2019-07-04", "23:59:60"), "2019:07:04 23:59:60");
  EXPECT_EQ(capture_time_from_digits("1985-07-04", "23:59:59"), std::nullopt);
  EXPECT_EQ(capture_time_from_digits("2019-13-04", "23:59:59"), std::nullopt);
  EXPECT_EQ(capture_time_from_digits("2019-07-04", "24:00:00"), std::nullopt);
  EXPECT_EQ(capture_time_from_digits("2019-07", "23:59:59"), std::nullopt);

  EXPECT_EQ(xml_attribute(R"(<Device manufacturer="Sony" modelName="ILME-FX3"/>)", "Device", "modelName"), "ILME-FX3");
  EXPECT_EQ(xml_attribute(R"(<Device manufacturer="Sony"/>)", "Device", "serialNo"), std::nullopt);
  // The element name must match in full. A plain prefix search for "Device" would stop at DeviceX
  // and return "1".
  EXPECT_EQ(xml_attribute(R"(<DeviceX a="1"/><Device a="2"/>)", "Device", "a"), "2");
  // The digit pairs are stored with frames first and hours last, so they are read backwards: 23 59
  // 45 11 becomes 11:45:59:23. Text that is not eight digits long, or has a character outside the
  // digits, gives nothing.
  EXPECT_EQ(sony_ltc_timecode("00000010"), "10:00:00:00");
  EXPECT_EQ(sony_ltc_timecode("23594511"), "11:45:59:23");
  EXPECT_EQ(sony_ltc_timecode("0000001g"), std::nullopt);
  EXPECT_EQ(sony_ltc_timecode("0000010"), std::nullopt);
}

TEST(ClipTextRules, RawKinds) {
  struct Case {
    std::string ext, codec, maker;
    std::optional<std::string> kind;
  };
  // For BRAW, R3D, NEV and CRM the extension decides alone, even when a codec such as h264 is
  // reported. A mov needs the ProRes RAW codec. An MXF counts as raw only when its codec is empty,
  // "unknown" or "none"; the maker then chooses the name, with ARRI tried before Sony, and "Camera
  // raw" is used when no maker is known. A maker without one of these containers proves nothing,
  // as the mp4 row shows.
  for (const auto& c : std::vector<Case>{{"BRAW", "h264", "", "Blackmagic RAW"},
                                         {"r3d", "", "", "RED R3D"},
                                         {"nev", "", "", "Nikon N-RAW"},
                                         {"CRM", "", "", "Canon Cinema RAW Light"},
                                         {"mov", "ProRes_RAW", "", "ProRes RAW"},
                                         {"MXF", "", "ARRI", "ARRIRAW"},
                                         {"mxf", "unknown", "SONY", "Sony X-OCN"},
                                         {"mxf", "none", "", "Camera raw"},
                                         {"mxf", "", "arri sony", "ARRIRAW"},
                                         {"mxf", "mpeg2video", "ARRI", std::nullopt},
                                         {"mp4", "", "ARRI", std::nullopt}})
    EXPECT_EQ(raw_format_name(c.ext, c.codec, c.maker), c.kind) << c.ext << " " << c.codec << " " << c.maker;

  // Only a dot inside the last path component starts an extension, and not when it is the first or
  // last character there. "/a.b/c" therefore has none, although its folder name contains a dot.
  for (auto [path, ext] : std::vector<Pair>{{"/a/b.MOV", "mov"}, {"/a/.hidden", ""}, {"/a/x.", ""}, {"/a.b/c", ""}, {"/", ""}})
    EXPECT_EQ(lowercase_extension(path), ext) << path;

  // A continuation is a later part of a clip that was split into several files. Part 001 is the
  // clip itself, "C002" has no underscore before its digits, and "_002" has no clip name in front
  // of the number.
  for (auto [path, yes] : std::vector<std::pair<std::string, bool>>{{"/c/A001_C002_0101XY_002.R3D", true},
                                                                     {"/c/A001_C002_0101XY_001.R3D", false},
                                                                     {"/c/C002.R3D", false},
                                                                     {"/c/_002.r3d", false},
                                                                     {"/c/A001_002.mov", false}})
    EXPECT_EQ(is_r3d_continuation(path), yes) << path;

  // Endings are removed repeatedly and the result is lowercased: "Clip_proxy_P" loses "_P", then
  // "_proxy", and ends as "clip". The rows agree with a minimum of three remaining characters:
  // "ab1s03" may shrink to "ab1", while "ab_p", "a_proxy" and "abs03" stay whole because only one
  // or two would be left.
  for (auto [stem, want] : std::vector<Pair>{{"clip_p", "clip"},
                                             {"ab_p", "ab_p"},
                                             {"clip_proxy", "clip"},
                                             {"a_proxy", "a_proxy"},
                                             {"A001C003_proxy", "a001c003"},
                                             {"C0001S03", "c0001"},
                                             {"Clip_proxy_P", "clip"},
                                             {"IMG_001", "img"},
                                             {"A001_Proxy", "a001"},
                                             {"ab1s03", "ab1"},
                                             {"abs03", "abs03"}})
    EXPECT_EQ(proxy_stem(stem), want) << stem;
}

TEST(ClipTextRules, TimecodeTexts) {
  // Each field needs two digits. Before the frames a semicolon is as good as a colon, being the
  // usual mark of drop-frame, but a full stop is not.
  for (auto [text, yes] : std::vector<std::pair<std::string, bool>>{
           {"01:00:00:00", true}, {"01:00:00;29", true}, {"1:00:00:00", false}, {"01:00:00.00", false}, {"01-00:00:00", false}})
    EXPECT_EQ(is_timecode_text(text), yes) << text;
  using Tc = std::optional<std::string>;
  // The groups are hexadecimal bytes with two decimal digits packed in each, frames first and
  // hours last. In the frame byte only the two low bits of the tens digit count: 3f gives 3 × 10 +
  // 15 = 45, while 45 loses its 0x40 bit and gives 05. Groups after the fourth are ignored, hour
  // 24 is refused, and 100 is too large for a byte.
  for (auto [text, want] : std::vector<std::pair<std::string, Tc>>{{"01.02.03.04", "04:03:02:01"},
                                                                   {"01.02.03", std::nullopt},
                                                                   {"01.02.03.24", std::nullopt},
                                                                   {"01.02.03.04.05", "04:03:02:01"},
                                                                   {"1g.02.03.04", std::nullopt},
                                                                   {"01..03.04", std::nullopt},
                                                                   {"100.02.03.04", std::nullopt},
                                                                   {"3f.59.59.23", "23:59:59:45"}, {"45.59.59.23", "23:59:59:05"},
                                                                   {"+5.0.0.0", "00:00:00:05"}})
    EXPECT_EQ(dng_timecode_text(text), want) << text;
  // The timecode may be any word of a text, not just its first.
  EXPECT_EQ(first_timecode_word({"", "garbage 01:02:03:04"}), "01:02:03:04");
  // The texts are tried in order and a dotted word counts as a find. The first text therefore wins
  // with 12 frames and hour 1, although the second already holds a finished timecode.
  EXPECT_EQ(first_timecode_word({"x 12.00.00.01", "01:02:03:04"}), "01:00:00:12");
  EXPECT_EQ(first_timecode_word({"x", "y"}), std::nullopt);
}

TEST(ClipTextRules, PositionsInTexts) {
  using Pos = std::optional<std::pair<double, double>>;
  // Results are latitude first, but GPS(...) is normally longitude first. A value beyond 90 can
  // only be a longitude, so -122.4194 settles the order wherever it stands; 7.1234 and 46.5678
  // would fit both ways and are refused. A labelled pair that is out of range ends the search
  // rather than falling back to a GPS(...) later in the text, and 0, 0 counts as no position. The
  // last row shows that a word which is no number is passed over and the closing bracket may be
  // missing.
  for (auto [text, want] : std::vector<std::pair<std::string, Pos>>{
           {"[latitude: 46.123456] [longitude: 7.123456] [rel_alt: 1.200 abs_alt: 1234.567]", std::pair{46.123456, 7.123456}},
           {"[Latitude : 46.5] [Longitude : 7.25]", std::pair{46.5, 7.25}},
           {"[latitude: 46.5] [longtitude: 7.25]", std::pair{46.5, 7.25}},
           {"[latitude: 0.000000] [longitude: 0.000000]", std::nullopt},
           {"[latitude: 95] [longitude: 7] GPS(-122.4194,37.7749,20)", std::nullopt},
           {"GPS(7.1234,46.5678,0.0M)", std::nullopt},
           {"GPS(-122.4194,37.7749,20)", std::pair{37.7749, -122.4194}},
           {"GPS(37.7749,-122.4194)", std::pair{37.7749, -122.4194}},
           {"gps(-122.4,37.7)", std::nullopt},
           {"nothing\nGPS(x, -122.4, 37.7", std::pair{37.7, -122.4}}})
    EXPECT_EQ(first_gps_position(text), want) << text;

  using Ll = std::optional<std::pair<double, double>>;
  // Latitude comes first here, and a third number, such as a height, is ignored. A latitude above
  // 90 or a lone number gives no position.
  EXPECT_EQ(parse_gps_coordinates("47.5 8.25 410"), (Ll{std::pair{47.5, 8.25}}));
  EXPECT_EQ(parse_gps_coordinates("95 8.25"), std::nullopt);
  EXPECT_EQ(parse_gps_coordinates("47.5"), std::nullopt);
}

TEST(ClipTextRules, FramePicksAndFrameCounts) {
  using V = std::vector<std::uint64_t>;
  // Each pick is the middle of an equal part: 100 frames in 5 parts of 20 give 10, 30, 50, 70 and
  // 90. Starting at the part's edge would pick frame 0 instead.
  EXPECT_EQ(even_frame_indices(100, 5), (V{10, 30, 50, 70, 90}));
  // Asking for more frames than exist returns each frame once, without repeats.
  EXPECT_EQ(even_frame_indices(3, 10), (V{0, 1, 2}));
  // A request for zero picks is treated as one, which lands in the middle: 7 / 2 = 3. An empty
  // clip gives no picks at all, so no index can point past its end.
  EXPECT_EQ(even_frame_indices(7, 0), (V{3}));
  EXPECT_EQ(even_frame_indices(0, 4), V{});
  // A stored count is used when it is a positive number, whether written as text or not. Otherwise
  // rate times duration stands in, rounded down: 25 × 12.5 = 312.5 becomes 312. A zero rate, a
  // negative duration or an unreadable answer gives 0.
  for (auto [answer, want] : std::vector<std::pair<std::string, std::uint64_t>>{
           {R"({"streams":[{"nb_frames":"240"}]})", 240},
           {R"({"streams":[{"nb_frames":240}]})", 240},
           {R"({"streams":[{"nb_frames":"N/A","r_frame_rate":"25/1"}],"format":{"duration":"12.5"}})", 312},
           {R"({"streams":[{"nb_frames":"0","r_frame_rate":"25/1"}],"format":{"duration":"12.5"}})", 312},
           {R"({"streams":[{"r_frame_rate":"0/0"}],"format":{"duration":"12.5"}})", 0},
           {R"({"streams":[{"r_frame_rate":"25/1"}],"format":{"duration":"-3"}})", 0},
           {"not json", 0}})
    EXPECT_EQ(frame_count_from_answer(answer), want) << answer;
}

}  // namespace
}  // namespace mk
