// A drive that hangs in every look at it (a dead network share, a dying USB drive) named as a
// folder the page may show: neither the commands nor the history's offer of earlier drives
// nor the program's start-up read may wait on it.
#include <filesystem>

#include <gtest/gtest.h>

#include "app/startup_work.h"
#include "history/history_index.h"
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
        host.services().chosen_folders.connect([&](const fs::path& p) { shown.allow_folder(p); });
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

}  // namespace
}  // namespace mk
