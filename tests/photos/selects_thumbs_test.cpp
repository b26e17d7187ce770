// copy_selects and thumbnails on small real files.
#include <gtest/gtest.h>

#include <future>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/base64.h"
#include "offload/io/fault_io.h"
#include "offload/io/posix_io.h"
#include "support/photo_fixtures.h"
#include "support/picture_fixtures.h"
#include "photos/copy_selects.h"
#include "photos/thumbnails.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using test::TempDir;
using test::names_in;

TEST(CopySelects, StemsFollowTheWindowsPathRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"DSC_0001.NEF", "DSC_0001"}, {"archive.tar.gz", "archive.tar"}, {".hidden", ".hidden"}, {"", ""},
      {"c:frame.NEF", "frame"},     {"shot:1.NEF", "shot:1"},          {"D:\\a\\b.CR3", "b"},  {"x/y/z.arw", "z"},
      {"name.", "name"},            {"plain", "plain"},                {"..", ".."},          {"dir\\", "dir"},
  };
  for (auto [name, stem] : cases) EXPECT_EQ(select_stem(name), stem) << name;
}

TEST(CopySelects, NamesEachCopyAfterItsPhotoAndNeverReplaces) {
  TempDir t;
  test::write_file(t / "p1.jpg", "one");
  test::write_file(t / "p2.jpg", "two");
  const fs::path dest = t / "Selects 4★+";
  auto items = [&](std::vector<std::pair<std::string, std::string>> v) {
    std::vector<SelectItem> out;
    for (auto& [p, n] : v) out.push_back({(t / p).string(), n});
    return out;
  };
  EXPECT_EQ(copy_selects(items({{"p1.jpg", "DSC_0001.NEF"}, {"p2.jpg", "DSC_0001.CR3"}}), dest.string()).value(), 2u);
  EXPECT_EQ(names_in(dest), (std::vector<std::string>{"DSC_0001 2.jpg", "DSC_0001.jpg"}));
  EXPECT_EQ(test::read_file(dest / "DSC_0001 2.jpg"), "two");

  fs::remove_all(dest);
  fs::create_directories(dest);
  test::write_file(dest / "A.jpg", "mine");
  test::write_file(dest / "A 3.jpg", "mine too");
  EXPECT_EQ(copy_selects(items({{"p1.jpg", "A.ARW"}, {"p2.jpg", "A.ARW"}}), dest.string()).value(), 2u);
  EXPECT_EQ(test::read_file(dest / "A.jpg"), "mine");
  EXPECT_EQ(test::read_file(dest / "A 3.jpg"), "mine too");
  EXPECT_EQ(test::read_file(dest / "A 2.jpg"), "one");
  EXPECT_EQ(test::read_file(dest / "A 4.jpg"), "two");

  fs::remove_all(dest);
  // Cleaned names, a missing preview skipped (the next item then takes the plain name).
  EXPECT_EQ(copy_selects(items({{"p1.jpg", "x?y|z.NEF"}, {"p1.jpg", "shot:1.NEF"}, {"p1.jpg", "c:frame.NEF"},
                                {"p1.jpg", "???"}, {"p2.jpg", ""}, {"gone.jpg", "B.NEF"}, {"p2.jpg", "B.NEF"}}),
                         dest.string())
                .value(),
            6u);
  EXPECT_EQ(names_in(dest),
            (std::vector<std::string>{" 2.jpg", ".jpg", "B.jpg", "frame.jpg", "shot1.jpg", "xyz.jpg"}));
  EXPECT_EQ(copy_selects({}, (t / "empty" / "made").string()).value(), 0u);
  EXPECT_TRUE(fs::is_directory(t / "empty" / "made"));
  test::write_file(t / "file", "x");
  EXPECT_FALSE(copy_selects({}, (t / "file" / "sub").string()));
}

// A file that appears under a name after the look and before the creation is never replaced:
// the look is blinded here, so only the creation stands between the copy and the user's file.
TEST(CopySelects, ANameTakenAfterTheLookIsStillNeverReplaced) {
  struct BlindLook final : IoWrapper {
    using IoWrapper::IoWrapper;
    Result<std::optional<std::uint64_t>> metadata(const std::string&) const override { return std::nullopt; }
  };
  TempDir t;
  test::write_file(t / "p1.jpg", "one");
  const fs::path dest = t / "out";
  fs::create_directories(dest);
  test::write_file(dest / "A.jpg", "mine");
  fs::create_symlink(t / "nowhere.jpg", dest / "A 2.jpg");
  BlindLook io(posix_io());
  EXPECT_EQ(copy_selects(io, {{(t / "p1.jpg").string(), "A.NEF"}}, dest.string()).value(), 1u);
  EXPECT_EQ(test::read_file(dest / "A.jpg"), "mine");
  EXPECT_TRUE(fs::is_symlink(dest / "A 2.jpg"));
  EXPECT_FALSE(fs::exists(t / "nowhere.jpg"));
  EXPECT_EQ(test::read_file(dest / "A 3.jpg"), "one");
}

// A copy whose write or flush fails leaves nothing under the select's name, and the next
// select still takes its own.
TEST(CopySelects, AFailedCopyLeavesNoFileUnderItsName) {
  TempDir t;
  test::write_file(t / "p1.jpg", "one");
  test::write_file(t / "p2.jpg", "two");
  for (FaultOp op : {FaultOp::write, FaultOp::flush}) {
    const fs::path dest = t / (op == FaultOp::write ? "w" : "f");
    FaultIo io(posix_io());
    io.add_fault({.op = op, .path_part = "BAD"});
    auto n = copy_selects(io, {{(t / "p1.jpg").string(), "BAD.NEF"}, {(t / "p2.jpg").string(), "GOOD.NEF"}}, dest.string());
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(names_in(dest), std::vector<std::string>{"GOOD.jpg"});
  }
}

// A copy that runs out of space leaves nothing under the select's name.
TEST(CopySelects, AFullDiskLeavesNoCutOffCopy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  TempDir t;
  const fs::path small = t / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "can't mount a tmpfs here";
  test::write_file(t / "big.jpg", std::string(200'000, 'j'));
  test::write_file(t / "tiny.jpg", "t");
  auto n = copy_selects({{(t / "big.jpg").string(), "BIG.NEF"}, {(t / "tiny.jpg").string(), "T.NEF"}}, (small / "out").string());
  const auto left = names_in(small / "out");
  ::umount(small.c_str());
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(left, std::vector<std::string>{"T.jpg"});
}

TEST(CopySelects, ItemsMustBePairsAndPreviewsFull) {
  test::TestHost host;
  EXPECT_NE(host.call_text("copy_selects", {{"items", nlohmann::json::array({nlohmann::json::array({"/a.jpg"})})}, {"dest", "/tmp/x"}}).find("invalid length 1"),
            std::string::npos);
  EXPECT_EQ(host.call_text("copy_selects", {{"items", nlohmann::json::array({nlohmann::json::array({"/a.jpg", "A.NEF"}),
                                                                nlohmann::json::array({"b.jpg", "B.NEF"})})},
                                      {"dest", "/tmp/x"}}),
            R"({"error":"Not a full file path: b.jpg"})");
}

class Thumbnails : public ::testing::Test {
 protected:
  TempDir t;
  TempDir tmp;
  std::string old_tmp;
  void SetUp() override {
    if (const char* v = std::getenv("TMPDIR")) old_tmp = v;
    ::setenv("TMPDIR", tmp.str().c_str(), 1);
  }
  void TearDown() override {
    EXPECT_TRUE(names_in(tmp.path()).empty()) << "work folder left behind";
    if (old_tmp.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", old_tmp.c_str(), 1);
  }
  std::optional<test::Decoded> decoded(const std::optional<std::string>& entry) {
    if (!entry) return std::nullopt;
    const auto bytes = base64_decode(*entry);
    if (!bytes || !bytes->starts_with("\xFF\xD8")) return std::nullopt;
    test::write_file(t / "answer.jpg", *bytes);
    return test::decode_picture(t / "answer.jpg");
  }
};

test::Rgb flat(int, int) { return {40, 140, 240}; }

TEST_F(Thumbnails, AreUprightJpegsOfTheHeldSize) {
  ASSERT_TRUE(test::write_picture(t / "turned.jpg", 6000, 4000, flat));
  ASSERT_TRUE(test::tag_file((t / "turned.jpg").string(), {"-n", "-Orientation=6"}));
  ASSERT_TRUE(test::write_picture(t / "wide.png", 3000, 2000, flat));
  ASSERT_TRUE(test::write_picture(t / "small.jpg", 200, 150, flat));
  ASSERT_TRUE(test::tag_file((t / "small.jpg").string(), {"-Artist=secret artist"}));
  // Decoded at a fraction of its size (sides not divisible by the fraction), still the size
  // the full picture gives.
  ASSERT_TRUE(test::write_picture(t / "odd.jpg", 4001, 2999, flat));
  struct Case {
    const char* name;
    std::uint32_t px;
    int w, h;
  } cases[] = {{"turned.jpg", 2000, 1333, 2000}, {"wide.png", 10, 64, 43}, {"wide.png", 5000, 2400, 1600},
               {"small.jpg", 360, 200, 150}, {"turned.jpg", 360, 240, 360}, {"odd.jpg", 360, 360, 270},
               {"odd.jpg", 64, 64, 48},       {"odd.jpg", 1000, 1000, 750}};
  for (const auto& c : cases) {
    auto r = thumbnails({(t / c.name).string()}, c.px);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    const auto d = decoded((*r)[0]);
    ASSERT_TRUE(d) << c.name << " at " << c.px;
    EXPECT_EQ(d->width, c.w) << c.name << " at " << c.px;
    EXPECT_EQ(d->height, c.h) << c.name << " at " << c.px;
    const test::Rgb middle = d->at(d->width / 2, d->height / 2);
    EXPECT_NEAR(middle.r, 40, 6) << c.name << " at " << c.px;
    EXPECT_NEAR(middle.b, 240, 6) << c.name << " at " << c.px;
  }
  const auto small = thumbnails({(t / "small.jpg").string()}, 360).value();
  EXPECT_EQ(base64_decode(*small[0])->find("secret artist"), std::string::npos);
}

// Pictures are made several at a time: each answer is still its own path's, in order.
TEST_F(Thumbnails, EachAnswerIsItsOwnPicturesInOrder) {
  std::vector<std::string> paths;
  for (int k = 0; k < 13; ++k) {
    const fs::path p = t / ("p" + std::to_string(k) + ".jpg");
    ASSERT_TRUE(test::write_picture(p, 100 + 10 * k, 50 + 5 * k, flat));
    paths.push_back(k == 6 ? (t / "missing.jpg").string() : p.string());
  }
  auto r = thumbnails(paths, 2000);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), paths.size());
  for (int k = 0; k < 13; ++k) {
    if (k == 6) {
      EXPECT_FALSE((*r)[k]);
      continue;
    }
    const auto d = decoded((*r)[k]);
    ASSERT_TRUE(d) << k;
    EXPECT_EQ(d->width, 100 + 10 * k);
    EXPECT_EQ(d->height, 50 + 5 * k);
  }
}

// A FIFO or a device where a picture should be answers null at once, beside the pictures
// that read: the picture's first bytes were read with a blocking open, which waited for a
// writer that never came, and the call never answered.
TEST_F(Thumbnails, AFifoOrDeviceAnswersNullAtOnce) {
  constexpr auto kSlow = std::chrono::seconds(60);  // only a failing test waits this long
  ASSERT_TRUE(test::write_picture(t / "a.jpg", 100, 80, flat));
  const fs::path fifo = t / "b.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto answer = std::async(std::launch::async, [&] {
    return thumbnails({(t / "a.jpg").string(), fifo.string(), "/dev/zero"}, 200);
  });
  if (answer.wait_for(kSlow) != std::future_status::ready) {
    // A writer that comes and goes lets the stuck read end, so the test can fail and end.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    answer.wait();
    FAIL() << "thumbnails waited on the FIFO";
  }
  auto r = answer.get();
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_TRUE(decoded((*r)[0]));
  EXPECT_FALSE((*r)[1]);
  EXPECT_FALSE((*r)[2]);
}

// Only JPEGs this command wrote ever come back: never a file's own bytes.
TEST_F(Thumbnails, AnswerNullForWhatIsNotAPicture) {
  ASSERT_TRUE(test::write_picture(t / "a.jpg", 100, 80, flat));
  test::write_file(t / "id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret\n");
  test::write_file(t / "photo.heic", std::string("\0\0\0\x18" "ftypheic", 12) + std::string(500, 'h'));
  fs::create_directories(t / "folder");
  const std::vector<std::string> paths = {(t / "a.jpg").string(),      (t / "missing.jpg").string(),
                                          (t / "id_ed25519").string(), (t / "photo.heic").string(),
                                          (t / "folder").string(),     (t / "a.jpg").string()};
  auto r = thumbnails(paths, 360);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), paths.size());
  EXPECT_TRUE((*r)[0]);
  for (size_t i : {1, 2, 3, 4}) EXPECT_FALSE((*r)[i]) << paths[i];
  EXPECT_EQ((*r)[0], (*r)[5]);
  EXPECT_TRUE(thumbnails({}, 360).value().empty());
}

TEST_F(Thumbnails, RefuseARelativePath) {
  test::TestHost host;
  EXPECT_EQ(host.call_text("thumbnails", {{"paths", {"/a.jpg", "b.jpg"}}, {"px", 360}}),
            R"({"error":"Not a full file path: b.jpg"})");
  EXPECT_EQ(host.call_text("thumbnails", {{"paths", nlohmann::json::array()}, {"px", 360}}), R"({"ok":[]})");
}

}  // namespace
}  // namespace mk
