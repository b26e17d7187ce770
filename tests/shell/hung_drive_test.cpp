// A drive that hangs in every look at it (a dead network share, a dying USB drive) named as a
// folder the page may show: neither the commands nor the history's offer of earlier drives
// nor the program's start-up read may wait on it.
#include <filesystem>

#include <gtest/gtest.h>

#include "app/startup_work.h"
#include "history/history_index.h"
#include "platform/real_place.h"
#include "shell/asset_scope.h"
#include "support/hung_mount.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {

namespace fs = std::filesystem;

HistoryRow row_on(const std::vector<std::string>& dests) {
  HistoryRow r;
  r.id = "65e0-0000000a";
  r.started = "2024-02-29T12:30:45Z";
  r.status = HistoryStatus::done;
  r.source = "/media/card";
  r.rollPath = "Day 1";
  r.dests = dests;
  return r;
}

TEST(HungDrive, FoldersOnItHoldUpNeitherTheHistoryNorItsFirstRead) {
  const test::HungMountRun run = test::run_beside_hung_mount(
      [](const fs::path& hung, const std::function<void(int)>& step) -> int {
        test::TempHome home;
        test::TempDir drive;
        test::write_file(drive / "Day 1" / "report.html", "<p>report</p>");
        AssetScope scope({}, {});
        step(1);
        scope.allow_folder(hung / "RAID-A" / "Day 1");
        step(2);
        scope.allow_folder(drive.path());
        if (!scope.resolve((drive / "Day 1" / "report.html").string())) return 2;

        // Yesterday's offload wrote to the hung drive and to one that answers.
        test::TestHost host;
        AssetScope shown({}, {});
        host.services().chosen_folders.connect([&](const fs::path& p, const fs::path&) { shown.allow_folder(p); });
        const std::string folder = (home.app_data() / "offloads").string();
        if (!update_history(folder, row_on({(hung / "RAID-A" / "Day 1").string(), (drive / "Day 1").string()}))) return 3;
        step(3);
        {
          RunningStartupWork startup(host.services().startup);
          if (!startup.stop(std::chrono::seconds(30))) return 4;
        }
        step(4);
        auto answer = host.call("offload_history");
        if (!answer || answer->size() != 1) return 5;
        step(5);
        if (!shown.resolve((drive / "Day 1" / "report.html").string())) return 6;
        host.services().chosen_folders.connect({});
        return 0;
      },
      std::chrono::seconds(90));
  if (!run.skip_reason.empty()) GTEST_SKIP() << run.skip_reason;
  EXPECT_TRUE(run.ended) << "waited on the hung drive in step " << run.last_step;
  EXPECT_EQ(run.code, 0) << "failed in step " << run.code;
}

// A command that names a folder on the hung drive takes its real place at its door: that look
// gives up within its limit and leaves the path as named, and a command naming another drive
// beside it doesn't wait at all.
TEST(HungDrive, ThePlaceOfAFolderOnItIsLeftAsNamedWithinItsLimit) {
  const test::HungMountRun run = test::run_beside_hung_mount(
      [](const fs::path& hung, const std::function<void(int)>& step) -> int {
        test::TempDir drive;
        fs::create_directories(drive / "Day 1");
        fs::create_directory_symlink(drive / "Day 1", drive / "link");
        const FolderPath on_hung((hung / "RAID-A" / "Day 1").string());
        step(1);
        const auto began = std::chrono::steady_clock::now();
        if (real_place(on_hung) != on_hung) return 1;
        if (std::chrono::steady_clock::now() - began > kRealPlaceLimit + std::chrono::seconds(10)) return 2;
        step(2);
        const auto beside = real_places({on_hung, FolderPath((drive / "link").string())});
        if (beside.size() != 2 || beside[0] != on_hung) return 3;
        step(3);
        // Another drive's look is its own.
        if (real_place(FolderPath((drive / "link").string())).str() != (drive / "Day 1").string()) return 4;
        return 0;
      },
      std::chrono::seconds(90));
  if (!run.skip_reason.empty()) GTEST_SKIP() << run.skip_reason;
  EXPECT_TRUE(run.ended) << "waited on the hung drive in step " << run.last_step;
  EXPECT_EQ(run.code, 0) << "failed in step " << run.code;
}

}  // namespace
}  // namespace mk
