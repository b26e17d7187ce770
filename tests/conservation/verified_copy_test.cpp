// Verified copies: the digest against coreutils, nothing ever replaced, nothing left under the
// final name after a failure, a read-back that lies, and the rows as the caller gets them.
#include "conservation/verified_copy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "offload/io/fault_io.h"
#include "offload/io/posix_io.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A failed run returns text that can't equal a digest, so the comparison fails and shows why. The
// tool prints 64 hex digits before the file name, and only those are kept.
std::string coreutils_sha256(const fs::path& p) {
  auto r = run_process({"sha256sum", p.string()}, {.time_limit = 60s});
  return r && r->succeeded() ? r->out.substr(0, 64) : "sha256sum failed";
}

// Patterned bytes that cross several 1 MiB blocks and end in a part block.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // i * 131 alone repeats every 256 bytes, which would make all whole 1 MiB blocks identical and
  // hide a swapped or repeated one. The second term shifts the pattern: at i = 4099 the sum is
  // 536969 + 1, giving 138 instead of 137.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  return s;
}

TEST(VerifiedCopy, RowsForGoodCopiesRepeatsRelativePathsAndMissingOriginals) {
  test::TempDir dir;
  test::write_file(dir / "card" / "A001.MOV", pattern(3 * 1024 * 1024 + 17));
  test::write_file(dir / "card" / "empty.txt", "");
  const std::string a = (dir / "card" / "A001.MOV").string();
  const std::string copy = (dir / "export" / "day 2" / "A001.MOV").string();
  test::TestHost host;
  // Rows come back in the order of the items, and the order of work matters too: the second item
  // repeats the first and must find its target already there.
  json items = json::array({
      {{"from", a}, {"to", copy}},
      {{"from", a}, {"to", copy}},
      {{"from", (dir / "card" / "empty.txt").string()}, {"to", (dir / "export" / "empty.txt").string()}},
      {{"from", "card/A001.MOV"}, {"to", (dir / "export" / "rel.MOV").string()}},
      {{"from", a}, {"to", "export/rel.MOV"}},
      {{"from", (dir / "card" / "gone.MOV").string()}, {"to", (dir / "new" / "folders" / "gone.MOV").string()}},
  });
  auto text = host.call_text("copy_verified", {{"items", items}});
  auto rows = json::parse(text)["ok"];
  ASSERT_EQ(rows.size(), 6u) << text;
  // Compared as raw text because nlohmann::json sorts object keys when it parses, so the parsed
  // rows can't show that from, to, ok and sha256 come in this order.
  EXPECT_TRUE(text.starts_with(R"({"ok":[{"from":")" + a + R"(","to":")" + copy + R"(","ok":true,"sha256":")"))
      << text;
  EXPECT_EQ(rows[0]["sha256"], coreutils_sha256(a));
  EXPECT_EQ(rows[0]["bytes"], 3 * 1024 * 1024 + 17);
  EXPECT_EQ(rows[0]["error"], "");
  EXPECT_EQ(test::read_file(copy), test::read_file(a));
  const json refused = {{"ok", false}, {"sha256", ""}, {"bytes", 0}};
  // Cuts a row down to the three fields that must look the same for each failure checked here,
  // leaving out the paths and the error.
  auto failure = [&](const json& row) { return json{{"ok", row["ok"]}, {"sha256", row["sha256"]}, {"bytes", row["bytes"]}}; };
  EXPECT_EQ(failure(rows[1]), refused);
  EXPECT_EQ(rows[1]["error"], "a file with this name is already in the export; nothing was replaced");
  EXPECT_EQ(rows[2]["ok"], true);
  EXPECT_EQ(rows[2]["sha256"], kEmptySha);
  EXPECT_EQ(rows[2]["bytes"], 0);
  EXPECT_EQ(rows[3]["error"], "Not a full file path: card/A001.MOV");
  EXPECT_EQ(rows[4]["error"], "Not a full file path: export/rel.MOV");
  EXPECT_EQ(rows[5]["error"], "couldn't read the original: No such file or directory (os error 2)");
  EXPECT_EQ(failure(rows[5]), refused);
  EXPECT_TRUE(fs::is_directory(dir / "new" / "folders"));  // made before the original was read
  // No rel.MOV here: the items with a relative path on either side were refused before anything
  // was created for them.
  EXPECT_EQ(names_in(dir / "export"), (std::set<std::string>{"day 2", "empty.txt"}));
  EXPECT_EQ(names_in(dir / "export" / "day 2"), std::set<std::string>{"A001.MOV"});

  EXPECT_EQ(host.call_text("copy_verified", {{"items", json::array()}}), R"({"ok":[]})");
  // A missing to, a to of the wrong type and an items that is no list each fail the whole call,
  // unlike a copy that goes wrong, which only fails its own row.
  for (const json& bad : {json{{"items", {{{"from", a}}}}}, json{{"items", {{{"from", a}, {"to", 5}}}}},
                          json{{"items", "x"}}})
    EXPECT_TRUE(host.call("copy_verified", bad).error().starts_with("invalid args `items` for command `copy_verified`"))
        << bad.dump();
}

TEST(VerifiedCopy, TheModificationTimeIsKeptToTheNanosecond) {
  test::TempDir dir;
  const auto from = dir / "IMG_0001.CR3";
  test::write_file(from, "raw");
  // The first entry is the access time, left as it is; the second is the modification time. Its
  // nanoseconds use every digit, so a copy that kept only microseconds would give 123456000 and
  // fail.
  timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
  auto row = verified_copy({from.string(), (dir / "out" / "IMG_0001.CR3").string()});
  ASSERT_TRUE(row.ok) << row.error;
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out" / "IMG_0001.CR3").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
}

// A file of the target's name turns up while the copy is being made.
class TargetAppears : public IoWrapper {
 public:
  using IoWrapper::IoWrapper;
  // Writes the rival file at the last moment before the real rename, so an earlier check for the
  // name can't have seen it. Only a rename that refuses to replace can protect it.
  Status rename_no_replace(const std::string& from, const std::string& to) const override {
    test::write_file(to, "someone else's");
    return base().rename_no_replace(from, to);
  }
};

TEST(VerifiedCopy, AFailureAnywhereLeavesNothingUnderTheFinalNameAndNoTemporary) {
  test::TempDir dir;
  const auto from = (dir / "A002.MOV").string();
  test::write_file(from, pattern(2 * 1024 * 1024 + 5));
  const auto out = dir / "export";
  // All attempts below share this item and folder, so each has to leave the target name free for
  // the next; the rival's file is the one the test removes itself.
  const CopyItem item{from, (out / "A002.MOV").string()};

  FaultIo lying(posix_io());
  lying.corrupt_reads(".mavikord-copy-");  // the read-back, not the original's hashing
  auto row = verified_copy(item, lying);
  EXPECT_EQ(row.error, "the copy didn't match the original and was removed");
  EXPECT_FALSE(row.ok);
  EXPECT_TRUE(names_in(out).empty());

  TargetAppears racer(posix_io());
  row = verified_copy(item, racer);
  EXPECT_EQ(row.error, "a file with this name is already in the export; nothing was replaced");
  EXPECT_EQ(test::read_file(item.to), "someone else's");
  EXPECT_EQ(names_in(out), std::set<std::string>{"A002.MOV"});
  fs::remove(item.to);

  struct Case {
    FaultOp op;
    std::string error;
  };
  // Each step fails with its own sentence, though create shares one with rename, and flush with
  // flush_dir. The first open and the first read seen by the fault layer belong to the read-back,
  // not to the original.
  const Case cases[] = {
      {FaultOp::create, "couldn't create the copy: "},
      {FaultOp::write, "copy failed: "},
      {FaultOp::flush, "couldn't flush the copy: "},
      {FaultOp::open, "couldn't read the copy back: "},
      {FaultOp::read, "couldn't read the copy back: "},
      {FaultOp::rename, "couldn't create the copy: "},
      {FaultOp::flush_dir, "couldn't flush the copy: "},
  };
  for (const auto& c : cases) {
    // A fresh wrapper for each case, so that nth = 1 counts from the start of this copy and no
    // earlier fault carries over.
    FaultIo faulty(posix_io());
    faulty.add_fault({.op = c.op, .path_part = "", .nth = 1});
    row = verified_copy(item, faulty);
    EXPECT_EQ(row.error, c.error + "Input/output error (os error 5)") << static_cast<int>(c.op);
    EXPECT_TRUE(names_in(out).empty()) << row.error;
  }
  // Once nothing stands in the way, the same item goes through, flushed before it is read
  // back and before it gets its name.
  FaultIo watching(posix_io());
  row = verified_copy(item, watching);
  EXPECT_TRUE(row.ok) << row.error;
  EXPECT_EQ(watching.calls(FaultOp::open), 1u);
  EXPECT_EQ(watching.opens_of_unflushed_files(), 0u);
  // A rename ahead of the flush could, after a power loss, leave the final name on a file whose
  // bytes never reached the disk.
  EXPECT_EQ(watching.renames_of_unflushed_files(), 0u);
  EXPECT_EQ(test::read_file(item.to), test::read_file(from));
}

}  // namespace
}  // namespace mk
