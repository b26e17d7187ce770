// The picker's facts from exiftool's answer objects, and one real run on a tagged DNG.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <future>

#include "support/photo_fixtures.h"
#include "photos/pick_cache.h"
#include "photos/picker_info.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

// Runs the answer text through picker_shot_info and turns the result into JSON, so the tests see
// the row as it is written out, key order included. Text that isn't JSON makes json::parse throw,
// which fails the test.
nlohmann::ordered_json row_of(const std::string& answer_object) {
  // json::parse builds a plain json object, which keeps its keys sorted. The key "met first" in
  // the cases below is therefore the first in sorted order, not in the text: with equal lengths of
  // 1500000, IFD0:PreviewImageLength comes before SubIFD:JpgFromRawLength, and so the start is 20.
  return nlohmann::ordered_json(picker_shot_info(json::parse(answer_object)));
}

// One table: each case is an exiftool answer object and the keys of the row it must give.
TEST(PickerShotInfo, ReadsEveryRule) {
  // Keys that a case leaves out of want are not checked, so each case can stay on one rule. For
  // focus, "6000 4000 3000 2000" with a "600x400" frame gives a centre of 3000/6000 and 2000/4000
  // and a size of 600/6000 and 400/4000, which is [0.5,0.5,0.1,0.1].
  struct Case {
    // Need not be an object: the [1,2] case must still give a full row of empty values.
    const char* in;
    const char* want;  // a JSON object of the keys to check
  } cases[] = {
      // Embedded JPEG: the longest candidate; equal lengths go to the key met first.
      {R"({"SubIFD:JpgFromRawLength":2000000,"SubIFD:JpgFromRawStart":10,"IFD0:PreviewImageLength":1500000,"IFD0:PreviewImageStart":20})",
       R"({"jpegStart":10,"jpegLength":2000000})"},
      {R"({"SubIFD:JpgFromRawLength":1500000,"SubIFD:JpgFromRawStart":10,"IFD0:PreviewImageLength":1500000,"IFD0:PreviewImageStart":20})",
       R"({"jpegStart":20,"jpegLength":1500000})"},
      // A start in another group is no start; the ungrouped one counts; 0, bad text and missing are none.
      {R"({"SubIFD:PreviewImageLength":5000,"IFD0:PreviewImageStart":20})", R"({"jpegStart":null,"jpegLength":null})"},
      {R"({"SubIFD:PreviewImageLength":5000,"PreviewImageStart":"30"})", R"({"jpegStart":30,"jpegLength":5000})"},
      {R"({"SubIFD:PreviewImageLength":5000,"SubIFD:PreviewImageStart":"x","PreviewImageStart":30})",
       R"({"jpegStart":null,"jpegLength":null})"},
      {R"({"SubIFD:OtherImageLength":0,"SubIFD:OtherImageStart":0})", R"({"jpegStart":null,"jpegLength":null})"},
      {R"({"SubIFD:OtherImageLength":"700","SubIFD:OtherImageStart":0})", R"({"jpegStart":0,"jpegLength":700})"},
      // Orientation.
      {R"({"IFD0:Orientation":6})", R"({"orientation":6})"},
      {R"({"IFD0:Orientation":0})", R"({"orientation":1})"},
      {R"({"IFD0:Orientation":9})", R"({"orientation":1})"},
      {R"({"IFD0:Orientation":"Rotate"})", R"({"orientation":1})"},
      {R"({"IFD0:Orientation":3.7})", R"({"orientation":3})"},
      {R"({"XMP-tiff:Orientation":8})", R"({"orientation":8})"},
      {R"({"IFD1:Orientation":5,"XMP-tiff:Orientation":"x"})", R"({"orientation":5})"},
      {R"({"IFD1:Orientation":5,"XMP-tiff:Orientation":7})", R"({"orientation":7})"},
      // Focus.
      {R"({"MakerNotes:FocusLocation":"6000 4000 3000 2000","MakerNotes:FocusFrameSize":"600x400"})",
       R"({"focus":[0.5,0.5,0.1,0.1],"frame":[6000.0,4000.0]})"},
      {R"({"MakerNotes:FocusLocation":"6000 4000 3000 2000"})", R"({"focus":[0.5,0.5,0.0,0.0],"frame":[6000.0,4000.0]})"},
      {R"({"MakerNotes:FocusLocation":"6000 4000 0 0","MakerNotes:FocusFrameSize":"600x400"})", R"({"focus":null,"frame":null})"},
      {R"({"MakerNotes:FocusLocation":"6000 4000 3000"})", R"({"focus":null,"frame":null})"},
      // Autofocus summary.
      {R"({"A:FocusMode":"AF-C","A:AFAreaMode":"Off","A:AFTracking":"n/a"})", R"({"af":"AF-C"})"},
      {R"({"A:FocusMode":"AF-C","A:AFAreaMode":"Wide","A:AFTracking":"Face"})", R"({"af":"AF-C · Wide · Face"})"},
      {R"({"A:FocusMode":"0","A:AFAreaMode":"OFF","A:AFTracking":"N/A"})", R"({"af":null})"},
      // Capture time, with the sub-second form first.
      {R"({"C:SubSecDateTimeOriginal":"2024:05:01 10:20:30.45+02:00"})", R"({"time":1714558830.45})"},
      {R"({"C:SubSecDateTimeOriginal":"0000:00:00 00:00:00","E:DateTimeOriginal":"2024:05:01 10:20:30"})",
       R"({"time":1714558830.0})"},
      {R"({"C:SubSecDateTimeOriginal":"0000:00:00 00:00:00","E:DateTimeOriginal":"junk"})", R"({"time":null})"},
      {R"({"E:DateTimeOriginal":"2023:02:30 24:00:60"})", R"({"time":1677801660.0})"},
      // Sequence, numbers as text, and what isn't a number here.
      {R"({"M:SequenceNumber":0})", R"({"seq":null})"},
      {R"({"M:SequenceNumber":3})", R"({"seq":3.0})"},
      {R"({"E:ExposureTime":" 0.004 ","E:FNumber":"inf","E:ISO":"nan","E:FocalLength":"0x10","E:ExposureCompensation":"1e400"})",
       R"({"shutter":0.004,"aperture":null,"iso":null,"focal":null,"ev":null})"},
      {R"({"E:ExposureCompensation":-0.7,"E:ISO":"-5"})", R"({"ev":-0.7,"iso":-5.0})"},
      // Only the first key of a tag counts, even when it is unusable.
      {R"({"A:FNumber":"x","B:FNumber":2.8})", R"({"aperture":null})"},
      // Lens and model.
      {R"({"E:LensModel":"   ","E:Lens":"50mm"})", R"({"lens":"50mm"})"},
      {R"({"E:LensModel":35})", R"({"lens":"35"})"},
      {R"({"IFD0:Model":" X-T5 "})", R"({"model":"X-T5"})"},
      {R"({"SourceFile":"/c/a.dng"})", R"({"path":"/c/a.dng","orientation":1,"jpegStart":null,"time":null})"},
      {R"([1,2])", R"({"path":"","orientation":1,"focus":null,"model":null})"},
      {R"({"SourceFile":12})", R"({"path":"12"})"},
  };
  // In the time cases the clock reading is counted as if it were UTC: 10:20:30 with "+02:00" gives
  // the same 1714558830 as without it. Parts out of range roll over instead of being refused, so
  // 2023:02:30 24:00:60 becomes 3 March 2023, 00:01:00.
  for (const auto& c : cases) {
    const auto row = row_of(c.in);
    const json want = json::parse(c.want);
    // Values are compared as dumped text because json's == treats 3 and 3.0 as equal; the text
    // keeps orientation a whole number and seq a decimal one. row.at throws on an absent key, so
    // an expected null means that the key is there and holds null.
    for (const auto& [key, value] : want.items())
      EXPECT_EQ(row.at(key).dump(), value.dump()) << c.in << " -> " << key;
  }
  // An empty answer must still give the whole set of keys, in this fixed order. The ordered type
  // matters here, since plain json would hand the keys back sorted.
  const auto keys = row_of("{}");
  std::string order;
  for (const auto& [k, v] : keys.items()) order += k + ",";
  EXPECT_EQ(order, "path,jpegStart,jpegLength,orientation,focus,frame,shutter,aperture,iso,focal,ev,lens,model,af,time,seq,");
}

// Output that isn't one complete JSON array gives no shots at all, with no partial result. Blank
// space around the array is accepted.
TEST(PickerShotInfo, ReadsOnlyAWholeJsonList) {
  EXPECT_TRUE(picker_shots_from_output("not json").empty());
  EXPECT_TRUE(picker_shots_from_output(R"({"SourceFile":"a"})").empty());
  // The array at the front is valid by itself, but the text after it voids the whole answer.
  EXPECT_TRUE(picker_shots_from_output(R"([{"SourceFile":"a"}] trailing)").empty());
  EXPECT_EQ(picker_shots_from_output(" \n[{\"SourceFile\":\"a\"},{\"SourceFile\":\"b\"}]\n").size(), 2u);
  EXPECT_EQ(picker_time_seconds("2024:05:01 10:20:30"), 1714558830.0);
  // A time without seconds gives no value; the seconds are not taken as 0.
  EXPECT_FALSE(picker_time_seconds("2024:05:01 10:20"));
  // A twenty-digit year is too large for a 64-bit integer and must give no value instead of a
  // wrapped number.
  EXPECT_FALSE(picker_time_seconds("99999999999999999999:05:01 10:20:30"));
}

// Builds a DNG with a small and a big preview, tags it, reads its row and then uses the row's
// start and length to cut the picture out. Each stage needs the one before it, hence the ASSERTs
// on the tool runs.
TEST(PickerInfo, ReadsATaggedDngAndCutsItsLargestPreview) {
  test::TempDir t;
  test::TempHome home;
  test::LoggingExiftool exiftool;
  ASSERT_TRUE(test::run_tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=640x480", "-frames:v", "1",
                              (t / "big.jpg").string()}));
  ASSERT_TRUE(test::run_tool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=160x120", "-frames:v", "1",
                              (t / "small.jpg").string()}));
  const fs::path raw = t / "shot.dng";
  // The number after each picture is the byte size its preview takes in the DNG. The larger,
  // 200000, is what the row must report below.
  ASSERT_TRUE(test::run_tool({"python3", MAKE_DNG, raw.string(), "--cfa", "--orientation", "8",
                              "--preview=" + (t / "small.jpg").string() + ":40000",
                              "--preview=" + (t / "big.jpg").string() + ":200000"}));
  // The sub-second tag supplies the .45 in the expected time, the offset leaves that time
  // unchanged, and 1/250 must come back as 0.004.
  ASSERT_TRUE(test::tag_file(raw.string(), {"-DateTimeOriginal=2024:05:01 10:20:30", "-SubSecTimeOriginal=45",
                                            "-OffsetTimeOriginal=+02:00", "-ExposureTime=1/250", "-FNumber=2.8"}));
  // An empty list is answered without starting exiftool.
  EXPECT_TRUE(picker_info({}).value().empty());
  EXPECT_EQ(exiftool.runs(), 0);
  // Both paths go through a single exiftool run, and the missing file just has no row. It doesn't
  // make the call fail or leave an empty row in its place.
  auto rows = picker_info({raw.string(), (t / "missing.dng").string()});
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(exiftool.runs(), 1);
  ASSERT_EQ(rows->size(), 1u);
  const auto& s = (*rows)[0];
  EXPECT_EQ(s.path, raw.string());
  EXPECT_EQ(s.time, 1714558830.45);
  EXPECT_EQ(s.orientation, 8);
  EXPECT_EQ(s.shutter, 0.004);
  EXPECT_EQ(s.aperture, 2.8);
  EXPECT_EQ(s.model, "Test CFA");
  // Both values are optional and are dereferenced below, so the test has to stop here if either is
  // absent.
  ASSERT_TRUE(s.jpeg_start && s.jpeg_length);
  EXPECT_EQ(*s.jpeg_length, 200000u);

  // The cut is the embedded JPEG, byte for byte.
  auto cut = picker_jpeg(raw.string(), *s.jpeg_start, *s.jpeg_length);
  ASSERT_TRUE(cut) << cut.error();
  // exiftool extracts the same preview on its own, which gives the cut something independent to be
  // compared with.
  auto extracted = run_process({"exiftool", "-b", "-SubIFD1:PreviewImage", raw.string()});
  ASSERT_TRUE(extracted && extracted->succeeded());
  EXPECT_EQ(extracted->out.size(), 200000u);
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print 200000 bytes of picture data
  // twice.
  EXPECT_TRUE(test::read_file(*cut) == extracted->out);
  EXPECT_TRUE(cut->starts_with((home.path()).string()));
}

// A FIFO or a device in a raw's place is refused at once, as not a regular file, rather than
// as a picture running past the end of an empty file.
TEST(PickerJpeg, AFifoOrDeviceIsNotARegularFile) {
  test::TempHome home;
  // The FIFO has a raw's extension, so only the kind of file can give it away.
  const fs::path fifo = home.path() / "A001.ARW";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The two fail in different ways if they are read: opening a FIFO waits for a writer, while
  // /dev/zero hands out as many bytes as are asked for and would look like a successful cut.
  for (const std::string& raw : {fifo.string(), std::string("/dev/zero")}) {
    // The call gets its own thread so that a blocked open can't hang the whole test.
    // std::launch::async is needed because a deferred call would not start until it was waited on.
    auto cut = std::async(std::launch::async, [&] { return picker_jpeg(raw, 0, 1000); });
    if (cut.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // Opening the write end releases a reader stuck in open, and closing it gives that reader
      // end of file. O_NONBLOCK makes this open fail at once when nobody is reading, so the test
      // can't get stuck here itself.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // let the stuck read end
      if (fd >= 0) ::close(fd);
      // The thread holds a reference to raw, so it must finish before the loop moves on.
      cut.wait();
      ADD_FAILURE() << raw << " was waited on";
      continue;
    }
    auto r = cut.get();
    ASSERT_FALSE(r) << raw;
    EXPECT_EQ(r.error(), "Couldn't read " + raw + ": it is not a regular file");
  }
}

}  // namespace
}  // namespace mk
