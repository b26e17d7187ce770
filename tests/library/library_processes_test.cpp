// The library shared by several processes, and a process killed while it writes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include "library_fixture.h"
#include "platform/process.h"

namespace mk::test {
namespace {

using nlohmann::json;

// Eight programs index eight jobs at once and all succeed, while searches running meanwhile see
// each job with none or all of its files.
TEST_F(LibraryTest, EightProgramsIndexAtOnceAndSearchesSeeWholeJobs) {
  constexpr int kJobs = 8;
  constexpr int kFiles = 250;
  ASSERT_TRUE(host.call("library_jobs"));
  std::vector<std::string> errors(kJobs);
  std::atomic<int> running = kJobs;
  std::vector<std::string> torn;
  {
    std::vector<std::jthread> programs;
    for (int k = 0; k < kJobs; ++k)
      programs.emplace_back([&, k] {
        json files = json::array();
        for (int i = 0; i < kFiles; ++i) files.push_back({{"fileName", std::to_string(i) + ".jpg"}, {"caption", "lion"}});
        json args = {{"job", job_record("/jobs/" + std::to_string(k) + ".job", "Job", "c" + std::to_string(k), files)}};
        auto r = run_process({std::string(MAVIKORD_BINARY_DIR) + "/src/main/mavikord", "--call", "library_index_job", args.dump()},
                             {.time_limit = std::chrono::seconds(60),
                              .extra_env = {{"MAVIKORD_SUPPORT_DIR", home.support().string()}}});
        if (!r) errors[k] = r.error();
        else if (!r->succeeded()) errors[k] = r->out + r->err + " exit " + std::to_string(r->exit_code) + " signal " + std::to_string(r->term_signal);
        --running;
      });
    while (running > 0) {
      for (int k = 0; k < kJobs; ++k) {
        auto hits = search({{"client", "c" + std::to_string(k)}, {"text", "lion"}, {"limit", 2000}});
        if (!hits) torn.push_back(hits.error());
        else if (hits->size() != 0 && hits->size() != kFiles) torn.push_back("job " + std::to_string(k) + " seen with " + std::to_string(hits->size()) + " files");
      }
    }
  }
  for (int k = 0; k < kJobs; ++k) EXPECT_EQ(errors[k], "") << "program " << k;
  EXPECT_EQ(torn, std::vector<std::string>{});
  EXPECT_EQ(one("SELECT COUNT(*) FROM files"), std::to_string(kJobs * kFiles));
  expect_tables_agree();
}

// Killed at any moment, the program leaves a sound database and the job in its old or its new form.
TEST_F(LibraryTest, AProgramKilledWhileIndexingLeavesTheJobWhole) {
  constexpr int kMany = 50000;
  json old_form = json::array();
  for (int i = 0; i < 10; ++i) old_form.push_back(file_record("old" + std::to_string(i) + ".jpg"));
  ASSERT_TRUE(index(job_record("/jobs/big.job", "Big", "", old_form)));
  std::mt19937 rng(20240501);
  for (int round = 0; round < 4; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl(LIBRARY_INDEX_CHILD, LIBRARY_INDEX_CHILD, db_path().c_str(), std::to_string(kMany).c_str(), nullptr);
      _exit(127);
    }
    // The child spends its first second or so making its records, then about two seconds on
    // each large job: the kills land before, inside and between its transactions.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200 + rng() % 3000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;

    EXPECT_EQ(one("PRAGMA integrity_check"), "ok");
    std::string files = one("SELECT COUNT(*) FROM files");
    EXPECT_TRUE(files == "10" || files == std::to_string(kMany)) << files;
    EXPECT_EQ(one("SELECT COUNT(*) FROM files_text"), files);
    EXPECT_EQ(one("SELECT COUNT(*) FROM jobs"), "1");
    expect_tables_agree();
  }
}

}  // namespace
}  // namespace mk::test
