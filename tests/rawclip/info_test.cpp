// `info`: the answer's keys in order and where each value comes from.
#include <gtest/gtest.h>

#include "helper_support.h"
#include "support/temp_dir.h"

namespace mk::rawclip_test {
namespace {

// Writes clip descriptions as JSON, runs the built helper's info command on them and compares the
// text it prints. The first test pins one whole answer and then reads the decoder's log to prove
// the order of the calls behind it. The second takes small descriptions one at a time and looks
// for a piece of text that must or must not be in the answer. The last sends awkward bytes through
// a metadata key and value and has Python's JSON parser read them back. A Helper owns the folder
// that the clips, the log and the scratch files share.
TEST(RawclipInfo, AnswersEveryKeyInOrderFromTheDecoderAndItsMetadata) {
  Helper h;
  // Three inputs test the rules for odd values. The numerator "23.976" comes out as fpsNum 23,
  // clip_number is given twice and the later "8" wins, and "Clip" sorts before "camera_model"
  // because keys are ordered by byte value.
  std::string clip = h.clip("A001.nev", R"({"kind":3,"width":8256,"height":4644,"frames":240,"fps":23.976,
    "timecode":"10:00:00:01","sound":{"channels":2,"samples":48000},
    "metadata":[["sensor_name","Z8 NIKON sensor"],["camera_model","Z 8"],["camera_pin","N123"],
      ["reel_id","A001"],["lens_name","24-70"],["local_date","2026-12-01"],["local_time","10:00:00"],
      ["gmt_date","2026-12-01"],["gmt_time","09:00:00"],["framerate_numerator","23.976"],
      ["framerate_denominator","1001"],["clip_number","7"],["clip_number","8"],["Clip","up"]]})");
  auto r = h.run({"info", clip});
  EXPECT_EQ(r.exit_code, 0);
  // Comparing the whole string pins the key order, the spacing and the final newline, so adding or
  // moving a key means changing this text too.
  EXPECT_EQ(r.out,
            "{\"ok\":true,\"decoder\":\"R3D SDK stand-in 1.0\",\"format\":\"N-RAW\",\"width\":8256,"
            "\"height\":4644,\"frames\":240,\"fps\":23.976,\"fpsNum\":23,\"fpsDen\":1001,"
            "\"timecode\":\"10:00:00:01\",\"make\":\"Nikon\",\"model\":\"Z 8\",\"serial\":\"N123\","
            "\"reel\":\"A001\",\"lens\":\"24-70\",\"localDate\":\"2026-12-01\",\"localTime\":\"10:00:00\","
            "\"gmtDate\":\"2026-12-01\",\"gmtTime\":\"09:00:00\",\"hasAudio\":true,\"metadata\":{"
            "\"Clip\":\"up\",\"camera_model\":\"Z 8\",\"camera_pin\":\"N123\",\"clip_number\":\"8\","
            "\"framerate_denominator\":\"1001\",\"framerate_numerator\":\"23.976\",\"gmt_date\":\"2026-12-01\","
            "\"gmt_time\":\"09:00:00\",\"lens_name\":\"24-70\",\"local_date\":\"2026-12-01\","
            "\"local_time\":\"10:00:00\",\"reel_id\":\"A001\",\"sensor_name\":\"Z8 NIKON sensor\"}}\n");
  // The kind is asked of the path before the clip is opened, with timecode argument 0.
  auto log = h.take_log();
  // Stops the test here if the log is short, since the next lines index entries 1 and 2.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[1].rfind("kind", 0), 0u);
  EXPECT_EQ(log[2].rfind("open", 0), 0u);
  // Comparing with a one-element list also proves that the timecode is asked for just once.
  EXPECT_EQ(lines_of(log, "timecode"), std::vector<std::string>{"timecode which=0"});
}

TEST(RawclipInfo, OptionalKeysAndDerivedValuesFollowTheirSources) {
  Helper h;
  struct Case {
    // An empty has or lacks means that the row makes no such check.
    std::string clip, has, lacks;
  } cases[] = {
      {R"({"kind":4})", R"("format":"R3D NE")", ""},
      {R"({"kind":7})", R"("format":"R3D")", ""},
      {R"({"metadata":[["sensor_name","nikonz"]]})", R"("make":"Nikon")", ""},
      {R"({"metadata":[["sensor_name",""]]})", R"("make":"RED")", ""},
      {R"({"metadata":[["sensor_name","Helium 8K"]]})", R"("make":"RED")", ""},
      {R"({"metadata":[["framerate_numerator","24000"]]})", "", "fpsNum"},
      {R"({"metadata":[["framerate_numerator","24000"],["framerate_denominator",""]]})", "", "fpsDen"},
      {R"({"metadata":[["framerate_numerator","24000"],["framerate_denominator","1001"]]})",
       R"("fpsNum":24000,"fpsDen":1001,)", ""},
      {R"({})", R"("fps":0,"make":"RED","model":"","serial":"")", "timecode"},
      {R"({"timecode":""})", R"("timecode":"",)", ""},
      {R"({"fps":25})", R"("fps":25,)", ""},
      {R"({"fps":29.97})", R"("fps":29.97,)", ""},
      {R"({"sound":{"channels":0,"samples":10}})", R"("hasAudio":false,"metadata":{}})", ""},
      {R"({"sound":{"channels":1,"samples":0}})", R"("hasAudio":true)", ""},
  };
  for (const auto& c : cases) {
    // The rows reuse one file name, so each description must be run before the next one is
    // written.
    auto r = h.run({"info", h.clip("c.R3D", c.clip)});
    EXPECT_EQ(r.exit_code, 0) << c.clip;
    if (!c.has.empty()) {
      EXPECT_NE(r.out.find(c.has), std::string::npos) << c.clip << "\n" << r.out;
    }
    // The guard is needed: searching for an empty string finds it at position 0, which would fail
    // this check.
    if (!c.lacks.empty()) {
      EXPECT_EQ(r.out.find(c.lacks), std::string::npos) << c.clip << "\n" << r.out;
    }
  }
}

TEST(RawclipInfo, EveryByteOfAMetadataTextReadsBackThroughJson) {
  Helper h;
  std::string all;
  // Starts at 1, so the zero byte is not part of the text.
  for (int b = 1; b < 0x80; ++b) all += static_cast<char>(b);
  all += "Ærø 日本 é";
  // The clip description itself is JSON, so the texts go in escaped.
  std::string escaped;
  // The unsigned type matters: as a signed char, the byte 0xC3 would be negative, count as below
  // 0x20 and be escaped as a control character.
  for (unsigned char c : all) {
    char buf[8];
    if (c < 0x20 || c == '"' || c == '\\') {
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      escaped += buf;
    } else {
      escaped += static_cast<char>(c);
    }
  }
  // The same text serves as key (after a "k") and as value, so the escaping of both is tested.
  std::string clip = h.clip("c.r3d", "{\"metadata\":[[\"k" + escaped + "\",\"" + escaped + "\"]]}");
  auto r = h.run({"info", clip});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\u0008\\t\\n\\u000b\\u000c\\r"
                       "\\u000e"),
            std::string::npos);
  EXPECT_NE(r.out.find(" !\\\"#"), std::string::npos);
  EXPECT_NE(r.out.find("[\\\\]^_`"), std::string::npos);
  // Byte 0x7F and the UTF-8 sequences are expected unescaped.
  EXPECT_NE(r.out.find("}~\x7f\xc3\x86r\xc3\xb8 \xe6\x97\xa5"), std::string::npos);
  test::write_file(h.dir() / "answer.json", r.out);
  test::write_file(h.dir() / "expected.txt", all);
  // Both files are opened as bytes, because text mode would turn the lone carriage return into a
  // line feed. Using get makes a missing key print False instead of raising an error.
  std::string verdict = python(
      "import json, sys\n"
      "a = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'))\n"
      "e = open(sys.argv[2], 'rb').read().decode('utf-8')\n"
      "print(a['metadata'].get('k' + e) == e)\n",
      {(h.dir() / "answer.json").string(), (h.dir() / "expected.txt").string()});
  EXPECT_EQ(verdict, "True\n");
}

}  // namespace
}  // namespace mk::rawclip_test
