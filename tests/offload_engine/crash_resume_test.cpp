// An offload killed with SIGKILL at random moments, again and again, then resumed from its
// journal, ends with every drive byte-identical to the card.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <iostream>
#include <random>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "offload/engine/run_offload.h"
#include "offload/io/fault_io.h"
#include "offload/io/posix_io.h"
#include "offload/journal.h"
#include "offload_engine/engine_kit.h"

extern char** environ;

namespace mk {
namespace {
namespace fs = std::filesystem;

// Starts the child and kills it after `ms` (or lets it finish); answers whether it finished.
bool run_child_for(const std::vector<std::string>& args, int ms) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(CrashResume, KilledAtRandomMomentsThenResumedEndsIdentical) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 24; ++i) {
    files[fmt::format("DCIM/{:03}/IMG_{:04}.CR3", i % 3, i)] = test::bytes_of(50 * 1024 + i * 37 * 1024, i + 100);
  }
  test::Rig rig(files, 2, "crash-1");
  rig.tuning.chunkSize = 128 * 1024;
  rig.tuning.maxBatchFiles = 4;
  std::vector<std::string> args = {MAVIKORD_ENGINE_CHILD, rig.plan.id, rig.card, rig.plan.journal};
  for (const auto& d : rig.dests) args.push_back(d);

  std::mt19937 rng(20261216);
  auto start = std::chrono::steady_clock::now();
  int kills = 0;
  bool finished = false;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(6)) {
    int ms = 5 + static_cast<int>(rng() % 400);
    if (run_child_for(args, ms)) {  // it got to the end before the kill
      finished = true;
      break;
    }
    ++kills;
  }
  std::cerr << kills << " kills, " << (finished ? "a child finished" : "no child finished") << "\n";
  EXPECT_GT(kills, 5);

  // What the journal says is done before the last run; the last run may write only the rest.
  auto resume = replay_journal(read_journal(posix_io(), rig.plan.journal));
  std::size_t known = 0;
  for (const auto& [key, v] : resume.verified) {
    if (fs::exists(fs::path(rig.dests[key.first]) / key.second)) ++known;
  }
  std::cerr << known << " copies verified before the last run\n";
  FaultIo io(posix_io());
  std::atomic<bool> cancel{false};
  auto r = run_offload(io, rig.plan, rig.tuning, [](const EngineProgress&) {}, cancel);
  ASSERT_TRUE(r) << r.error();
  test::expect_all_copied(rig, *r);
  EXPECT_LE(io.calls(FaultOp::create, ".mavikord-part"), files.size() * 2 - known);
  for (const auto& d : rig.dests) {
    EXPECT_TRUE(test::part_files_under(d).empty());
    test::expect_records_valid(d);
    std::set<std::string> onDisk;
    for (const auto& e : fs::recursive_directory_iterator(d)) {
      auto rel = fs::relative(e.path(), d).string();
      if (e.is_regular_file() && rel.starts_with("DCIM/")) onDisk.insert(rel);
    }
    EXPECT_EQ(onDisk.size(), files.size());
  }
  for (std::size_t d = 0; d < rig.dests.size(); ++d) EXPECT_EQ(r->dests[d].verifiedFiles, files.size());
}

}  // namespace
}  // namespace mk
