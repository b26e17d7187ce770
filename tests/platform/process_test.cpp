#include "platform/process.h"

#include "platform/drive_look.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "support/processes.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

using namespace std::chrono_literals;

TEST(RunProcess, PassesEachArgumentUnchangedAndCapturesBothStreams) {
  // Characters a shell would act on must arrive as they are, one argument each.
  std::vector<std::string> args = {"a b", "it's \"quoted\"", "$(touch /tmp/x);`id`", "*", ""};
  std::vector<std::string> argv = {"/bin/sh", "-c",
                                   "for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo err >&2; exit 3",
                                   "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run_process(argv, {.time_limit = 10s});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "[a b][it's \"quoted\"][$(touch /tmp/x);`id`][*][]");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->timed_out);
  EXPECT_FALSE(r->succeeded());
}

TEST(RunProcess, StdinIsEmptyAndEnvironmentAndFolderApply) {
  test::TempDir dir;
  ProcessOptions o;
  o.time_limit = 10s;
  o.extra_env = {{"MK_PROCESS_TEST", "value with blanks"}, {"HOME", "/nowhere"}};
  o.remove_env = {"MK_PROCESS_GONE"};
  o.working_dir = dir.path();
  ::setenv("MK_PROCESS_GONE", "x", 1);
  auto r = run_process({"/bin/sh", "-c", "cat; printf '%s|%s|%s|' \"$MK_PROCESS_TEST\" \"$HOME\" \"${MK_PROCESS_GONE-unset}\"; pwd -P"}, o);
  ::unsetenv("MK_PROCESS_GONE");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "value with blanks|/nowhere|unset|" +
                        std::filesystem::canonical(dir.path()).string() + "\n");
  EXPECT_TRUE(r->succeeded());
}

// The reason is handed apart from the sentence: a caller that words its own sentence never
// cuts it out of ours, which a program path holding ": " would throw off.
TEST(RunProcess, MissingProgramAndEmptyCommandAreSentencesWithTheirReasonApart) {
  test::TempDir dir;
  struct Case {
    std::vector<std::string> argv;
    std::string why, sentence;
    int code;
  };
  const std::string odd = (dir.path() / "tools: old" / "ffmpeg").string();
  for (const Case& c : std::vector<Case>{
           {{"mavikord-no-such-program"},
            "No such file or directory (os error 2)",
            "Could not start mavikord-no-such-program: No such file or directory (os error 2).", ENOENT},
           {{}, "the command line is empty", "Could not start a program: the command line is empty.", 0},
           {{odd}, "No such file or directory (os error 2)",
            "Could not start " + odd + ": No such file or directory (os error 2).", ENOENT},
       }) {
    auto r = run_process(c.argv);
    ASSERT_FALSE(r) << c.sentence;
    EXPECT_EQ(r.error().why, c.why);
    EXPECT_EQ(r.error(), c.sentence);
    EXPECT_EQ(r.error().kind, Kind::notStarted) << c.sentence;
    EXPECT_EQ(r.error().code, c.code) << c.sentence;
  }
}

TEST(RunProcess, TimeLimitEndsTheChildAndItsChildren) {
  test::TempDir dir;
  auto marker = dir / "grandchild-survived";
  // The child ignores SIGTERM, so only the SIGKILL after the grace ends it; its background
  // child would write the marker if the time-out did not reach the whole group.
  std::string script = "trap '' TERM; (sleep 1; touch '" + marker.string() + "') & sleep 30";
  auto started = std::chrono::steady_clock::now();
  auto r = run_process({"/bin/sh", "-c", script},
                       {.time_limit = 300ms, .kill_grace = 200ms});
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->term_signal, SIGKILL);
  EXPECT_FALSE(r->succeeded());
  EXPECT_LT(took, 5s);
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// At the program's end every child still running ends at once, the children it started in
// its group with it, even one that ignores SIGTERM; and no child starts after. The child's own
// child is watched through a pidfd, so its end is seen however late a loaded machine runs it,
// and no later process with its number is taken for it. Run in a process of its own: the end
// is for good.
TEST(EndStartedChildren, EndsEachChildWithItsGroupAndNoneStartsAfter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir dir;
  const auto pid_file = dir / "grandchild";
  EXPECT_EXIT(
      {
        // The child ignores SIGTERM, and so does the child it starts, so only the SIGKILL after
        // the grace ends them; the grandchild ends only if the end reaches the whole group.
        const std::string script = "trap '' TERM; sleep 600 & echo $! > '" + pid_file.string() + ".new'; mv '" +
                                   pid_file.string() + ".new' '" + pid_file.string() + "'; sleep 600";
        std::thread running([&] { (void)run_process({"/bin/sh", "-c", script}, {.time_limit = 600s}); });
        const auto start_by = std::chrono::steady_clock::now() + 60s;
        while (!std::filesystem::exists(pid_file)) {
          if (std::chrono::steady_clock::now() > start_by) std::_Exit(8);  // the script never started
          std::this_thread::sleep_for(10ms);
        }
        std::ifstream in(pid_file);
        pid_t grandchild = 0;
        in >> grandchild;
        const int watch = grandchild > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, grandchild, 0)) : -1;
        if (watch < 0) std::_Exit(16);
        const auto from = std::chrono::steady_clock::now();
        end_started_children(300ms);
        running.join();
        const bool quick = std::chrono::steady_clock::now() - from < 30s;
        pollfd ended = {};
        ended.fd = watch;
        ended.events = POLLIN;
        const bool group_ended = ::poll(&ended, 1, 60'000) == 1;
        auto after = run_process({"/bin/true"});
        const bool refused = !after && after.error() == "Could not start /bin/true: Mavikord is closing." &&
                             after.error().why == "Mavikord is closing" && after.error().kind == Kind::stopped;
        std::_Exit((quick ? 0 : 1) | (group_ended ? 0 : 2) | (refused ? 0 : 4));
      },
      ::testing::ExitedWithCode(0), "");
}

using test::process_ended;

// A helper ends with the program however the program ends, even killed outright, when no end
// of ours runs: a helper waiting in a FIFO's open ran on for good with its parent gone. A
// helper kept between questions lives on after the thread that started it has ended, as the
// develop helper must. Run in a process of its own, which is killed.
TEST(ChildrenEndWithTheProgram, EvenWhenItIsKilledAndTheStartingThreadHasEnded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The killed process runs this test again from the start: it is handed the folder.
  std::optional<test::TempDir> made;
  std::filesystem::path dir;
  if (const char* given = std::getenv("MK_TEST_CHILDREN_END_DIR")) {
    dir = given;
  } else {
    made.emplace();
    dir = made->path();
    ::setenv("MK_TEST_CHILDREN_END_DIR", dir.c_str(), 1);
  }
  const auto piped_pid = dir / "piped";
  const auto run_pid = dir / "run";
  auto pid_written = [](const std::filesystem::path& file) {
    return "echo $$ > '" + file.string() + ".new'; mv '" + file.string() + ".new' '" + file.string() + "'; exec sleep 600";
  };
  EXPECT_EXIT(
      {
        std::optional<PipedChild> piped;
        std::thread([&] {
          if (auto c = start_piped("/bin/sh", {"-c", pid_written(piped_pid)})) piped = *c;
        }).join();
        if (!piped) std::_Exit(1);
        std::thread([&] { (void)run_process({"/bin/sh", "-c", pid_written(run_pid)}, {.time_limit = 600s}); }).detach();
        const auto start_by = std::chrono::steady_clock::now() + 60s;
        while (!std::filesystem::exists(piped_pid) || !std::filesystem::exists(run_pid)) {
          if (std::chrono::steady_clock::now() > start_by) std::_Exit(2);
          std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(200ms);
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(piped->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
          std::_Exit(3);  // it ended with the thread that started it
        ::kill(::getpid(), SIGKILL);
        std::_Exit(4);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  ::unsetenv("MK_TEST_CHILDREN_END_DIR");
  for (const auto& file : {piped_pid, run_pid}) {
    SCOPED_TRACE(file.filename().string());
    std::ifstream in(file);
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!process_ended(pid) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(process_ended(pid)) << "the helper outlived the program";
    if (!process_ended(pid)) ::kill(pid, SIGKILL);
  }
}

TEST(RunProcess, OutputBeyondTheCapIsDroppedWithoutBlockingTheChild) {
  // 4 MiB through a pipe would block a child whose reader stopped reading.
  auto r = run_process({"/bin/sh", "-c", "head -c 4194304 /dev/zero; echo done >&2"},
                       {.time_limit = 20s, .output_cap = 1000});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out.size(), 1000u);
  EXPECT_TRUE(r->out_truncated);
  EXPECT_EQ(r->err, "done\n");
  EXPECT_TRUE(r->succeeded());
}

TEST(RunProcess, ExitIsSeenEvenWhenABackgroundChildKeepsTheOutputOpen) {
  auto r = run_process({"/bin/sh", "-c", "sleep 5 & echo started"}, {.time_limit = 10s});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "started\n");
  EXPECT_FALSE(r->timed_out);
  EXPECT_LT(r->elapsed, 3s);
}

TEST(SpawnDetached, ReturnsAtOnceAndReapsTheChild) {
  test::TempDir dir;
  auto done = dir / "done";
  auto started = std::chrono::steady_clock::now();
  auto pid = spawn_detached({"/bin/sh", "-c", "sleep 0.3; touch \"$1\"", "sh", done.string()});
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 250ms);
  auto proc = std::filesystem::path("/proc") / std::to_string(*pid);
  for (int i = 0; i < 100 && std::filesystem::exists(proc); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(std::filesystem::exists(done));
  EXPECT_FALSE(std::filesystem::exists(proc)) << "the child was left as a zombie";

  auto missing = spawn_detached({"mavikord-no-such-program"});
  ASSERT_FALSE(missing);
}

TEST(FindProgram, LooksOnPath) {
  EXPECT_TRUE(find_program("sh"));
  EXPECT_FALSE(find_program("mavikord-no-such-program"));
  EXPECT_FALSE(find_program(""));
}

// A thread that holds none of the program's files (a look at a drive) starts no program, with
// a sentence, and doesn't make the thread that starts them: its descriptors are numbers of a
// table of its own, so a child's output went into whatever the program held under them, and a
// forking thread it made gave every later child that table (each ended 127 with no output).
//
// What a start from a look and the next start from the program said: 0 when both were as they
// should be, else 1 (the look's start wasn't refused with its sentence) and 2 (the next start's
// child didn't run sound). In a process of its own, whose forking thread isn't made yet.
int starts_beside_a_look() {
  std::string refused, piped;
  std::thread([&] {
    hold_no_files();
    ready_child_starts();
    auto r = run_process({"/bin/echo", "from a look"});
    refused = r ? std::string("it ran") : r.error().words();
    auto p = start_piped("/bin/cat", {});
    piped = p ? std::string("it ran") : p.error().words();
  }).join();
  auto next = run_process({"/bin/echo", "hello"});
  const bool told =
      refused == "Could not start /bin/echo: it was asked by a look at a drive, which may start no program." &&
      piped.find("look at a drive") != std::string::npos;
  const bool sound = next && next->exit_code == 0 && next->out == "hello\n";
  return (told ? 0 : 1) | (sound ? 0 : 2);
}

TEST(ChildStarts, AThreadHoldingNoFilesStartsNothingAndLeavesTheNextStartSound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(starts_beside_a_look()), ::testing::ExitedWithCode(0), "");
}

}  // namespace

// The scheduling policy a child started from the calling thread runs under, as the kernel
// reports it for that child.
int child_policy() {
  auto r = run_process({"cat", "/proc/self/sched"}, {});
  if (!r || !r->succeeded()) return -1;
  const auto at = r->out.find("policy");
  if (at == std::string::npos) return -1;
  const auto colon = r->out.find(':', at);
  return colon == std::string::npos ? -1 : std::atoi(r->out.c_str() + colon + 1);
}

// A child runs in the CPU class of the thread that asked for it, whichever thread forks it:
// an ffmpeg of a background lane stays idle, and a child the page asks for after it is never
// held in the idle class the lane's first start left behind. Run in a process of its own, so
// that its first child start comes from the idle thread.
TEST(ChildrenRunAtTheirAskersPriority, AnIdleThreadsChildIsIdleAndTheNextOneIsNot) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int idle_child = -1;
        std::thread([&] {
          sched_param param{};
          if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) != 0) std::_Exit(3);
          idle_child = child_policy();
        }).join();
        const int normal_child = child_policy();
        std::_Exit((idle_child == SCHED_IDLE ? 0 : 1) | (normal_child == SCHED_OTHER ? 0 : 2));
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace mk
