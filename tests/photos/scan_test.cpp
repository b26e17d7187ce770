// The folder walk and the batched scan on real files and the real exiftool: which files are
// found and in which order, the events the page sees, and no partial answer.
#include <gtest/gtest.h>

#include <fstream>

#include "support/photo_fixtures.h"
#include "photos/photo_scan.h"
#include "support/test_host.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

void write(const fs::path& p, const std::string& bytes = "not really a raw") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::vector<std::string> answer_paths(const json& answer) {
  std::vector<std::string> out;
  for (const auto& r : answer) out.push_back(r["path"].get<std::string>());
  return out;
}

std::vector<json> progress(test::TestHost& host) {
  std::vector<json> out;
  for (const auto& e : host.events().named("scan-progress")) out.push_back(e.payload);
  return out;
}

json step(std::uint64_t done, std::uint64_t total) { return json{{"stage", "photos"}, {"done", done}, {"total", total}}; }

// Every case of the walk in one tree.
class PhotosWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path& t = root.path();
    write(t / ".thumbnails/a.jpg");
    write(t / "Proxy/p.jpg");
    write(t / "PROXY MEDIA/p.jpg");
    write(t / "ARRI/A001.ari");
    write(t / "ARRI/still.jpg");
    ASSERT_TRUE(test::make_dng((t / "CDNG/f0001.dng").string()));
    ASSERT_TRUE(test::make_dng((t / "CDNG/f0002.dng").string()));
    ASSERT_TRUE(test::tag_file((t / "CDNG/f0001.dng").string(), {"-FrameRate=24"}));
    ASSERT_TRUE(test::tag_file((t / "CDNG/f0002.dng").string(), {"-FrameRate=24"}));
    ASSERT_TRUE(test::make_dng((t / "DNGS/s1.dng").string()));
    ASSERT_TRUE(test::make_dng((t / "DNGS/s2.dng").string()));
    ASSERT_TRUE(test::tag_file((t / "DNGS/s1.dng").string(), {"-DateTimeOriginal=2024:05:01 12:00:01"}));
    ASSERT_TRUE(test::tag_file((t / "DNGS/s2.dng").string(), {"-DateTimeOriginal=2024:05:01 12:00:00"}));
    write(t / "Mavikord exports/e.jpg");
    write(t / "kw/mavikord-keywords.json", "{}");
    write(t / "kw/k.jpg");
    write(t / "IMG_0003.CR3", "");
    write(t / "B.cr3");
    write(t / "a.cr3");
    write(t / "img_0002.NEF");
    write(t / "scan.TIFF");
    write(t / "x.HIF");
    write(t / "clip.mov");
    write(t / "notes.xmp");
    write(t / "cr3");
    write(t / "line\nbreak.jpg");
    fs::path deep = t;
    for (int i = 1; i <= 32; ++i) {
      deep /= "d" + std::to_string(i);
      if (i == 31) write(deep / "level32.jpg");
    }
    write(deep / "level33.jpg");
    fs::create_directory_symlink(t, t / "loop");  // back to the top: never followed
    fs::create_directory_symlink(t / "DNGS", t / "zlink");
    fs::create_symlink(t / "a.cr3", t / "linked.cr3");  // a link to a file is a file
  }

  std::string p(const std::string& rel) const { return (root.path() / rel).string(); }
  std::string d31() const {
    std::string s;
    for (int i = 1; i <= 31; ++i) s += "d" + std::to_string(i) + "/";
    return s;
  }

  test::TempDir root;
};

TEST_F(PhotosWalk, CollectsExactlyTheStillsInWalkOrder) {
  std::vector<std::string> found;
  collect_stills(root.str(), found, kStillWalkDepth);
  EXPECT_EQ(found, (std::vector<std::string>{p("B.cr3"), p("DNGS/s1.dng"), p("DNGS/s2.dng"), p("IMG_0003.CR3"), p("a.cr3"),
                                             p(d31() + "level32.jpg"), p("img_0002.NEF"), p("line\nbreak.jpg"),
                                             p("linked.cr3"), p("scan.TIFF"), p("x.HIF")}));

  // A given folder that is itself a link is walked; one whose own name is hidden is not.
  found.clear();
  collect_stills(p("zlink"), found, kStillWalkDepth);
  EXPECT_EQ(found, (std::vector<std::string>{p("zlink/s1.dng"), p("zlink/s2.dng")}));
  found.clear();
  collect_stills(p(".thumbnails"), found, kStillWalkDepth);
  collect_stills(p("Proxy"), found, kStillWalkDepth);
  collect_stills(p("CDNG"), found, kStillWalkDepth);
  EXPECT_TRUE(found.empty());
  // A still given by itself, and one that does not exist, are collected; a clip is not.
  collect_stills(p("x.HIF"), found, kStillWalkDepth);
  collect_stills(p("gone.JPG"), found, kStillWalkDepth);
  collect_stills(p("clip.mov"), found, kStillWalkDepth);
  EXPECT_EQ(found, (std::vector<std::string>{p("x.HIF"), p("gone.JPG")}));
}

TEST_F(PhotosWalk, ScanAnswersTheRecordsWithItsEvents) {
  test::TestHost host;
  // A still that does not exist is kept (its size can't be read) but yields no record, so
  // the last event counts fewer records than files.
  auto r = host.call("scan_raws", {{"folders", {root.str(), p("gone.JPG")}}});
  ASSERT_TRUE(r) << r.error();
  // One batch, so the answer is in record order: undated by path, then by capture time.
  EXPECT_EQ(answer_paths(*r), (std::vector<std::string>{p("B.cr3"), p("a.cr3"), p(d31() + "level32.jpg"), p("img_0002.NEF"),
                                                         p("linked.cr3"), p("scan.TIFF"), p("x.HIF"), p("DNGS/s2.dng"),
                                                         p("DNGS/s1.dng")}));
  std::vector<std::string> skipped;
  for (const auto& e : host.events().named("scan-skipped")) skipped.push_back(e.payload.get<std::string>());
  EXPECT_EQ(skipped, (std::vector<std::string>{p("IMG_0003.CR3") + " is empty (0 bytes), so it was left out.",
                                               p("line\nbreak.jpg") + " has a line break in its name, so it was left out."}));
  EXPECT_EQ(progress(host), (std::vector<json>{step(0, 10), step(9, 10)}));
  EXPECT_EQ(host.events().named("scan-progress").front().text, R"({"stage":"photos","done":0,"total":10})");
}

TEST(PhotosScan, BatchesOfFortyWithProgress) {
  test::TempDir dir;
  std::string first = (dir / "IMG_0000.JPG").string();
  ASSERT_TRUE(test::make_jpeg(first));
  for (int i = 1; i < 41; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
    fs::create_hard_link(first, dir / name);
  }
  test::LoggingExiftool tool;
  {
    test::TestHost host;
    auto r = host.call("scan_raws", {{"folders", {dir.str()}}, {"sidecars", nullptr}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), 41u);
    EXPECT_EQ((*r)[40]["fileName"], "IMG_0040.JPG");  // batch order kept
    EXPECT_EQ(tool.runs(), 2);
    EXPECT_EQ(progress(host), (std::vector<json>{step(0, 41), step(40, 41), step(41, 41)}));
  }
  {
    tool.fail_on("IMG_0040.JPG");  // only in the second batch
    test::TestHost host;
    auto r = host.call("scan_raws", {{"folders", {dir.str()}}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("parse error"), std::string::npos) << r.error();
    EXPECT_EQ(tool.runs(), 4);
    EXPECT_EQ(progress(host), (std::vector<json>{step(0, 41), step(40, 41)}));
  }
}

TEST(PhotosScan, EmptyListsAndPathChecks) {
  test::LoggingExiftool tool;
  test::TestHost host;
  EXPECT_EQ(host.call_text("scan_raws", {{"folders", json::array()}}), R"({"ok":[]})");
  EXPECT_EQ(progress(host), (std::vector<json>{step(0, 0)}));
  EXPECT_EQ(host.call_text("scan_raws", {{"folders", {"/ok", "relative/folder"}}}), R"({"error":"Not a full file path: relative/folder"})");
  EXPECT_EQ(host.call_text("read_photo", {{"path", "IMG_0001.CR3"}}), R"({"error":"Not a full file path: IMG_0001.CR3"})");
  EXPECT_EQ(tool.runs(), 0);
  EXPECT_EQ(progress(host).size(), 1u);
}

TEST(PhotosScan, ReadPhotoAnswersOneRecordOrNull) {
  test::TempDir dir;
  std::string jpg = (dir / "clock.jpg").string();
  ASSERT_TRUE(test::make_jpeg(jpg));
  ASSERT_TRUE(test::make_jpeg((dir / "inside.jpg").string()));
  fs::copy_file(jpg, dir / "._clock.jpg");
  test::LoggingExiftool tool;
  test::TestHost host;
  EXPECT_EQ(host.call_text("read_photo", {{"path", jpg}}),
            R"({"ok":{"path":")" + jpg + R"(","fileName":"clock.jpg","make":"","model":"","serial":"","captured":null,)"
            R"("tzOffset":null,"lat":null,"lon":null,"keywords":[],"caption":null,"hasBackup":false}})");
  EXPECT_EQ(host.call_text("read_photo", {{"path", (dir / "._clock.jpg").string()}}), R"({"ok":null})");
  EXPECT_EQ(host.call_text("read_photo", {{"path", (dir / "missing.jpg").string()}}), R"({"ok":null})");
  EXPECT_EQ(tool.runs(), 3);
  // A folder would make exiftool read the files inside it and answer one of theirs; it is
  // refused as a folder, not answered as a file without a record.
  EXPECT_EQ(host.call_text("read_photo", {{"path", dir.str()}, {"sidecars", true}}), R"({"error":"This is a folder, not a file."})");
  EXPECT_EQ(tool.runs(), 3);
  EXPECT_TRUE(host.events().events().empty());
}

}  // namespace
}  // namespace mk
