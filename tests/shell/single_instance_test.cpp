// One running program per data folder, in-process: a later start is answered only once its
// files are taken; a handed command is answered by the running program; a program with no page
// turns later starts down with its sentence; a closing program keeps the lock and a later start
// waits for it instead of opening a second program over its files.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <optional>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "shell/instance_texts.h"
#include "shell/single_instance.h"
#include "support/silent_listener.h"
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
      if (command == "fails") reply->answer({{"error", "No such card: /media/A."}});
      else reply->answer({{"ok", nlohmann::ordered_json{{"zeta", 1}, {"alpha", args}}}});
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
      reply->answer({{"ok", 1}});
      reply->ended(false);  // the caller leaves on this line, maybe before its watcher is woken
      (void)left->get_future().wait_for(5s);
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
    reply->answer({{"ok", "first"}});
  });
  std::atomic<int> ended = 0;
  auto caller = [&]() -> std::string {
    auto a = SingleInstance::acquire_for_call(data.path(), "ping", nlohmann::json::object());
    std::string said;
    if (!a) said = a.error();
    else if (a->running) {
      // The next program answers the rest until they have all ended.
      a->running->refuse_starts("busy", [](std::string, nlohmann::json, SingleInstance::Reply reply) {
        reply->answer({{"ok", "next"}});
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

// The socket the running program of `data` listens at, as its lock file names it.
std::string named_socket(const std::filesystem::path& data) {
  const std::string named = test::read_file(data / "instance.lock");
  return named.substr(0, named.find('\n'));
}

// A connection to `sock`, or -1.
int connect_to(const std::string& sock) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, sock.c_str(), std::min(sock.size() + 1, sizeof addr.sun_path));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the program has closed `fd` (all it sent read and dropped), within `limit`.
bool closed_within(int fd, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
  return false;
}

// A connection that sends nothing, or trickles a byte now and then without ending its line,
// holds no one else up: each gets its request within a deadline, on its own, and is closed
// after it. One trickling connection kept every later start and call from being answered, and
// each silent one made them wait two seconds more.
TEST_F(OneInstance, ASilentOrTricklingConnectionHoldsNoOneUp) {
  auto running = first();
  ASSERT_TRUE(running);
  running->serve({}, {}, [](std::string, nlohmann::json, SingleInstance::Reply reply) {
    reply->answer({{"ok", "answered"}});
    reply->ended(false);
  });
  const std::string sock = named_socket(data.path());
  std::vector<int> silent;
  for (int k = 0; k < 15; ++k) silent.push_back(connect_to(sock));
  const int trickling = connect_to(sock);
  ASSERT_GE(trickling, 0);
  std::atomic<bool> done = false;
  std::jthread trickle([&] {
    while (!done && ::send(trickling, "{", 1, MSG_NOSIGNAL) == 1)
      for (int k = 0; k < 15 && !done; ++k) std::this_thread::sleep_for(100ms);
  });
  std::this_thread::sleep_for(200ms);  // all of them in before the call
  const auto asked = std::chrono::steady_clock::now();
  auto handed = SingleInstance::acquire_for_call(data.path(), "offload_live", nlohmann::json::object());
  ASSERT_TRUE(handed) << handed.error();
  ASSERT_TRUE(handed->called && *handed->called);
  EXPECT_EQ(handed->called->value(), "answered");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s) << "the call waited behind the silent connections";
  // Past the deadline each is closed, the trickling one too.
  EXPECT_TRUE(closed_within(trickling, 30s)) << "the trickling connection was never closed";
  for (int fd : silent) {
    EXPECT_TRUE(closed_within(fd, 5s)) << "a silent connection was never closed";
    ::close(fd);
  }
  done = true;
  trickle.join();
  ::close(trickling);
}

// As many silent connections as the program reads at once keep a call out only until they are
// closed: the call is told the program is busy and tries again within its wait, and is never
// told the program closed while it runs.
TEST_F(OneInstance, ACallBesideAsManySilentConnectionsAsReadersIsAnswered) {
  auto running = first();
  ASSERT_TRUE(running);
  running->serve({}, {}, [](std::string, nlohmann::json, SingleInstance::Reply reply) {
    reply->answer({{"ok", "answered"}});
    reply->ended(false);
  });
  const std::string sock = named_socket(data.path());
  std::vector<int> silent;
  for (int k = 0; k < 64; ++k) silent.push_back(connect_to(sock));
  std::this_thread::sleep_for(300ms);  // all of them taken in before the call
  auto handed = SingleInstance::acquire_for_call(data.path(), "offload_live", nlohmann::json::object());
  ASSERT_TRUE(handed) << handed.error();
  ASSERT_TRUE(handed->called);
  ASSERT_TRUE(*handed->called) << handed->called->error();
  EXPECT_EQ(handed->called->value(), "answered");
  for (int fd : silent) ::close(fd);
}

// A running program that takes no request (each of its threads waits on a drive that hangs, or
// it was killed while one still did, keeping its socket): a call is told so within its half
// minute, with what to do, instead of waiting for ever.
TEST_F(OneInstance, ACallToAProgramThatTakesNothingIsToldWithinItsWait) {
  const std::string sock = (runtime.path() / "taken-by-no-one.sock").string();
  auto listener = std::make_unique<test::SilentListener>(sock);
  ASSERT_TRUE(listener->ok());
  const std::string lock_path = (data.path() / "instance.lock").string();
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  const std::string named = sock + "\n";
  ASSERT_EQ(::pwrite(lock, named.data(), named.size(), 0), static_cast<ssize_t>(named.size()));
  struct Said {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::string> error;
  };
  auto said = std::make_shared<Said>();
  const auto asked = std::chrono::steady_clock::now();
  std::thread([said, folder = data.path()] {
    auto handed = SingleInstance::acquire_for_call(folder, "offload_live", nlohmann::json::object());
    std::lock_guard hold(said->m);
    said->error = handed ? std::string("no failure") : handed.error().words();
    said->cv.notify_all();
  }).detach();
  std::unique_lock wait(said->m);
  const bool told = said->cv.wait_for(wait, 45s, [&] { return said->error.has_value(); });
  wait.unlock();
  if (!told) listener.reset();  // lets the waiting call go, so that the test ends
  ASSERT_TRUE(told) << "the call still waited 45 s on a program that took nothing";
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 40s);
  EXPECT_EQ(*said->error, instance_text::kDidntTakeCommand);
  ::close(lock);
}

// A request line longer than the bridge takes a call's arguments (64 MiB) is refused with the
// bridge's sentence once it passes that, without reading the rest: it was read up to a GiB and
// parsed whole.
TEST_F(OneInstance, ARequestLineOverTheCeilingIsRefused) {
  auto running = first();
  ASSERT_TRUE(running);
  std::atomic<int> calls = 0;
  running->serve({}, {}, [&](std::string, nlohmann::json, SingleInstance::Reply reply) {
    ++calls;
    reply->answer({{"ok", 1}});
  });
  const int fd = connect_to(named_socket(data.path()));
  ASSERT_GE(fd, 0);
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::jthread sender([fd] {
    const std::string head = R"({"call":"offload_live","args":{"a":")";
    (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    const std::string piece(1 << 20, 'a');
    for (int k = 0; k < 96; ++k)
      if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) <= 0) return;
  });
  std::string line;
  char c;
  while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line.push_back(c);
  ::shutdown(fd, SHUT_RDWR);
  sender.join();
  ::close(fd);
  EXPECT_EQ(nlohmann::json::parse(line, nullptr, false), nlohmann::json({{"error", "A call's arguments may be at most 64 MiB."}}))
      << line.substr(0, 200);
  EXPECT_EQ(calls, 0);
}

// A home folder so deep that the socket's usual path in it is too long for a socket address:
// a shorter name in the same private folder, and deeper still a folder the program makes in
// /tmp under a name no one can take first. The folder of the user's own id in /tmp was used
// there, and one another user made first (here: one open to others) kept the program from
// starting.
TEST_F(OneInstance, ADeepHomeFindsASocketNoOneElseCanTake) {
  const std::string fixed = "/tmp/com.querbalt.mavikord-" + std::to_string(::getuid());
  const bool planted = ::mkdir(fixed.c_str(), 0755) == 0;
  if (planted) ::chmod(fixed.c_str(), 0755);
  struct Unplant {
    const std::string& path;
    bool planted;
    ~Unplant() {
      if (planted) ::rmdir(path.c_str());
    }
  } unplant{fixed, planted};
  test::TempDir base;
  std::string saved_cache;
  const char* c = std::getenv("XDG_CACHE_HOME");
  const bool had_cache = c != nullptr;
  if (c) saved_cache = c;
  ::unsetenv("XDG_RUNTIME_DIR");
  // "<cache>/com.querbalt.mavikord/instance/" is 31 more; the long name 30, the short one 16.
  const std::size_t room = sizeof(sockaddr_un{}.sun_path) - 1 - base.str().size() - 1 - 31;
  const struct {
    const char* what;
    std::size_t depth;  // of the cache folder below base
    bool in_tmp;
  } cases[] = {
      {"room for the short name only", room - 20, false},
      {"room for neither name", room - 10, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const auto cache = base.path() / std::string(k.depth, 'd');
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    auto running = first();
    ASSERT_TRUE(running);
    running->serve([](std::vector<std::string>, std::string) {});
    const std::string sock = named_socket(data.path());
    struct stat st{};
    const std::string folder = std::filesystem::path(sock).parent_path().string();
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << sock;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    EXPECT_EQ(st.st_uid, ::getuid());
    if (k.in_tmp) {
      EXPECT_TRUE(folder.starts_with("/tmp/com.querbalt.mavikord-") && folder != fixed) << folder;
    } else {
      EXPECT_EQ(folder, (cache / "com.querbalt.mavikord" / "instance").string());
    }
    auto later = SingleInstance::acquire(data.path(), {"mavikord"}, "/");
    ASSERT_TRUE(later) << later.error();
    EXPECT_FALSE(later->running) << "a second program started beside the first";
    running.reset();
    if (k.in_tmp) {
      EXPECT_FALSE(std::filesystem::exists(folder)) << "the folder made in /tmp was left behind";
    }
  }
  if (had_cache) ::setenv("XDG_CACHE_HOME", saved_cache.c_str(), 1);
  else ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace mk
