// The model pack's table, installed test, digests and archive reader: what decides whether a
// file on disk is the published one, and that nothing taken out of a download can grow past
// its bound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "sense/pack.h"
#include "support/temp_dir.h"

namespace mk::sense {
namespace {

namespace fs = std::filesystem;

// Lays down a file of exactly the given size, making its folders first and cutting off whatever an
// earlier file held there; the bytes read back as zeros. A failed ASSERT leaves only this helper,
// so the calling test runs on with the file missing or short.
void sized_file(const fs::path& p, std::uint64_t size) {
  fs::create_directories(p.parent_path());
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse: no disk for the big models
  ::close(fd);
}

// Gets the reference digest from the system's own tool, so that file_sha256 isn't checked against
// itself. The tool prints the hex digits and then the name, hence the first 64 characters. A run
// that fails gives an empty string, which callers have to rule out before comparing.
std::string sha256sum(const fs::path& p) {
  auto r = run_process({"sha256sum", p.string()});
  if (!r || !r->succeeded()) return "";
  return r->out.substr(0, 64);
}

// Runs a python3 snippet with the folder as argv[1]; fails the test when it doesn't run.
void python(const std::string& code, const fs::path& dir) {
  auto r = run_process({"python3", "-c", code, dir.string()});
  // A program that couldn't be run and one that ran and ended badly are told apart here: the first
  // has only error() to show, the second has left its traceback in err.
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->succeeded()) << r->err;
}

// Capitals are refused because pack_items_to_fetch compares digests as exact text: a row pinned in
// upper case would be fetched again even with the right file on disk.
bool lower_hex_digest(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Every row can be installed: it carries the digest of what its address delivers, and the
// address names content that can't change under that digest (a revision, a commit, a
// published package version), never a branch.
TEST(Pack, TableIsTheSixItemsInOrderEachPinnedWithItsDigest) {
  const auto& items = pack_items();
  // Must stop the test on failure, since the loops and the items[5] lines below index the table
  // without another check.
  ASSERT_EQ(items.size(), 6u);
  const std::string hub = "https://huggingface.co/Xenova/clip-vit-base-patch32/resolve/d15189d7028b43f1d3e65039190477f6af591c2a/";
  const std::string zoo = "https://media.githubusercontent.com/media/opencv/opencv_zoo/966be4cb6eefc2a4f586ed0581bf4bbaa2533070/models/";
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"clip-vision.onnx", hub + "onnx/vision_model_quantized.onnx"},
      {"clip-text.onnx", hub + "onnx/text_model_quantized.onnx"},
      {"clip-tokenizer.json", hub + "tokenizer.json"},
      {"face-find.onnx", zoo + "face_detection_yunet/face_detection_yunet_2023mar.onnx"},
      {"face-print.onnx", zoo + "face_recognition_sface/face_recognition_sface_2021dec.onnx"},
      {"onnxruntime/libonnxruntime.so.1", "https://registry.npmjs.org/onnxruntime-node/-/onnxruntime-node-1.30.0.tgz"},
  };
  const std::vector<std::uint64_t> sizes = {89'117'001, 64'504'507, 2'224'119, 232'589, 38'696'353, 113'507'888};
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].file, rows[i].first);
    EXPECT_EQ(items[i].url, rows[i].second) << items[i].file;
    EXPECT_EQ(items[i].size, sizes[i]) << items[i].file;
    // Only the last row names a member. An empty member means the download is itself the file to
    // install; otherwise the download is an archive and the member is the path to take out of it.
    EXPECT_EQ(items[i].member.empty(), i < 5) << items[i].file;
    EXPECT_TRUE(lower_hex_digest(items[i].sha256)) << items[i].file << ": '" << items[i].sha256 << "'";
    EXPECT_EQ(items[i].url.find("/main/"), std::string::npos) << items[i].file << " follows a branch";
    // Compares each pair of rows once, so a digest pasted into a second row is noticed.
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(items[i].sha256, items[j].sha256) << items[i].file;
  }
  // The runtime's digest is its library as that package holds it, not the package's own.
  EXPECT_EQ(items[5].member, "package/bin/napi-v6/linux/x64/libonnxruntime.so.1");
  EXPECT_EQ(items[5].sha256, "ffb75a925ba05e47b235bb66e3e3911714a80b328a9c9425539feb204aa32a23");
  // Compares addresses, not contents: pack_runtime_item has to return the table's own row and not
  // a copy that could drift from it.
  EXPECT_EQ(&pack_runtime_item(), &items[5]);
  // The sum of the six sizes above, with the runtime counted as its archive's 113,507,888 bytes
  // and not as the unpacked library.
  EXPECT_EQ(pack_total_bytes(), 308'282'457u);
}

// Shows that pack_installed never looks at contents: the files laid down are all zeros, with none
// of the published digests, and still count as installed when their sizes fit.
TEST(Pack, InstalledCountsSizesOnlyAndEveryItem) {
  struct Case {
    const char* what;
    // Empty leaves the folder as laid down. Size is 0 in that case too, so the code below has to
    // look at both fields before it takes 0 to mean a folder.
    std::string file;
    std::uint64_t size;  // 0: a folder in its place
    bool installed;
  };
  const std::vector<Case> cases = {
      {"every size right", "", 0, true},
      {"a plain item one byte short", "clip-text.onnx", 64'504'506, false},
      {"a plain item one byte long", "clip-text.onnx", 64'504'508, false},
      {"the runtime at the floor", "onnxruntime/libonnxruntime.so.1", 1'000'000, false},
      {"the runtime just past it", "onnxruntime/libonnxruntime.so.1", 1'000'001, true},
      {"a folder for a file", "face-find.onnx", 0, false},
  };
  for (const auto& c : cases) {
    test::TempDir models;
    // Plain items get their exact table size. The runtime's size in the table is that of its
    // archive, so the library is only held to a floor: 1,000,000 bytes fail, 1,000,001 pass, and
    // 2,000,000 is comfortably past it.
    for (const auto& item : pack_items()) sized_file(models / item.file, item.member.empty() ? item.size : 2'000'000);
    if (!c.file.empty()) {
      // The file has to go first, or create_directory would find its name taken.
      fs::remove(models / c.file);
      if (c.size == 0) fs::create_directory(models / c.file);
      else sized_file(models / c.file, c.size);
    }
    EXPECT_EQ(pack_installed(models.path()), c.installed) << c.what;
    if (c.size == 0 && !c.file.empty()) {
      auto fetch = pack_items_to_fetch(models.path());
      // Asks only whether this one item is listed, because the zero-filled neighbours fail their
      // digests and are wanted as well.
      EXPECT_TRUE(std::ranges::any_of(fetch, [&](const auto& i) { return i.file == c.file; })) << c.what;
    }
  }
  test::TempDir empty;
  EXPECT_FALSE(pack_installed(empty.path()));
}

TEST(Pack, DigestMatchesSha256sumAcrossBlocksAndForAnEmptyFile) {
  test::TempDir dir;
  std::mt19937 rng(5);
  // The odd 17 bytes keep the length off any round buffer size and off SHA-256's 64-byte blocks:
  // 3,145,745 bytes leave 17 over, so the last, partly filled block is tested too.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (auto& b : bytes) b = static_cast<char>(rng());
  test::write_file(dir / "big", bytes);
  test::write_file(dir / "empty", "");
  for (const char* name : {"big", "empty"}) {
    const std::string expected = sha256sum(dir / name);
    // Without this, a machine where sha256sum can't run would report a wrong digest instead of a
    // missing tool.
    ASSERT_EQ(expected.size(), 64u);
    EXPECT_EQ(file_sha256(dir / name).value_or("none"), expected) << name;
  }
  // The standard SHA-256 of no bytes at all, written out so that the empty case doesn't rest on
  // the tool alone.
  EXPECT_EQ(file_sha256(dir / "empty").value_or(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(file_sha256(dir / "absent"));
  EXPECT_FALSE(file_sha256(dir.path())) << "a folder has no digest";
}

TEST(Pack, FetchListKeepsTableOrderAndComparesDigestsExactly) {
  test::TempDir models;
  test::write_file(models / "a", "alpha");
  test::write_file(models / "b", "beta");
  std::string upper = *file_sha256(models / "b");
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // One row for each outcome: "a" matches, "b" has the right digest in capitals, "c" isn't on
  // disk, and "d" is on disk but its row carries no digest. Only "a" is left off the fetch list,
  // and the rest keep their table order.
  const std::vector<PackItem> table = {
      {"a", "http://x/a", "", *file_sha256(models / "a"), 5},
      {"b", "http://x/b", "", upper, 4},
      {"c", "http://x/c", "", *file_sha256(models / "a"), 5},
      {"d", "http://x/d", "", "", 5},
  };
  // The same five bytes as "a", so nothing but the row's empty digest can put "d" on the list.
  test::write_file(models / "d", "alpha");
  std::vector<std::string> fetched;
  for (const auto& i : pack_items_to_fetch(models.path(), table)) fetched.push_back(i.file);
  EXPECT_EQ(fetched, (std::vector<std::string>{"b", "c", "d"}));
  // 5 + 4 + 5 + 5: the total covers the whole table, whether or not an item is already on disk.
  EXPECT_EQ(pack_total_bytes(table), 19u);
  EXPECT_TRUE(pack_items_to_fetch(models.path(), std::span(table).first(1)).empty());
}

// The archives a release or a broken server could hand over, made by python3 and `zip -P`.
class PackArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library is 13 bytes repeated 1000 times, 13,000 in all. In deflate.zip and the tar files
    // a README comes first, so the reader has to step over an entry to reach the member. The bomb
    // is 8 MiB of zeros, which deflate packs into very little.
    python(R"(
import io, sys, tarfile, zipfile
d = sys.argv[1]
lib = b"runtime-bytes" * 1000
m = "rt/lib/libonnxruntime.so.1"
with zipfile.ZipFile(d + "/deflate.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("rt/README", b"readme")
    z.writestr(m, lib)
with zipfile.ZipFile(d + "/stored.ZIP", "w", zipfile.ZIP_STORED) as z:
    z.writestr(m, lib)
with zipfile.ZipFile(d + "/bzip.zip", "w", zipfile.ZIP_BZIP2) as z:
    z.writestr(m, lib)
with zipfile.ZipFile(d + "/bomb.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(m, b"\0" * (8 << 20))
def tgz(name, entry):
    with tarfile.open(d + "/" + name, "w:gz") as t:
        for e, data in (("rt/README", b"readme"), (entry, lib)):
            info = tarfile.TarInfo(e)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
tgz("plain.tgz", m)
tgz("dotted.tar.gz", "././" + m)
tgz("elsewhere.tgz", "other/" + m)
open(d + "/lib", "wb").write(lib)
open(d + "/junk.zip", "wb").write(b"this is no archive" * 10)
open(d + "/junk.tgz", "wb").write(b"this is no archive" * 10)
)", dir_.path());
    // Python's zipfile can't write encrypted archives, so this one comes from the zip tool.
    // Running it inside the folder keeps the stored name relative and equal to member_.
    auto zip = run_process({"sh", "-c", "mkdir -p rt/lib && cp lib rt/lib/libonnxruntime.so.1 && zip -q -P secret locked.zip rt/lib/libonnxruntime.so.1"},
                           ProcessOptions{.working_dir = dir_.path()});
    ASSERT_TRUE(zip && zip->succeeded()) << (zip ? zip->err : zip.error());
  }
  test::TempDir dir_;
  const std::string member_ = "rt/lib/libonnxruntime.so.1";
};

TEST_F(PackArchives, TakesTheExactMemberOutOfZipAndGzipTar) {
  const std::string lib = test::read_file(dir_ / "lib");
  // Besides the two zip methods, these cover an extension in capitals, which must still be read as
  // zip, and a tar entry stored with leading "./" parts, which must still match the plain member
  // name.
  for (const char* name : {"deflate.zip", "stored.ZIP", "plain.tgz", "dotted.tar.gz"}) {
    // Nothing here creates these folders, so install_download has to make them.
    const fs::path out = dir_ / "out" / name / "x.lib";
    auto st = install_download(dir_ / name, member_, out);
    ASSERT_TRUE(st) << name << ": " << st.error().words();
    EXPECT_EQ(test::read_file(out), lib) << name;
    EXPECT_TRUE(fs::exists(dir_ / name)) << "the download stays: " << name;
  }
}

TEST_F(PackArchives, RefusesWhatIsAbsentLockedOrUnreadable) {
  const std::string absent = member_ + " isn't in the download";
  struct Case {
    const char* name;
    std::string member;
    // Only the beginning is compared, as a library's or the system's own words may follow. An
    // empty value matches everything, so the /dev/full rows rest on their code alone.
    std::string starts;
    int code = 0;  // the system's number, kept beside its words
    fs::path out = {};
  };
  // Names must match in full and in case: elsewhere.tgz holds the member one folder deeper and
  // counts as not having it. Encrypted and bzip2 entries are reported as absent too, not with an
  // error of their own.
  const std::vector<Case> cases = {
      {"deflate.zip", "rt/lib/missing", "rt/lib/missing isn't in the download"},
      {"deflate.zip", "RT/lib/libonnxruntime.so.1", "RT/lib/libonnxruntime.so.1 isn't in the download"},
      {"locked.zip", member_, absent},
      {"bzip.zip", member_, absent},
      {"elsewhere.tgz", member_, absent},
      {"junk.zip", member_, "the download isn't a readable zip: "},
      {"missing.zip", member_, "No such file or directory", ENOENT},
      // A disk that fills while the member comes out: the caller tells it by the number.
      {"deflate.zip", member_, "", ENOSPC, "/dev/full"},
      {"plain.tgz", member_, "", ENOSPC, "/dev/full"},
  };
  for (const auto& c : cases) {
    auto st = install_download(dir_ / c.name, c.member, c.out.empty() ? dir_ / "out.lib" : c.out);
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().words().starts_with(c.starts)) << c.name << ": " << st.error().words();
    EXPECT_EQ(st.error().code, c.code) << c.name << ": " << st.error().words();
  }
  // Anything that isn't named .zip is read as gzip tar: the reader's own words.
  auto junk = install_download(dir_ / "junk.tgz", member_, dir_ / "out.lib");
  ASSERT_FALSE(junk);
  EXPECT_FALSE(junk.error().words().empty());
}

TEST_F(PackArchives, AMemberThatInflatesWithoutEndStopsNearItsBound) {
  const fs::path out = dir_ / "bomb.lib";
  // The bound is 1 MiB against a member of 8 MiB. The call still reports success after stopping
  // early, so success alone doesn't mean the whole member came out.
  ASSERT_TRUE(install_download(dir_ / "bomb.zip", member_, out, 1 << 20));
  const auto size = fs::file_size(out);
  // The output ends past the bound, not exactly on it, so a cut-off member can be told by its
  // size; the next line allows some overshoot, up to 3 MiB.
  EXPECT_GT(size, 1u << 20);
  EXPECT_LE(size, 3u << 20) << "the extraction ran on past its bound";
}

}  // namespace
}  // namespace mk::sense
