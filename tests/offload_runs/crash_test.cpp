// The program killed with SIGKILL in the middle of an offload: the next run of the program
// shows the offload stopped and resumable, and its resume finishes it byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "history/history_index.h"
#include "offload_runs/run_threads.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

// Passed on to posix_spawn so that the child runs with this process's environment.
extern char** environ;

namespace mk {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A file that isn't there yet counts as 0 lines, so this can be polled before the journal exists.
// Only line breaks are counted, so a last line still being written doesn't count.
std::size_t lines_in(const fs::path& p) {
  std::error_code ec;
  if (!fs::exists(p, ec)) return 0;
  std::string text = test::read_file(p);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A child process starts the offload and is killed midway; this process then plays the next run of
// the program, reads the history and resumes by the id the child left in a file.
TEST(OffloadCrash, KilledMidRunIsStoppedAndResumesByteIdentical) {
  test::TempHome home;
  test::TempDir cards, drives;
  const fs::path card = cards / "A001";
  for (int k = 0; k < 150; ++k) {
    // 150 files of 64 KiB. The fill letter repeats every 26 files, so the index in byte 7 tells
    // them apart: C0 and C26 are both full of "a" but hold 0 and 26 there. A copy under the wrong
    // name would therefore show.
    std::string bytes(64 << 10, static_cast<char>('a' + k % 26));
    bytes[7] = static_cast<char>(k);
    test::write_file(card / "CLIPS" / ("C" + std::to_string(k) + ".MOV"), bytes);
  }
  std::string fingerprint;
  {
    // This host lives only in the inner block and is gone before the child starts; the fingerprint
    // is all that's kept.
    test::TestHost host;
    auto check = host.call("offload_check_card", {{"path", card.string()}});
    ASSERT_TRUE(check) << check.error();
    fingerprint = (*check)["identity"]["fingerprint"];
  }
  json args = {{"source", card.string()}, {"dests", {(drives / "m").string(), (drives / "b").string()}},
               {"rollPath", "A001"}, {"fingerprint", fingerprint}, {"algorithm", "xxh128"}, {"fullVerify", true}};
  test::write_file(cards / "args.json", args.dump());
  const fs::path id_file = cards / "id.txt";

  // Named strings, because argv holds bare pointers into them and they must live until the spawn
  // call returns.
  std::string a0 = OFFLOAD_START_CHILD, a1 = (cards / "args.json").string(), a2 = id_file.string();
  std::vector<char*> argv{a0.data(), a1.data(), a2.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);

  // Kill it once the journal shows copying under way.
  auto folder = offloads_folder();
  ASSERT_TRUE(folder);
  std::string id;
  bool exited = false;
  // Polls for about 30 seconds at most: 6000 rounds of 5 ms.
  for (int k = 0; k < 6000; ++k) {
    int status = 0;
    // A match means the child has ended and been reaped. Its pid may then be reused, which is why
    // the assertion after the loop comes before the kill.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    if (id.empty() && fs::exists(id_file)) id = test::read_file(id_file);
    // The journal's file name is built from the id, so there is nothing to count until the child
    // has written it.
    if (!id.empty() && lines_in(fs::path(*folder) / (id + ".journal.jsonl")) >= 20) break;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(exited) << "the child ended before it could be killed";
  kill(pid, SIGKILL);
  int status = 0;
  // Waits until the child is really gone, so it can't still be writing when the next host reads
  // the journal.
  waitpid(pid, &status, 0);
  ASSERT_FALSE(id.empty());

  test::TestHost host;
  auto rows = host.call("offload_history");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]["status"], "stopped");
  EXPECT_EQ((*rows)[0]["error"], kResumableNote);

  auto resumed = host.call("offload_resume", {{"id", id}});
  ASSERT_TRUE(resumed) << resumed.error();
  ASSERT_TRUE(host.events().wait_for("offload-done", 120s));
  // The event says the offload is done, not that its threads have ended; the drives are read only
  // after both.
  ASSERT_TRUE(wait_for_offload_threads(60s));
  json done = host.events().named("offload-done")[0].payload;
  EXPECT_EQ(done["row"]["status"], "done");
  // Counts files, not copies: 150, though two drives hold 300 copies.
  EXPECT_EQ(done["row"]["verifiedEverywhere"], 150);
  for (const char* d : {"m", "b"})
    for (int k = 0; k < 150; ++k) {
      const std::string rel = "CLIPS/C" + std::to_string(k) + ".MOV";
      // Compared as a plain truth value so that a failure names the drive and file instead of
      // printing 64 KiB.
      ASSERT_TRUE(test::read_file(drives / d / rel) == test::read_file(card / rel)) << d << "/" << rel;
    }
  // Nothing half-written stays behind.
  for (const auto& e : fs::recursive_directory_iterator(drives.path()))
    EXPECT_EQ(e.path().string().find(".mavikord-part"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace mk
