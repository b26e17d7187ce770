// The Linux keep-awake guard: silent and harmless without a system bus, and a real logind
// inhibitor (asked for with the right words, ended on release) when logind answers.
#include "offload/power/keep_awake.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/silent_listener.h"
#include "support/temp_dir.h"

extern char** environ;

namespace mk {
namespace {

using namespace std::chrono_literals;

// Sets an environment variable for one test and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(KeepAwakeLinux, WithoutSystemBusHoldsNothingSaysNothingAndReturnsAtOnce) {
  test::TempDir dir;
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  {
    KeepAwake guard = keep_awake();
    EXPECT_FALSE(guard.held());
    release_keep_awake(guard);
    release_keep_awake(guard);  // twice is harmless
    EXPECT_FALSE(guard.held());
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_LT(took, 1s);
}

// A system bus whose connections queue up and that nobody ever answers, for one test.
struct SilentSystemBus {
  test::TempDir dir;
  std::string path = (dir / "silent").string();
  test::SilentListener listener{path};
  ScopedEnv bus{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + path};
};

TEST(KeepAwakeLinux, ABusThatNeverAnswersCostsAFewSecondsAtMost) {
  SilentSystemBus bus;
  ASSERT_TRUE(bus.listener.ok());

  const auto start = std::chrono::steady_clock::now();
  KeepAwake guard = keep_awake();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(guard.held());
  EXPECT_LT(took, 8s);
}

// Asked beside the start, a bus that never answers costs the start nothing, and neither does
// the release of a guard whose answer hasn't come.
TEST(KeepAwakeLinux, ASoonGuardWaitsForNoBus) {
  SilentSystemBus bus;
  ASSERT_TRUE(bus.listener.ok());

  const auto start = std::chrono::steady_clock::now();
  {
    KeepAwake guard = keep_awake_soon();
    EXPECT_FALSE(guard.held());
    release_keep_awake(guard);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// A private message bus with a stand-in for systemd-logind that answers Inhibit with the
// write end of a pipe, as logind does with its FIFO: the guard's release shows as end of file.
class FakeLogind {
 public:
  // `answer_after`: how long Inhibit waits for its answer (a busy logind).
  explicit FakeLogind(const std::filesystem::path& dir, std::chrono::milliseconds answer_after = {})
      : answer_after_(answer_after) {
    const std::string socket = "unix:path=" + (dir / "bus").string();
    std::vector<std::string> args{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + socket};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, argv.data(), environ) != 0) daemon_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (daemon_ < 0) return;

    // The daemon needs a moment to listen; give it at most five seconds.
    DBusError error;
    dbus_error_init(&error);
    for (int i = 0; i < 100 && conn_ == nullptr; ++i) {
      if (std::filesystem::exists(dir / "bus")) conn_ = dbus_connection_open_private(socket.c_str(), &error);
      if (dbus_error_is_set(&error)) dbus_error_free(&error);
      if (conn_ == nullptr) std::this_thread::sleep_for(50ms);
    }
    if (conn_ == nullptr) return;
    dbus_connection_set_exit_on_disconnect(conn_, FALSE);
    if (!dbus_bus_register(conn_, &error) ||
        dbus_bus_request_name(conn_, "org.freedesktop.login1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      dbus_error_free(&error);
      dbus_connection_close(conn_);
      dbus_connection_unref(conn_);
      conn_ = nullptr;
      return;
    }
    address_ = socket;
    server_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }

  ~FakeLogind() {
    if (server_.joinable()) {
      server_.request_stop();
      server_.join();
    }
    if (conn_ != nullptr) {
      dbus_connection_close(conn_);
      dbus_connection_unref(conn_);
    }
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
    for (int fd : held_) ::close(fd);
  }

  bool running() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

  std::vector<std::string> last_call() {
    std::lock_guard lock(mutex_);
    return last_call_;
  }
  int calls() const { return calls_; }

  // The read end of the most recent inhibitor's pipe.
  int inhibitor() {
    std::lock_guard lock(mutex_);
    return held_.empty() ? -1 : held_.back();
  }

 private:
  void serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      dbus_connection_read_write(conn_, 50);
      while (DBusMessage* msg = dbus_connection_pop_message(conn_)) {
        if (dbus_message_is_method_call(msg, "org.freedesktop.login1.Manager", "Inhibit")) answer(msg);
        dbus_message_unref(msg);
      }
    }
  }

  void answer(DBusMessage* msg) {
    const char* what = nullptr;
    const char* who = nullptr;
    const char* why = nullptr;
    const char* mode = nullptr;
    DBusError error;
    dbus_error_init(&error);
    std::vector<std::string> call;
    if (dbus_message_get_args(msg, &error, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING,
                              &why, DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID)) {
      call = {what, who, why, mode};
    }
    dbus_error_free(&error);
    std::this_thread::sleep_for(answer_after_);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    // Recorded before the reply goes out: the guard's caller looks as soon as it returns.
    {
      std::lock_guard lock(mutex_);
      last_call_ = call;
      held_.push_back(ends[0]);
      ++calls_;
    }
    DBusMessage* reply = dbus_message_new_method_return(msg);
    dbus_message_append_args(reply, DBUS_TYPE_UNIX_FD, &ends[1], DBUS_TYPE_INVALID);  // dup'ed by libdbus
    dbus_connection_send(conn_, reply, nullptr);
    dbus_connection_flush(conn_);
    dbus_message_unref(reply);
    ::close(ends[1]);
  }

  std::chrono::milliseconds answer_after_;
  pid_t daemon_ = -1;
  DBusConnection* conn_ = nullptr;
  std::string address_;
  std::mutex mutex_;
  std::vector<std::string> last_call_;
  std::vector<int> held_;
  std::atomic<int> calls_ = 0;
  std::jthread server_;
};

// True when the pipe's write end has been closed everywhere, waiting up to `wait`.
bool ended(int read_end, std::chrono::milliseconds wait) {
  pollfd p{read_end, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char byte;
  return ::read(read_end, &byte, 1) == 0;
}

TEST(KeepAwakeLinux, HoldsALogindSleepInhibitorUntilReleased) {
  test::TempDir dir;
  FakeLogind logind(dir.path());
  if (!logind.running()) GTEST_SKIP() << "dbus-daemon could not be started for a private bus";
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", logind.address());

  KeepAwake guard = keep_awake();
  ASSERT_TRUE(guard.held());
  EXPECT_EQ(logind.last_call(),
            (std::vector<std::string>{"sleep", "Mavikord", "Mavikord is copying a card", "block"}));
  const int inhibitor = logind.inhibitor();
  ASSERT_GE(inhibitor, 0);
  EXPECT_FALSE(ended(inhibitor, 0ms));

  release_keep_awake(guard);
  EXPECT_FALSE(guard.held());
  EXPECT_TRUE(ended(inhibitor, 2000ms));
  release_keep_awake(guard);  // a second release closes nothing else
  EXPECT_EQ(logind.calls(), 1);
}

// Asked beside the start: held from logind's answer on; released before the answer, the
// inhibitor it brings is ended as it arrives, never kept for the program's life.
TEST(KeepAwakeLinux, ASoonGuardHoldsFromTheAnswerAndALateAnswerIsEnded) {
  test::TempDir dir;
  FakeLogind logind(dir.path(), 300ms);
  if (!logind.running()) GTEST_SKIP() << "dbus-daemon could not be started for a private bus";
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", logind.address());

  KeepAwake held = keep_awake_soon();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!held.held() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(held.held());
  EXPECT_EQ(logind.last_call(),
            (std::vector<std::string>{"sleep", "Mavikord", "Mavikord is copying a card", "block"}));
  const int first = logind.inhibitor();
  EXPECT_FALSE(ended(first, 0ms));
  release_keep_awake(held);
  EXPECT_FALSE(held.held());
  EXPECT_TRUE(ended(first, 2000ms));

  {
    KeepAwake early = keep_awake_soon();
    release_keep_awake(early);  // long before logind answers
  }
  while (logind.calls() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(logind.calls(), 2);
  const int second = logind.inhibitor();
  ASSERT_NE(second, first);
  EXPECT_TRUE(ended(second, 5000ms));
}

TEST(KeepAwakeLinux, ConcurrentGuardsAreIndependentAndScopeEndReleases) {
  test::TempDir dir;
  FakeLogind logind(dir.path());
  if (!logind.running()) GTEST_SKIP() << "dbus-daemon could not be started for a private bus";
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", logind.address());

  KeepAwake first = keep_awake();
  ASSERT_TRUE(first.held());
  const int first_end = logind.inhibitor();
  int second_end = -1;
  {
    KeepAwake second = keep_awake();
    ASSERT_TRUE(second.held());
    second_end = logind.inhibitor();
    // Handing the guard on keeps it in force: the moved-from one releases nothing.
    KeepAwake moved = std::move(second);
    EXPECT_FALSE(second.held());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(moved.held());
  }
  EXPECT_TRUE(ended(second_end, 2000ms));
  EXPECT_FALSE(ended(first_end, 0ms));
  EXPECT_TRUE(first.held());
}

}  // namespace
}  // namespace mk
