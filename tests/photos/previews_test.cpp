// Previews of fixture DNGs through the real exiftool (logged) and ffmpeg.
#include <gtest/gtest.h>

#include <thread>

#include "support/photo_fixtures.h"
#include "support/picture_fixtures.h"
#include "tools/file_names.h"
#include "photos/previews.h"
#include "platform/file_reads.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using test::TempDir;
using test::names_in;

// A gradient, so that pictures have varying content. The channels wrap at 256: x = 86 gives 258,
// stored as 2.
test::Rgb tone(int x, int y) { return {std::uint8_t(x * 3), std::uint8_t(y * 2), 90}; }

// A JPEG of w x h from libvips, for use as an embedded preview or a sidecar.
fs::path jpeg_of(const TempDir& t, int w, int h) {
  // The size is part of the name, so a second request for the same size in one test reuses the
  // file already written.
  const fs::path p = t / ("src-" + std::to_string(w) + "x" + std::to_string(h) + ".jpg");
  if (!fs::exists(p)) {
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns a path.
    EXPECT_TRUE(test::write_picture(p, w, h, tone));
  }
  return p;
}

// A DNG holding one SubIFD preview per (picture, exact byte size).
void make_raw(const fs::path& raw, const std::vector<std::pair<fs::path, int>>& previews, int orientation = 1) {
  fs::create_directories(raw.parent_path());
  std::vector<std::string> argv = {"python3", MAKE_DNG, raw.string(), "--cfa", "--orientation", std::to_string(orientation)};
  // Each size is in bytes and independent of the pixel size, which lets a test place a picture
  // exactly at, above or below a byte threshold.
  for (const auto& [p, size] : previews) argv.push_back("--preview=" + p.string() + ":" + std::to_string(size));
  // A failed ASSERT here leaves only this helper. The calling test carries on and then fails at
  // its own checks.
  ASSERT_TRUE(test::run_tool(argv));
}

// Returns 0 when exiftool can't be run or prints nothing. Orientations run from 1 to 8, so 0 never
// matches a value expected by the tests.
int orientation_of(const fs::path& p) {
  auto r = run_process({"exiftool", "-s3", "-n", "-IFD0:Orientation", p.string()});
  return r && !r->out.empty() ? std::stoi(r->out) : 0;
}

// Works on path text alone; none of these files is created. The name is the stem, the extension in
// capitals and a key made from the folder, joined by underscores, so raws that share a name in
// different folders get different previews.
TEST(PreviewNames, FollowTheRawsNameAndFolder) {
  const auto a = preview_naming("/card/DCIM/IMG_0001.CR3");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->file_name(), "IMG_0001_CR3_" + folder_key_of_text("/card/DCIM") + ".jpg");
  EXPECT_EQ(preview_naming("/card/a.nef")->file_name(), "a_NEF_" + preview_folder_key("/card/a.nef") + ".jpg");
  // With no extension the middle part is empty, which leaves two underscores in a row. The key may
  // be taken from /card/x because only the folder goes into it.
  EXPECT_EQ(preview_naming("/card/README")->file_name(), "README__" + preview_folder_key("/card/x") + ".jpg");
  // A leading dot belongs to the stem and does not start an extension.
  EXPECT_EQ(preview_naming("/card/.hidden")->stem, ".hidden");
  EXPECT_EQ(preview_naming("/card/stra\xC3\x9F" "e.gpr")->EXT, "GPR");
  // Capitals follow Unicode and not just ASCII: the two bytes C3 9F are one letter, whose capital
  // form is SS, so the extension grows by a letter. The literal is split because the "e" after it
  // would otherwise be read as part of the hex escape.
  EXPECT_EQ(preview_naming("/card/x.stra\xC3\x9F" "e")->EXT, "STRASSE");
  // A path ending in ".." names no file, so there is no preview name for it.
  EXPECT_FALSE(preview_naming("/card/.."));
  EXPECT_EQ(preview_failure_text("/c/clip.GPR", "GPR"),
            "No preview in /c/clip.GPR and this computer couldn't render it. GoPro GPR files can't be read by this "
            "computer. Copy the matching .JPG from the camera into the same folder and it will be used instead.");
  EXPECT_EQ(preview_failure_text("/c/x.CR2", "CR2"), "No preview in /c/x.CR2 and this computer couldn't render it.");
}

// Gives each test its own folder and its own count of exiftool runs. The output folder is not
// created here, so the calls under test have to make it themselves.
class Previews : public ::testing::Test {
 protected:
  TempDir t;
  test::LoggingExiftool exiftool;
  fs::path out() const { return t / "out"; }
  // Used after failures as well as successes, since a call must remove its work folder whichever
  // way it ends.
  void expect_no_work_folder() { EXPECT_FALSE(fs::exists(out() / ".mavikord-tmp")) << "work folder left"; }
};

// The choice goes by bytes, not pixels. The 12000-byte picture is too small to count, and the two
// of 31000 bytes tie, so either of them is accepted.
TEST_F(Previews, TakesTheLargestEmbeddedPictureAboveTheThreshold) {
  const fs::path raw = t / "card" / "IMG_0001.dng";
  make_raw(raw, {{jpeg_of(t, 60, 40), 12000}, {jpeg_of(t, 300, 200), 31000}, {jpeg_of(t, 200, 300), 31000}}, 6);
  auto r = extract_preview(raw.string(), out().string(), 100000);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->method, "embedded");
  EXPECT_EQ(r->raw, raw.string());
  EXPECT_EQ(r->preview, (out() / ("IMG_0001_DNG_" + preview_folder_key(raw) + ".jpg")).string());
  EXPECT_TRUE((r->width == 300 && r->height == 200) || (r->width == 200 && r->height == 300));
  // The preview carries the orientation of the raw, which was built with 6.
  EXPECT_EQ(orientation_of(r->preview), 6);
  EXPECT_EQ(exiftool.runs(), 2);
  expect_no_work_folder();
}

TEST_F(Previews, FallsBackToASidecarThenToRendering) {
  // Largest embedded exactly at the threshold: the sidecar JPEG of 30001 bytes wins, and its
  // own orientation goes to the preview.
  const fs::path raw = t / "card" / "IMG.dng";
  // Exactly 30000 bytes is not enough; a picture has to be larger than that. The sidecar made next
  // is a single byte over.
  make_raw(raw, {{jpeg_of(t, 300, 200), 30000}}, 6);
  const fs::path sidecar = t / "card" / "IMG.JPG";
  // Borrows pad_jpeg from the script that builds the DNGs. With python's -c, sys.argv[0] is "-c"
  // itself, so the script's folder, the source and the target are 1, 2 and 3.
  ASSERT_TRUE(test::run_tool({"python3", "-c",
                              "import sys; sys.path.insert(0, sys.argv[1]); import make_dng; "
                              "open(sys.argv[3],'wb').write(make_dng.pad_jpeg(open(sys.argv[2],'rb').read(), 30001))",
                              fs::path(MAKE_DNG).parent_path().string(), jpeg_of(t, 320, 240).string(), sidecar.string()}));
  ASSERT_TRUE(test::tag_file(sidecar.string(), {"-n", "-Orientation=8"}));
  // Tagging rewrites the sidecar and may change its size, so the test confirms that it is still
  // over the threshold before relying on it.
  ASSERT_GT(fs::file_size(sidecar), 30000u);
  auto r = extract_preview(raw.string(), out().string(), 100000);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->method, "sidecar");
  // The embedded picture is 300 wide and the sidecar 320, so the width shows which one was used.
  EXPECT_EQ(r->width, 320);
  EXPECT_EQ(orientation_of(r->preview), 8);

  // A small sidecar doesn't count: the raw is rendered (ffmpeg reads the DNG).
  fs::remove(sidecar);
  ASSERT_TRUE(test::write_picture(t / "card" / "IMG.jpg", 20, 20, tone));
  r = extract_preview(raw.string(), out().string(), 100000);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->method, "rendered");
  // 16 is neither the embedded 300 nor the sidecar's 20, so this picture came from the raw data
  // itself.
  EXPECT_EQ(r->width, 16);
  EXPECT_EQ(orientation_of(r->preview), 6);
  expect_no_work_folder();
}

// shot.jpg has the same stem and folder as shot.jpeg, so it would be a candidate if JPEGs had
// sidecars. A width of 800, not 400, shows that the photo itself was used.
TEST_F(Previews, AJpegIsNeverItsOwnSidecar) {
  const fs::path photo = t / "card" / "shot.jpeg";
  fs::create_directories(photo.parent_path());
  ASSERT_TRUE(test::write_picture(photo, 800, 600, tone));
  ASSERT_TRUE(test::write_picture(t / "card" / "shot.jpg", 400, 300, tone));
  auto r = extract_preview(photo.string(), out().string(), 100000);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->method, "rendered");
  EXPECT_EQ(r->width, 800);
}

TEST_F(Previews, ShrinksToMaxPx) {
  const fs::path raw = t / "card" / "big.dng";
  const fs::path big = jpeg_of(t, 6000, 4000);
  // Asks for 100 bytes more than the file holds, so that it is padded and not cut.
  make_raw(raw, {{big, int(fs::file_size(big)) + 100}});
  // maxPx limits the longer side and the other side follows: 4000 * 2048 / 6000 = 1365.3, which
  // becomes 1365. A limit at or above 6000 leaves the size alone; nothing is enlarged. Each round
  // writes to the same preview name, so a later call must also replace an earlier preview.
  for (auto [max, w, h] : {std::tuple{2048u, 2048u, 1365u}, {6000u, 6000u, 4000u}, {100000u, 6000u, 4000u}}) {
    auto r = extract_preview(raw.string(), out().string(), max);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->width, w) << max;
    EXPECT_EQ(r->height, h) << max;
  }
}

TEST_F(Previews, FailuresNameThePhotoAndNeverReachIntoFolders) {
  fs::create_directories(t / "card");
  test::write_file(t / "card" / "clip.GPR", std::string(40000, '\x11'));
  test::write_file(t / "card" / "x.CR2", std::string(40000, '\x22'));
  auto gpr = extract_preview((t / "card" / "clip.GPR").string(), out().string(), 2048);
  ASSERT_FALSE(gpr);
  EXPECT_EQ(gpr.error(), preview_failure_text(t / "card" / "clip.GPR", "GPR"));
  auto cr2 = extract_preview((t / "card" / "x.CR2").string(), out().string(), 2048);
  ASSERT_FALSE(cr2);
  EXPECT_EQ(cr2.error(), "No preview in " + (t / "card" / "x.CR2").string() + " and this computer couldn't render it.");
  expect_no_work_folder();
  // Counted here so that the folder and ".." calls below can be shown to add no run.
  const int runs = exiftool.runs();

  // A folder holding a photo with a large preview is no photo: exiftool never sees it.
  make_raw(t / "card" / "sub" / "inner.dng", {{jpeg_of(t, 300, 200), 40000}});
  // exiftool would read the files inside a folder it was given and find the large preview in
  // inner.dng, so the folder has to be turned away first.
  auto folder = extract_preview((t / "card" / "sub").string(), out().string(), 2048);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), preview_failure_text(t / "card" / "sub", ""));
  EXPECT_EQ(exiftool.runs(), runs);
  EXPECT_EQ(extract_preview((t / "card" / "..").string(), out().string(), 2048).error(), "Bad file name");
}

TEST_F(Previews, ANameExiftoolWouldReadAsACopyNumberIsRefusedBeforeItWrites) {
  // "%c" in the work folder's path would make exiftool write the pictures it finds into
  // another folder; the call says so and leaves nothing anywhere.
  make_raw(t / "card" / "IMG%c.dng", {{jpeg_of(t, 300, 200), 40000}});
  // The count must stay the same through both calls: the refusal has to come before exiftool
  // starts, as it is exiftool that would write to the wrong place.
  const int runs = exiftool.runs();
  auto r = extract_preview((t / "card" / "IMG%c.dng").string(), out().string(), 2048);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("%c"), std::string::npos) << r.error();
  // The batch is refused as a whole, without rows, unlike a photo that merely has no preview.
  auto batch = extract_previews({(t / "card" / "IMG%c.dng").string()}, (t / "out%c").string(), 2048);
  ASSERT_FALSE(batch);
  EXPECT_EQ(exiftool.runs(), runs);
  expect_no_work_folder();
  EXPECT_TRUE(names_in(out()).empty());
}

TEST_F(Previews, CallsAtOnceKeepToTheirOwnWorkFolders) {
  const fs::path raw = t / "card" / "same.dng";
  make_raw(raw, {{jpeg_of(t, 1200, 800), 400000}});
  // Each slot starts as a failure, so a call that never stored its answer shows up as "not run".
  // The threads each write to their own slot and the vector is never resized, so no lock is
  // needed.
  std::vector<Result<PreviewResult>> results(4, fail(std::string("not run")));
  {
    // The inner block matters: the jthreads join when it ends, so results are read only after all
    // four calls are done.
    std::vector<std::jthread> calls;
    for (int i = 0; i < 4; ++i)
      calls.emplace_back([&, i] { results[i] = extract_preview(raw.string(), out().string(), 600); });
  }
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->width, 600);
  }
  // All four calls write to the same preview name, so the file left there must be one whole
  // picture and not a mix of several.
  EXPECT_TRUE(test::decode_picture(results[0]->preview));
  expect_no_work_folder();
  // A single file must remain: one shared preview and no temporary files beside it.
  EXPECT_EQ(names_in(out()), std::vector<std::string>{fs::path(results[0]->preview).filename().string()});
}

TEST_F(Previews, BatchAnswersARowPerPhotoInOrder) {
  // A/one.dng and B/one.dng share a file name on purpose; their previews must not overwrite each
  // other.
  const fs::path a1 = t / "A" / "one.dng", b2 = t / "B" / "two.dng", a3 = t / "A" / "three.dng";
  const fs::path same_name = t / "B" / "one.dng";
  make_raw(a1, {{jpeg_of(t, 300, 200), 40000}}, 6);
  make_raw(b2, {{jpeg_of(t, 320, 240), 40000}});
  make_raw(a3, {{jpeg_of(t, 640, 480), 150000}, {jpeg_of(t, 200, 300), 35000}});
  make_raw(same_name, {{jpeg_of(t, 200, 300), 40000}});
  fs::create_directories(t / "A" / "sub");
  // A larger picture is placed inside the folder that is passed as a photo. Neither its size nor
  // its shared name may let it into the results.
  make_raw(t / "A" / "sub" / "one.dng", {{jpeg_of(t, 1200, 800), 450000}});
  test::write_file(t / "A" / "bad.cr2", std::string(40000, '\x33'));
  const std::vector<std::string> raws = {a1.string(), b2.string(), a3.string(), same_name.string(),
                                         (t / "A" / "sub").string(), (t / "A" / "bad.cr2").string()};
  auto rows = extract_previews(raws, out().string(), 400);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), raws.size());
  // Covers just the first four paths; the last two fail and are checked separately. With a limit
  // of 400, the 640x480 picture of three.dng becomes 400x300, while the others are already within
  // it.
  struct Want {
    std::uint32_t w, h;
  } want[] = {{300, 200}, {320, 240}, {400, 300}, {200, 300}};
  for (size_t i = 0; i < 4; ++i) {
    const auto& row = (*rows)[i];
    EXPECT_EQ(row.raw, raws[i]);
    ASSERT_TRUE(row.result) << raws[i] << ": " << row.error.value_or("");
    EXPECT_FALSE(row.error);
    EXPECT_EQ(row.result->method, "embedded");
    EXPECT_EQ(row.result->width, want[i].w) << raws[i];
    EXPECT_EQ(row.result->height, want[i].h) << raws[i];
  }
  // Same file name, different folders: the folder key keeps the two apart.
  EXPECT_NE((*rows)[0].result->preview, (*rows)[3].result->preview);
  EXPECT_EQ(orientation_of((*rows)[0].result->preview), 6);
  // The single call words this differently: for a folder, extract_preview gives the general
  // no-preview text.
  EXPECT_EQ((*rows)[4].error, std::string(kFolderNotFile));  // said to be a folder, not a picture that had no preview
  EXPECT_EQ((*rows)[5].error, preview_failure_text(t / "A" / "bad.cr2", "CR2"));
  EXPECT_FALSE((*rows)[5].result);
  // Six paths take no more exiftool runs than the single photo with an embedded picture did, so
  // the runs don't grow with the number of photos.
  EXPECT_EQ(exiftool.runs(), 2);
  expect_no_work_folder();

  // A failed row still writes its result key, as null, and the keys keep the order raw, result,
  // error.
  nlohmann::ordered_json j = (*rows)[5];
  EXPECT_EQ(j.dump(), nlohmann::ordered_json({{"raw", raws[5]}, {"result", nullptr}, {"error", *(*rows)[5].error}}).dump());
}

TEST_F(Previews, BatchOfFailuresRunsExiftoolOnce) {
  fs::create_directories(t / "card");
  test::write_file(t / "card" / "a.cr3", std::string(40000, '\x44'));
  // A photo that fails becomes a row with an error; the call itself still succeeds.
  auto rows = extract_previews({(t / "card" / "a.cr3").string()}, out().string(), 2048);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_TRUE((*rows)[0].error);
  // With no preview found in any photo one run is enough, against the two counted when pictures
  // are found.
  EXPECT_EQ(exiftool.runs(), 1);
  // An empty list succeeds with no rows and adds no exiftool run.
  auto none = extract_previews({}, out().string(), 2048);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(exiftool.runs(), 1);
  expect_no_work_folder();
}

// Goes through the host's command interface, where a refusal comes back as JSON text. In the batch
// the first path is a full one and the second isn't, and the answer names the second with no rows
// for the first.
TEST(PreviewCommands, CheckPathsBeforeAnyWork) {
  test::TestHost host;
  TempDir t;
  EXPECT_EQ(host.call_text("extract_preview", {{"raw", "rel/a.dng"}, {"outDir", t.str()}, {"maxPx", 10}}),
            R"({"error":"Not a full file path: rel/a.dng"})");
  EXPECT_EQ(host.call_text("extract_previews", {{"raws", {"/a.dng", "b.dng"}}, {"outDir", t.str()}, {"maxPx", 10}}),
            R"({"error":"Not a full file path: b.dng"})");
  // A negative maxPx is refused while the arguments are read. Only part of the message is matched,
  // so the rest of its wording is free to change.
  EXPECT_NE(host.call_text("extract_preview", {{"raw", "/a.dng"}, {"outDir", t.str()}, {"maxPx", -1}}).find("invalid args `maxPx`"),
            std::string::npos);
}

}  // namespace
}  // namespace mk
