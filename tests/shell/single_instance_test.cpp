// One running program per data folder, in-process: a later start is answered only once its
// files are taken; a handed command is answered by the running program; a program with no page
// turns later starts down with its sentence; a closing program keeps the lock and a later start
// waits for it instead of opening a second program over its files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include "shell/single_instance.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

using namespace std::chrono_literals;

struct OneInstance : ::testing::Test {
  test::TempDir data, runtime;
  std::string saved_runtime;
  bool had_runtime = false;
  void SetUp() override {
    ::chmod(runtime.str().c_str(), 0700);
    if (const char* r = std::getenv("XDG_RUNTIME_DIR")) had_runtime = true, saved_runtime = r;
    ::setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
  }
  void TearDown() override {
    if (had_runtime) ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
  }
  std::unique_ptr<SingleInstance> first() {
    auto a = SingleInstance::acquire(data.path(), {"mavikord"}, "/");
    EXPECT_TRUE(a) << a.error();
    if (!a || !a->running) return nullptr;
    return std::move(a->running);
  }
};

// A program closing just after it answered would otherwise have dropped the files it said it
// had: the later start has ended by then, and nothing hands them over again.
TEST_F(OneInstance, ALaterStartIsAnsweredOnlyOnceItsFilesAreTaken) {
  auto running = first();
  ASSERT_TRUE(running);
  std::mutex m;
  std::vector<std::string> taken;
  running->serve([&](std::vector<std::string> argv, std::string) {
    std::this_thread::sleep_for(300ms);  // a busy listener
    std::lock_guard lock(m);
    taken = std::move(argv);
  });
  auto later = SingleInstance::acquire(data.path(), {"mavikord", "/shoot/day.gpx"}, "/");
  ASSERT_TRUE(later) << later.error();
  EXPECT_FALSE(later->running);
  std::lock_guard lock(m);
  EXPECT_EQ(taken, (std::vector<std::string>{"mavikord", "/shoot/day.gpx"}));
}

TEST_F(OneInstance, AHandedCommandIsAnsweredByTheRunningProgram) {
  auto running = first();
  ASSERT_TRUE(running);
  running->serve({}, {}, [](std::string command, nlohmann::json args, SingleInstance::Reply reply) {
    // Answered later, from a thread of its own, as the dispatcher answers.
    std::thread([command, args, reply] {
      std::this_thread::sleep_for(50ms);
      if (command == "fails") reply->send(R"({"error": "No such card: /media/A."})");
      else reply->send(R"({"ok": {"zeta": 1, "alpha": )" + args.dump() + "}}");
    }).detach();
  });
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string answer, error;
  };
  const Case cases[] = {
      {"offload_history", {{"path", "/x"}}, R"({"zeta":1,"alpha":{"path":"/x"}})", ""},
      {"fails", nlohmann::json::object(), "", "No such card: /media/A."},
  };
  for (const auto& c : cases) {
    auto handed = SingleInstance::acquire_for_call(data.path(), c.command, c.args);
    ASSERT_TRUE(handed) << handed.error();
    EXPECT_FALSE(handed->running) << c.command;
    ASSERT_TRUE(handed->called) << c.command;
    if (c.error.empty()) {
      ASSERT_TRUE(*handed->called) << handed->called->error();
      EXPECT_EQ(handed->called->value().dump(), c.answer);  // the answer's key order kept
    } else {
      ASSERT_FALSE(*handed->called);
      EXPECT_EQ(handed->called->error(), c.error);
    }
  }
}

// A caller that leaves as soon as its work's end is told must not take the running program
// with it: the watcher of that caller has seen it go by the time the call is done.
TEST_F(OneInstance, ACallerLeavingAtItsWorksEndLeavesTheProgramRunning) {
  auto running = first();
  ASSERT_TRUE(running);
  running->serve({}, {}, [](std::string, nlohmann::json, SingleInstance::Reply reply) {
    std::thread([reply] {
      auto left = std::make_shared<std::promise<void>>();
      reply->watch_caller([left] { left->set_value(); });
      reply->send(R"({"ok": 1})");
      reply->send(R"({"ended": {"failed": false}})");
      left->get_future().wait();
      reply->done();
    }).detach();
  });
  for (int round = 0; round < 3; ++round) {
    auto handed = SingleInstance::acquire_for_call(data.path(), "library_index_job", nlohmann::json::object());
    ASSERT_TRUE(handed) << handed.error();
    ASSERT_TRUE(handed->called && *handed->called);
    ASSERT_TRUE(handed->work_failed);
    EXPECT_FALSE(*handed->work_failed);
  }
}

// Without XDG_RUNTIME_DIR the socket's folder is in the user's own local data folder, private:
// in /tmp, another local user who made the folder first kept the program from starting. A
// link or a folder open to others there is refused with a sentence, never followed.
TEST_F(OneInstance, WithoutARuntimeFolderTheSocketIsInTheUsersOwnFolder) {
  test::TempDir cache;
  std::string saved_cache;
  const char* c = std::getenv("XDG_CACHE_HOME");
  const bool had_cache = c != nullptr;
  if (c) saved_cache = c;
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("XDG_CACHE_HOME", cache.str().c_str(), 1);
  const auto expected = cache.path() / "com.querbalt.mavikord" / "instance";

  auto dir = instance_folder();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, expected);
  struct stat st{};
  ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto running = first();
  ASSERT_TRUE(running);
  running->serve([](std::vector<std::string>, std::string) {});
  auto later = SingleInstance::acquire(data.path(), {"mavikord"}, "/");
  ASSERT_TRUE(later) << later.error();
  EXPECT_FALSE(later->running) << "a second program started beside the first";
  running.reset();

  // A link planted in its place, and a folder others may enter.
  test::TempDir elsewhere;
  std::filesystem::remove(expected);
  std::filesystem::create_directory_symlink(elsewhere.path(), expected);
  auto linked = instance_folder();
  EXPECT_FALSE(linked);
  if (!linked) {
    EXPECT_EQ(linked.error(), "The folder " + expected.string() + " isn't private to this user; Mavikord won't use it.");
  }
  EXPECT_EQ(::lstat(elsewhere.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the link was followed";
  std::filesystem::remove(expected);
  ::mkdir(expected.c_str(), 0755);
  ::chmod(expected.c_str(), 0755);
  EXPECT_FALSE(instance_folder());

  if (had_cache) ::setenv("XDG_CACHE_HOME", saved_cache.c_str(), 1);
  else ::unsetenv("XDG_CACHE_HOME");
}

TEST_F(OneInstance, AProgramWithNoPageTurnsLaterStartsDown) {
  auto running = first();
  ASSERT_TRUE(running);
  running->refuse_starts("Mavikord is busy with a command from the command line (offload_start); start it again once that has ended.",
                         {});
  auto later = SingleInstance::acquire(data.path(), {"mavikord", "--serve"}, "/");
  ASSERT_TRUE(later) << later.error();
  EXPECT_FALSE(later->running);
  EXPECT_EQ(later->refused,
            "Mavikord is busy with a command from the command line (offload_start); start it again once that has ended.");
  auto call = SingleInstance::acquire_for_call(data.path(), "offload_live", nlohmann::json::object());
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->refused, "The running Mavikord takes no commands from the command line.");
}

// The window and the bridge stop their copies after they stop answering; a start in that time
// must not become a second program over the journal and index the copies still write.
TEST_F(OneInstance, ALaterStartWaitsForAClosingProgram) {
  auto running = first();
  ASSERT_TRUE(running);
  running->serve([](std::vector<std::string>, std::string) {});
  running->stop_answering();
  auto later = std::async(std::launch::async, [&] { return SingleInstance::acquire(data.path(), {"mavikord"}, "/"); });
  EXPECT_EQ(later.wait_for(1500ms), std::future_status::timeout) << "a second program started beside a closing one";
  running.reset();
  ASSERT_EQ(later.wait_for(30s), std::future_status::ready);
  auto after = later.get();
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(after->running);
}

// Commands sent in the moment the running program closes, still waiting to be taken, go to
// the next program: none is dropped with "closed before it answered", which would leave its
// sender not knowing whether it ran.
TEST_F(OneInstance, CommandsWaitingAsTheProgramClosesAreAnsweredByTheNextOne) {
  constexpr int kCallers = 12;
  auto running = first();
  ASSERT_TRUE(running);
  std::atomic<int> taken = 0;
  running->serve({}, {}, [&](std::string, nlohmann::json, SingleInstance::Reply reply) {
    ++taken;
    std::this_thread::sleep_for(40ms);  // a busy listener: the later calls wait in line
    reply->send(R"({"ok": "first"})");
  });
  std::atomic<int> ended = 0;
  auto caller = [&]() -> std::string {
    auto a = SingleInstance::acquire_for_call(data.path(), "ping", nlohmann::json::object());
    std::string said;
    if (!a) said = a.error();
    else if (a->running) {
      // The next program answers the rest until they have all ended.
      a->running->refuse_starts("busy", [](std::string, nlohmann::json, SingleInstance::Reply reply) {
        reply->send(R"({"ok": "next"})");
      });
      ++ended;
      const auto until = std::chrono::steady_clock::now() + 60s;
      while (ended < kCallers && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
      return "ran";
    } else if (!a->called) said = "no answer";
    else if (!*a->called) said = a->called->error();
    else said = a->called->value().get<std::string>();
    ++ended;
    return said;
  };
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < kCallers; ++i) calls.push_back(std::async(std::launch::async, caller));
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (taken < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  running->stop_answering();
  running.reset();
  int first_answers = 0;
  for (auto& c : calls) {
    ASSERT_EQ(c.wait_for(90s), std::future_status::ready);
    const std::string said = c.get();
    EXPECT_TRUE(said == "first" || said == "next" || said == "ran") << said;
    first_answers += said == "first";
  }
  EXPECT_EQ(first_answers, taken.load()) << "every command the first program took is answered by it";
}

}  // namespace
}  // namespace mk
