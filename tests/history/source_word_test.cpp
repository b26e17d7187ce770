// What a report calls the source after the card is gone: an offload of a whole volume (a
// tmpfs mounted on a folder of its own, as the mount table shows a card) is acknowledged once
// the volume is unmounted, and the report written again then still speaks of a card; a
// folder's offload speaks of a folder throughout. Mounting needs root; without it the volume
// case says so and skips.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "history/history_index.h"
#include "history/report_files.h"
#include "offload_runs/run_threads.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A small tmpfs mounted at `at`, unmounted when the test ends whatever happened.
class MountedVolume {
 public:
  explicit MountedVolume(const fs::path& at) : at_(at) {
    fs::create_directories(at);
    if (::geteuid() != 0) {
      why_ = "needs root to mount a volume";
      return;
    }
    if (::mount("mavikord-test-card", at.c_str(), "tmpfs", 0, "size=16m") != 0) {
      why_ = std::string("couldn't mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~MountedVolume() { eject(); }
  MountedVolume(const MountedVolume&) = delete;
  MountedVolume& operator=(const MountedVolume&) = delete;
  void eject() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    mounted_ = false;
  }
  const std::string& skip_reason() const { return why_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

class ReportSourceWord : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(wait_for_offload_threads(60s)); }

  // Offloads `source` to one drive and waits for it to finish; answers its id.
  std::string offload(const fs::path& source) {
    test::write_file(source / "DCIM" / "100CANON" / "IMG_0001.CR3", std::string(4096, 'a'));
    test::write_file(source / "DCIM" / "100CANON" / "IMG_0002.CR3", std::string(8192, 'b'));
    auto check = host.call("offload_check_card", {{"path", source.string()}});
    EXPECT_TRUE(check) << check.error();
    if (!check) return {};
    json args = {{"source", source.string()}, {"dests", {(drives / "master").string()}}, {"rollPath", "Day 1/A001"},
                 {"fingerprint", (*check)["identity"]["fingerprint"]}, {"algorithm", "xxh64"}, {"fullVerify", false}};
    auto id = host.call("offload_start", {{"args", args}});
    EXPECT_TRUE(id) << id.error();
    if (!id) return {};
    const std::string oid = *id;
    auto done = [&] {
      for (const auto& e : host.events().named("offload-done"))
        if (e.payload["id"] == oid) return true;
      return false;
    };
    for (int k = 0; k < 1200 && !done(); ++k) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(done());
    EXPECT_TRUE(wait_for_offload_threads(60s));
    return oid;
  }

  // The report's word for the source, from its first line: "Card" or "Folder".
  std::string word_of(const std::string& id) {
    auto folder = offloads_folder();
    EXPECT_TRUE(folder);
    const std::string html = test::read_file(fs::path(*folder) / ("offload-" + id + ".html"));
    const std::string on_drive = test::read_file(drives / "master" / "Mavikord Offload" / ("offload-" + id + ".html"));
    EXPECT_EQ(html, on_drive);
    for (const char* w : {"Card", "Folder"})
      if (html.find(std::string("class=\"muted\">") + w + " <b>") != std::string::npos) return w;
    return "(neither)";
  }

  test::TempHome home;
  test::TempDir dir, drives;
  test::TestHost host;
};

TEST_F(ReportSourceWord, AnEjectedCardIsStillACardWhenItsReportIsWrittenAgain) {
  const fs::path card = dir / "A001";
  MountedVolume volume(card);
  if (!volume.skip_reason().empty()) GTEST_SKIP() << volume.skip_reason();
  const std::string id = offload(card);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(word_of(id), "Card");
  auto folder = offloads_folder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(read_card_whole_volume((fs::path(*folder) / (id + ".card.json")).string()), true);

  volume.eject();  // the folder it was mounted on is left, a plain folder now
  for (bool read : {true, false}) {
    auto row = host.call("offload_ack", {{"id", id}, {"read", read}});
    ASSERT_TRUE(row) << row.error();
    EXPECT_EQ((*row)["acknowledged"], read);
    EXPECT_EQ(word_of(id), "Card") << "acknowledged " << read;
  }
}

TEST_F(ReportSourceWord, AFolderIsAFolderThroughout) {
  const fs::path source = dir / "Exports" / "A001";
  const std::string id = offload(source);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(word_of(id), "Folder");
  auto folder = offloads_folder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(read_card_whole_volume((fs::path(*folder) / (id + ".card.json")).string()), false);
  ASSERT_TRUE(host.call("offload_ack", {{"id", id}, {"read", true}}));
  EXPECT_EQ(word_of(id), "Folder");
}

}  // namespace
}  // namespace mk
