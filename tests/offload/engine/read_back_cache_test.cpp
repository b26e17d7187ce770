// A read-back that falls back to the cache part-way through a file counts as cached.
#include <gtest/gtest.h>

#include <atomic>

#include "offload/engine/run_offload.h"
#include "offload/io/fault_io.h"
#include "offload/io/posix_io.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

// Passes the reader's bytes through and says, from its first read on, that it fell back.
class FallsBackAfterFirstRead : public FileReader {
 public:
  explicit FallsBackAfterFirstRead(std::unique_ptr<FileReader> base) : base_(std::move(base)) {}
  Result<std::size_t> read(std::span<char> buf) override {
    read_ = true;
    return base_->read(buf);
  }
  bool unbuffered() const override { return !read_ && base_->unbuffered(); }

 private:
  std::unique_ptr<FileReader> base_;
  bool read_ = false;
};

// Every file below `under` is read that way; the card is not.
class FallBackIo : public IoWrapper {
 public:
  FallBackIo(const Io& base, std::string under) : IoWrapper(base), under_(std::move(under)) {}
  Result<std::unique_ptr<FileReader>> open_unbuffered(const std::string& p) const override {
    auto r = IoWrapper::open_unbuffered(p);
    if (!r || !p.starts_with(under_)) return r;
    return std::unique_ptr<FileReader>(std::make_unique<FallsBackAfterFirstRead>(std::move(*r)));
  }

 private:
  std::string under_;
};

TEST(ReadBackCache, AFallBackPartWayThroughAFileCountsAsCached) {
  test::TempDir dir;
  const std::string card = (dir / "card").string(), drive = (dir / "drive").string();
  for (int i = 0; i < 3; ++i) test::write_file(dir / "card" / ("C000" + std::to_string(i) + ".MXF"), std::string(200'000 + i, 'm'));
  Plan plan;
  plan.id = "65e0c3a1-0a1b2c3d";
  plan.source = card;
  plan.dests = {drive + "/Day 1", (dir / "other").string() + "/Day 1"};
  plan.journal = (dir / (plan.id + ".journal.jsonl")).string();
  plan.hostname = "test-host";
  plan.toolVersion = "0.1.0";
  Tuning tuning;
  tuning.chunkSize = 64 * 1024;  // several reads per file, so the fall-back is part-way
  std::atomic<bool> cancel{false};
  FallBackIo io(posix_io(), drive + "/");
  auto outcome = run_offload(io, plan, tuning, [](const EngineProgress&) {}, cancel);
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->dests.size(), 2u);
  EXPECT_EQ(outcome->dests[0].verifiedFiles, 3u);
  EXPECT_EQ(outcome->dests[0].cachedReadbacks, 3u);
  EXPECT_EQ(outcome->dests[1].verifiedFiles, 3u);
  // The other drive was read however the temporary folder's file system allows.
  const bool direct = posix_io().open_unbuffered(card + "/C0000.MXF").value()->unbuffered();
  EXPECT_EQ(outcome->dests[1].cachedReadbacks, direct ? 0u : 3u);
}

}  // namespace
}  // namespace mk
