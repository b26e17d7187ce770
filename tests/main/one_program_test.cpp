// One running program per data folder, through the built program itself: a later start, window
// or bridge, hands its tracks to the running bridge and says where it serves; a program killed
// outright leaves nothing that stops the next start; another data folder is another program.
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "offload_runs/program_io.h"
#include "shell/child.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Served {
  std::string line;
  int port = 0;
  std::string token;
};

std::optional<Served> ready_line(test::Child& child) {
  auto line = child.read_line(30s);
  if (!line) return std::nullopt;
  const auto at = test::served_at(*line);
  if (!at) return std::nullopt;
  return Served{*line, at->port, at->token};
}

nlohmann::json take_opened_files(const Served& s) {
  httplib::Client c("127.0.0.1", s.port);
  c.set_connection_timeout(10);
  c.set_read_timeout(30);
  auto r = c.Post("/ipc/take_opened_files", {{"X-Mavikord-Token", s.token}}, "{}", "application/json");
  if (!r) return nullptr;
  return nlohmann::json::parse(r->body, nullptr, false);
}

struct OneProgram : ::testing::Test {
  test::TempDir home, runtime;
  void SetUp() override { ::chmod(runtime.str().c_str(), 0700); }
  std::map<std::string, std::string> env(const fs::path& h) const {
    return {{"HOME", h.string()}, {"XDG_DATA_HOME", test::kUnset}, {"XDG_CACHE_HOME", test::kUnset},
            {"XDG_CONFIG_HOME", test::kUnset}, {"MAVIKORD_SUPPORT_DIR", test::kUnset},
            {"XDG_RUNTIME_DIR", runtime.str()}, {"DISPLAY", test::kUnset}, {"WAYLAND_DISPLAY", test::kUnset},
            {"MAVIKORD_URL_UPDATE", "http://127.0.0.1:9/latest.json"}};
  }
  std::string track(const std::string& name) {
    test::write_file(home / name, "<gpx/>");
    return (home / name).string();
  }
};

TEST_F(OneProgram, LaterStartsHandTheirTracksToTheRunningBridge) {
  const std::string one = track("one.gpx"), two = track("two.gpx");
  test::Child first({test::program_path(), "--serve", "--port", "0"}, env(home.path()));
  auto served = ready_line(first);
  ASSERT_TRUE(served) << first.err();

  // A second bridge: the running one's address, and the track goes there.
  test::Child second({test::program_path(), "--serve", "--port", "0", one}, env(home.path()));
  EXPECT_EQ(second.read_line(40s), served->line);
  EXPECT_EQ(second.wait(40s), 0) << second.err();
  EXPECT_EQ(take_opened_files(*served), nlohmann::json::parse(R"({"ok": [")" + one + R"("]})"));

  // A window start (here without a display, where it would end with status 101 on its own)
  // hands over just the same.
  test::Child window({test::program_path(), two}, env(home.path()));
  EXPECT_EQ(window.read_line(40s), served->line);
  EXPECT_EQ(window.wait(40s), 0) << window.err();
  EXPECT_EQ(take_opened_files(*served), nlohmann::json::parse(R"({"ok": [")" + two + R"("]})"));
}

TEST_F(OneProgram, AKilledProgramDoesNotBlockTheNextStart) {
  test::Child first({test::program_path(), "--serve", "--port", "0"}, env(home.path()));
  auto before = ready_line(first);
  ASSERT_TRUE(before) << first.err();
  ::kill(first.pid(), SIGKILL);
  ASSERT_TRUE(first.wait(20s));

  test::Child next({test::program_path(), "--serve", "--port", "0"}, env(home.path()));
  auto after = ready_line(next);
  ASSERT_TRUE(after) << next.err();
  EXPECT_NE(after->token, before->token);  // a program of its own, not a hand-over to the dead one
  EXPECT_EQ(take_opened_files(*after), nlohmann::json::parse(R"({"ok": []})"));
}

TEST_F(OneProgram, AnotherDataFolderIsAnotherProgram) {
  test::TempDir other;
  test::Child first({test::program_path(), "--serve", "--port", "0"}, env(home.path()));
  auto a = ready_line(first);
  ASSERT_TRUE(a) << first.err();
  test::Child second({test::program_path(), "--serve", "--port", "0"}, env(other.path()));
  auto b = ready_line(second);
  ASSERT_TRUE(b) << second.err();
  EXPECT_NE(a->port, b->port);
  EXPECT_FALSE(second.wait(0ms)) << "the second program ended";
}

// A --call beside a running bridge is that bridge's to answer: run as a program of its own it
// wrote the same history, queue and journal beside it (and copied a card the bridge was
// copying). The answer is printed as a call's own is; a refusal is said on standard error.
TEST_F(OneProgram, ACallBesideTheRunningBridgeIsAnsweredThere) {
  const std::string one = track("one.gpx");
  test::Child bridge({test::program_path(), "--serve", "--port", "0", one}, env(home.path()));
  auto served = ready_line(bridge);
  ASSERT_TRUE(served) << bridge.err();

  struct Case {
    std::string command, args;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      // The bridge's own tracks: a program of the call's own has none.
      {"take_opened_files", "{}", 0, "[\n  \"" + one + "\"\n]\n", ""},
      {"take_opened_files", "{}", 0, "[]\n", ""},
      {"offload_resume", R"({"id": "1-nothere"})", 1, "", "This offload's plan wasn't found.\n"},
  };
  for (const auto& c : cases) {
    test::Child call({test::program_path(), "--call", c.command, c.args}, env(home.path()));
    std::string out;
    while (auto line = call.read_line(30s)) out += *line + "\n";
    EXPECT_EQ(call.wait(30s), c.status) << c.command << ": " << call.err();
    EXPECT_EQ(out, c.out) << c.command;
    EXPECT_EQ(call.err(), c.err) << c.command;
  }
  EXPECT_EQ(take_opened_files(*served), nlohmann::json::parse(R"({"ok": []})"));
  EXPECT_FALSE(bridge.wait(0ms)) << "the bridge ended";
}

// The one-program socket reads a handed command's arguments as a --call and the bridge read
// them: nested deeper than the strict reader takes, they get the same sentence and never reach
// the command, since each command copies its arguments and such a tree can't be copied without
// running out of stack. 128 levels (the request's own object one more) reach the command.
TEST_F(OneProgram, TheSocketRefusesArgumentsNestedTooDeep) {
  test::Child bridge({test::program_path(), "--serve", "--port", "0"}, env(home.path()));
  ASSERT_TRUE(ready_line(bridge)) << bridge.err();
  const std::string named = test::read_file(home / ".local/share/com.querbalt.mavikord/instance.lock");
  ASSERT_FALSE(named.empty());
  const std::string sock = named.substr(0, named.find('\n'));
  // Sends one request line as a later --call does; answers its first line.
  auto ask = [&](const std::string& request) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    timeval tv{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string line;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      // The program says it took a command before it answers it.
      for (char c; line.empty() || line == R"({"taken":true})";) {
        line.clear();
        while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line.push_back(c);
        if (line.empty()) break;
      }
    }
    ::close(fd);
    return nlohmann::json::parse(line, nullptr, false);
  };
  auto items = [](std::size_t levels) {
    return R"({"items":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  const nlohmann::json refused = {{"error", "The arguments are not a JSON object."}};
  const struct {
    const char* what;
    std::string args;
    bool refused;
  } cases[] = {
      {"forty thousand levels", items(40'000), true},
      {"129 levels", items(129), true},
      {"not an object", "[]", true},
      {"128 levels", items(128), false},
  };
  for (const auto& c : cases) {
    const auto answer = ask(R"({"call":"still_pairs","args":)" + c.args + "}\n");
    if (c.refused) {
      EXPECT_EQ(answer, refused) << c.what;
    } else {
      EXPECT_TRUE(answer.is_object() && answer.contains("error") && answer != refused) << c.what << ": " << answer.dump();
    }
  }
  EXPECT_FALSE(bridge.wait(0ms)) << "the bridge ended: " << bridge.err();
}

// What a --call printed and how it ended.
// What process `pid` has written on its Unix sockets that their other ends haven't read yet,
// as the kernel counts it (with its own bookkeeping on top of the bytes): it grows with each
// line sent to a program that is held still. None while it has no Unix socket.
std::optional<long> unread_sent(pid_t pid) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return std::nullopt;
  std::optional<long> total;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code link_ec;
    if (!fs::read_symlink(it->path(), link_ec).string().starts_with("socket:")) continue;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, std::stoi(it->path().filename().string()), 0));
    if (fd < 0) continue;
    int domain = 0, queued = 0;
    socklen_t len = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_UNIX &&
        ::ioctl(fd, SIOCOUTQ, &queued) == 0)
      total = total.value_or(0) + queued;
    ::close(fd);
  }
  ::close(pidfd);
  return total;
}

struct Called {
  std::optional<int> status;
  std::string out, err;
};

// A script's copies, whatever else runs on the data folder. Each home is one data folder.
struct HandedWork : OneProgram {
  static constexpr std::chrono::milliseconds kSlow = std::chrono::seconds(90);

  static Called run(test::Child& child) {
    Called c;
    while (auto line = child.read_line(kSlow)) c.out += *line + "\n";
    c.status = child.wait(kSlow);
    c.err = child.err();
    return c;
  }
  Called call(const fs::path& h, const std::string& command, const nlohmann::json& args,
              std::map<std::string, std::string> extra = {}) {
    test::Child child({test::program_path(), "--call", command, args.dump()}, env_of(h, std::move(extra)));
    return run(child);
  }
  // The environment of every program of home `h`: a home of the conformance table gives each
  // the same stand-in helpers and slowed copies (under a /SLOW folder), hosts and calls alike.
  std::map<std::string, std::string> env_of(const fs::path& h, std::map<std::string, std::string> extra = {}) const {
    auto e = env(h);
    if (fs::exists(h / "res")) {
      e["MAVIKORD_RESOURCE_DIR"] = (h / "res").string();
      if (offload_slowing_allowed()) {
        e["MAVIKORD_TEST_OFFLOAD_RATE"] = "2000000";
        e["MAVIKORD_TEST_OFFLOAD_SLOW_PATH"] = "/SLOW";
      }
    }
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }
  // A card of `files` files of `size` bytes, each of its own bytes.
  static void make_card(const fs::path& root, int files, std::size_t size) {
    for (int k = 0; k < files; ++k) {
      std::string bytes(size, '\0');
      for (std::size_t i = 0; i < size; i += 512) bytes[i] = static_cast<char>(k * 37 + i / 512);
      test::write_file(root / ("CLIPS/C" + std::to_string(k) + ".MOV"), bytes);
    }
  }
  nlohmann::json start_args(const fs::path& h, const fs::path& card, const fs::path& dest) {
    Called check = call(h, "offload_check_card", {{"path", card.string()}});
    EXPECT_EQ(check.status, 0) << check.err;
    auto identity = nlohmann::json::parse(check.out, nullptr, false);
    return {{"source", card.string()}, {"dests", {dest.string()}}, {"rollPath", "Day 1/A001"},
            {"fingerprint", identity.is_object() ? identity["identity"]["fingerprint"] : nlohmann::json()},
            {"algorithm", "xxh64"}, {"fullVerify", false}};
  }
  static nlohmann::json stored_row(const fs::path& h, const std::string& id) {
    auto rows = nlohmann::json::parse(test::read_file(h / ".local/share/com.querbalt.mavikord/offloads/index.json"), nullptr, false);
    if (rows.is_array())
      for (const auto& r : rows)
        if (r.is_object() && r["id"] == id) return r;
    return nullptr;
  }
  static std::string id_of(const Called& c) {
    auto j = nlohmann::json::parse(c.out, nullptr, false);
    return j.is_string() ? j.get<std::string>() : std::string();
  }

  // The script: a copy that ends done, one that doesn't (a file of another's in the way), its
  // resume once that file is gone, and a queue whose first card changed after its check. Each
  // call's lines with the home and the offload ids put as words, and its status; every copy a
  // call said was done is done in the history the moment the call has ended.
  // One call's lines with the home and the offload ids put as words, and its status.
  static std::string noted(const fs::path& h, const std::string& what, const Called& c) {
    std::string text = c.out + "|" + c.err;
    text = std::regex_replace(text, std::regex(h.string()), "<home>");
    text = std::regex_replace(text, std::regex("[0-9a-f]{8}-[0-9a-f]{8}"), "<id>");
    // Said only while the copy still runs at the answer, which the clock decides.
    text = std::regex_replace(text, std::regex("Waiting for the work this command started to end\\.[^\n]*\n"), "");
    // Said by a call that is itself the running program, of the calls handed to it.
    text = std::regex_replace(text, std::regex("Waiting for the commands other calls handed to this one to end\\.[^\n]*\n"), "");
    return what + " " + (c.status ? std::to_string(*c.status) : "none") + ": " + text;
  }

  std::vector<std::string> script(const fs::path& h) {
    std::vector<std::string> said;
    auto note = [&](const std::string& what, const Called& c) { said.push_back(noted(h, what, c)); };
    make_card(h / "GOOD01", 3, 200 * 1024);
    make_card(h / "BLOCKED01", 2, 4096);
    make_card(h / "CHANGED01", 1, 4096);
    make_card(h / "GOOD02", 1, 4096);
    test::write_file(h / "b/CLIPS/C0.MOV", "another file under the same name");

    Called done = call(h, "offload_start", {{"args", start_args(h, h / "GOOD01", h / "a")}});
    EXPECT_EQ(stored_row(h, id_of(done))["status"], "done") << "the call ended before its copy was verified";
    note("start", done);
    Called stopped = call(h, "offload_start", {{"args", start_args(h, h / "BLOCKED01", h / "b")}});
    note("start blocked", stopped);
    fs::remove(h / "b/CLIPS/C0.MOV");
    Called resumed = call(h, "offload_resume", {{"id", id_of(stopped)}});
    EXPECT_EQ(stored_row(h, id_of(stopped))["status"], "done") << "the call ended before its resume was verified";
    note("resume", resumed);
    auto item = [&](const std::string& label, nlohmann::json start) {
      return nlohmann::json{{"key", label}, {"label", label}, {"start", std::move(start)}, {"resume", nullptr},
                            {"bytes", 4096}, {"wholeVolume", false}};
    };
    nlohmann::json items = {item("CHANGED01", start_args(h, h / "CHANGED01", h / "c"))};
    test::write_file(h / "CHANGED01/CLIPS/C9.MOV", "shot after the check");
    items.push_back(item("GOOD02", start_args(h, h / "GOOD02", h / "d")));
    Called added = call(h, "offload_queue_add", {{"items", items}});
    EXPECT_EQ(added.status, 0) << added.err;
    Called ran = call(h, "offload_queue_start", nlohmann::json::object());
    EXPECT_TRUE(fs::exists(h / "d/CLIPS/C0.MOV")) << "the queue call ended before its card was copied";
    note("queue", ran);
    return said;
  }

  // Where a script's calls go.
  enum class Host { none, bridge, window, call };

  // The stand-in ffmpeg and ffprobe of a table home: a clip named HOSTCLIP waits until the home
  // holds "release" (the command of a --call that hosts the case), LONGCLIP takes five seconds
  // (a command that outlasts its host's own); each says it began in "<name>-began".
  static void make_helpers(const fs::path& h) {
    fs::create_directories(h / "res/ffmpeg");
    const std::string script = "#!/bin/sh\ncase \"$*\" in\n"
                               "  *HOSTCLIP*) echo $$ >> '" + (h / "host-began").string() + "'\n"
                               "    while [ ! -e '" + (h / "release").string() + "' ]; do sleep 0.05; done ;;\n"
                               "  *LONGCLIP*) echo $$ >> '" + (h / "long-began").string() + "'; sleep 5 ;;\n"
                               "esac\nexit 1\n";
    for (const char* name : {"ffmpeg", "ffprobe"}) {
      test::write_file(h / "res/ffmpeg" / name, script);
      fs::permissions(h / "res/ffmpeg" / name, fs::perms::owner_all);
    }
    test::write_file(h / "HOSTCLIP.mp4", "a clip's bytes");
    test::write_file(h / "LONGCLIP.mp4", "a clip's bytes");
  }
  static nlohmann::json shots_of(const fs::path& clip) {
    return {{"clips", nlohmann::json::array({{{"path", clip.string()}}})}, {"words", nlohmann::json::array()}};
  }
  static bool wait_for(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + kSlow;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    return done();
  }
  // Whether `pid` is the program and catches SIGINT. (Before its exec the child has the test's
  // own handlers, which the exec then drops.)
  static bool hears_stop(pid_t pid) {
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || exe != fs::canonical(test::program_path(), ec)) return false;
    const std::string status = test::read_file("/proc/" + std::to_string(pid) + "/status");
    for (const char* field : {"SigCgt:\t"}) {
      const auto at = status.find(field);
      if (at != std::string::npos && (std::stoull(status.substr(at + 8, 16), nullptr, 16) & (1u << (SIGINT - 1))) != 0)
        return true;
    }
    return false;
  }
  // The running program of home `h` listens: its lock names its socket.
  static bool listens(const fs::path& h) {
    return test::read_file(h / ".local/share/com.querbalt.mavikord/instance.lock").substr(0, 1) == "/";
  }

  // A --call that is the running program while one case runs: its own command (a clip's
  // helper) waits for "release".
  struct CallHost {
    std::optional<test::Child> child;
  };
  void start_call_host(const fs::path& h, CallHost& host) {
    fs::remove(h / "release");
    fs::remove(h / "host-began");
    host.child.emplace(std::vector<std::string>{test::program_path(), "--call", "sense_shots", shots_of(h / "HOSTCLIP.mp4").dump()},
                       env_of(h));
    EXPECT_TRUE(wait_for([&] { return fs::exists(h / "host-began") || host.child->wait(0ms); })) << "the host never began";
    EXPECT_TRUE(listens(h)) << host.child->err();
  }
  void end_call_host(const fs::path& h, CallHost& host) {
    test::write_file(h / "release", "");
    EXPECT_TRUE(host.child->wait(kSlow)) << "the hosting call never ended";
    host.child.reset();
  }

  // The cases of the table beside the script, one home each, with `host` the program the calls
  // go to (its pid to hold it still; for Host::call a hosting call for each case).
  std::vector<std::string> cases(const fs::path& h, Host host, pid_t host_pid) {
    std::vector<std::string> said;
    CallHost hosting;
    auto begin = [&] {
      if (host == Host::call) start_call_host(h, hosting);
      return host == Host::call ? hosting.child->pid() : host_pid;
    };
    auto end = [&] {
      if (host == Host::call) end_call_host(h, hosting);
    };

    // A command that isn't a copy and outlasts its host's own: a --call that was the program
    // ended three seconds after its own, under it ("Couldn't start … Mavikord is closing").
    {
      begin();
      test::Child longer({test::program_path(), "--call", "sense_shots", shots_of(h / "LONGCLIP.mp4").dump()}, env_of(h));
      EXPECT_TRUE(wait_for([&] { return fs::exists(h / "long-began") || longer.wait(0ms); }));
      end_in_a_moment(h, host);
      said.push_back(noted(h, "outlasting", run(longer)));
      end();
    }

    // A stop that reaches the program with its request: the command doesn't run, as a call alone
    // stopped before it began. Handed over, the stop was lost and the copy ran to its end.
    {
      make_card(h / "EARLY01", 1, 4096);
      const auto args = start_args(h, h / "EARLY01", h / "e");
      const pid_t held = begin();
      if (host != Host::none) ::kill(held, SIGSTOP);
      test::Child early({test::program_path(), "--call", "offload_start", nlohmann::json{{"args", args}}.dump()}, env_of(h));
      const auto until = std::chrono::steady_clock::now() + kSlow;
      // Alone, the call runs a millisecond at a time and is looked at while held still, so the
      // stop is on its way before its command could begin, however long this thread waits for
      // the machine between two looks.
      auto held_still = [&] {
        ::kill(early.pid(), SIGSTOP);
        for (const auto stop_until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < stop_until;) {
          const std::string stat = test::read_file("/proc/" + std::to_string(early.pid()) + "/stat");
          const auto close = stat.rfind(')');
          if (close == std::string::npos || close + 2 >= stat.size() || std::string_view("TtZX").contains(stat[close + 2])) return;
          std::this_thread::sleep_for(100us);
        }
      };
      if (host == Host::none) held_still();
      while (!hears_stop(early.pid()) && std::chrono::steady_clock::now() < until && !early.wait(0ms)) {
        if (host != Host::none) continue;
        ::kill(early.pid(), SIGCONT);
        std::this_thread::sleep_for(1ms);
        held_still();
      }
      // Its request sent: lying unread at the program held still.
      long request_sent = 0;
      if (host != Host::none) {
        EXPECT_TRUE(wait_for([&] { return unread_sent(early.pid()).value_or(0) > 0 || early.wait(0ms); }))
            << "the request never went";
        request_sent = unread_sent(early.pid()).value_or(0);
        EXPECT_GT(request_sent, 0) << "the call ended before it sent its request: " << early.err();
      }
      ::kill(early.pid(), SIGINT);
      if (host == Host::none) ::kill(early.pid(), SIGCONT);
      if (host != Host::none) {
        // Its stop sent behind the request, both unread until the program goes on.
        EXPECT_TRUE(wait_for([&] { return unread_sent(early.pid()).value_or(0) > request_sent || early.wait(0ms); }))
            << "the stop never went: " << early.err();
        ::kill(held, SIGCONT);
      }
      said.push_back(noted(h, "stopped before", run(early)));
      EXPECT_FALSE(fs::exists(h / "e/CLIPS/C0.MOV")) << "the stopped command ran";
      end();
    }

    if (!offload_slowing_allowed()) return said;  // the rest needs slowed copies

    // A queued card beside a runner already at work: the start follows it to its end, and the
    // runner's call hears only of its own. It ended at once with its card still waiting.
    {
      begin();
      make_card(h / "SLOWQ1", 4, 1 << 20);
      make_card(h / "QUEUED02", 1, 4096);
      auto item = [&](const std::string& label, nlohmann::json start) {
        return nlohmann::json{{"key", label}, {"label", label}, {"start", std::move(start)}, {"resume", nullptr},
                              {"bytes", 4096}, {"wholeVolume", false}};
      };
      // Slowed on the card and the drive, so it surely still runs when the next card comes.
      const auto first = item("SLOWQ1", start_args(h, h / "SLOWQ1", h / "SLOWQ1-drive")),
                 later = item("QUEUED02", start_args(h, h / "QUEUED02", h / "q2"));
      EXPECT_EQ(call(h, "offload_queue_add", {{"items", {first}}}).status, 0);
      test::Child runner({test::program_path(), "--call", "offload_queue_start", "{}"}, env_of(h));
      const fs::path queue = h / ".local/share/com.querbalt.mavikord/offloads/queue.json";
      auto working = [&] {
        const auto q = nlohmann::json::parse(test::read_file(queue), nullptr, false);
        if (q.is_object() && q["entries"].is_array())
          for (const auto& e : q["entries"])
            if (e["item"]["key"] == "SLOWQ1") return e["state"] == "running";
        return false;
      };
      EXPECT_TRUE(wait_for(working)) << "the runner never took its card: " << runner.err();
      EXPECT_EQ(call(h, "offload_queue_add", {{"items", {later}}}).status, 0);
      Called started = call(h, "offload_queue_start", nlohmann::json::object());
      EXPECT_TRUE(fs::exists(h / "q2/CLIPS/C0.MOV")) << "the start ended before its card was copied";
      said.push_back(noted(h, "queued beside a runner", started));
      said.push_back(noted(h, "the runner", run(runner)));
      end();
    }

    // A stop during the work: the copy stops between blocks, resumable.
    {
      make_card(h / "SLOWC", 4, 1 << 20);
      const auto args = start_args(h, h / "SLOWC", h / "s");
      begin();
      test::Child copying({test::program_path(), "--call", "offload_start", nlohmann::json{{"args", args}}.dump()}, env_of(h));
      auto id = copying.read_line(kSlow);
      EXPECT_TRUE(id) << copying.err();
      ::kill(copying.pid(), SIGINT);
      Called c = run(copying);
      c.out = (id ? *id + "\n" : std::string()) + c.out;
      said.push_back(noted(h, "stopped during", c));
      if (id) {
        EXPECT_EQ(stored_row(h, nlohmann::json::parse(*id).get<std::string>())["status"], "stopped");
      }
      end();
    }
    return said;
  }
  // A hosting call's own command ends now, its handed one still running.
  void end_in_a_moment(const fs::path& h, Host host) {
    if (host == Host::call) test::write_file(h / "release", "");
  }

  // The whole table for one host in home `h`: the script, then the cases.
  std::vector<std::string> table(const fs::path& h, Host host) {
    make_helpers(h);
    std::optional<test::Child> program;
    if (host == Host::bridge) {
      program.emplace(std::vector<std::string>{test::program_path(), "--serve", "--port", "0"}, env_of(h));
      EXPECT_TRUE(ready_line(*program)) << program->err();
    } else if (host == Host::window) {
      auto e = env_of(h);
      e["DISPLAY"] = std::getenv("DISPLAY");
      program.emplace(std::vector<std::string>{test::program_path()}, e);
      // The window listens once its lock names its socket; a call before that waits for it.
      EXPECT_TRUE(wait_for([&] { return listens(h) || program->wait(0ms); })) << program->err();
    }
    std::vector<std::string> said;
    if (host == Host::call) {
      CallHost hosting;
      start_call_host(h, hosting);
      said = script(h);
      end_call_host(h, hosting);
    } else {
      said = script(h);
    }
    for (auto& c : cases(h, host, program ? program->pid() : 0)) said.push_back(std::move(c));
    if (program) {
      EXPECT_FALSE(program->wait(0ms)) << "the host ended: " << program->err();
      ::kill(program->pid(), SIGTERM);
      EXPECT_TRUE(program->wait(kSlow));
    }
    return said;
  }
};

// A --call behaves as one that runs alone whatever else runs on its data folder (a bridge, a
// window, another --call that is the program): the same lines on standard output and error,
// the same status, ending only once its work has ended. Each host runs the table in a home of
// its own, at the same time.
TEST_F(HandedWork, AScriptOfCallsSaysTheSameWhateverRuns) {
  const char* display = std::getenv("DISPLAY");
  const bool windowed = display && *display;
  test::TempDir homes[4];
  std::vector<std::string> said[4];
  const Host hosts[4] = {Host::none, Host::bridge, Host::window, Host::call};
  {
    std::vector<std::jthread> running;
    for (int k = 0; k < 4; ++k)
      if (hosts[k] != Host::window || windowed)
        running.emplace_back([&, k] { said[k] = table(homes[k].path(), hosts[k]); });
  }
  const auto& expected = said[0];
  ASSERT_GE(expected.size(), 6u);
  EXPECT_EQ(expected[0].substr(0, 8), "start 0:") << expected[0];
  EXPECT_NE(expected[1].find("start blocked 1: \"<id>\"\n|Offload <id> ended stopped. Not finished: "), std::string::npos)
      << expected[1];
  EXPECT_NE(expected[2].find("Offload <id> ended done."), std::string::npos) << expected[2];
  // No call was handed to these: however long the program's own work takes to close, they
  // wait for no one else's copies.
  for (const auto& line : expected) EXPECT_EQ(line.find("handed to this one"), std::string::npos) << line;
  EXPECT_NE(expected[3].find("queue 1: null\n|CHANGED01 wasn't copied. The card has changed since it was checked."),
            std::string::npos) << expected[3];
  EXPECT_EQ(expected[4].find("closing"), std::string::npos) << expected[4];
  EXPECT_EQ(expected[5], "stopped before 1: |Stopping this command; a copy stops at its next block and can be resumed.\n");
  if (offload_slowing_allowed()) {
    ASSERT_EQ(expected.size(), 9u);
    EXPECT_TRUE(expected[6].starts_with("queued beside a runner 0: null\n|Offload <id> ended done.\n")) << expected[6];
    EXPECT_EQ(expected[6].find("Offload", 40), std::string::npos) << expected[6];
    EXPECT_TRUE(expected[7].starts_with("the runner 0: null\n|Offload <id> ended done.\n")) << expected[7];
    EXPECT_EQ(expected[7].find("Offload", 30), std::string::npos) << "another call's card: " << expected[7];
    EXPECT_NE(expected[8].find("stopped during 1: \"<id>\"\n|Stopping this command; a copy stops at its next block and can be "
                               "resumed.\nOffload <id> ended stopped. Stopped before it finished."),
              std::string::npos) << expected[8];
  }
  const char* names[4] = {"nothing running", "beside a bridge", "beside a window", "handed to a call that is the program"};
  for (int k = 1; k < 4; ++k)
    if (hosts[k] != Host::window || windowed) {
      EXPECT_EQ(said[k], expected) << names[k];
    }
  if (!windowed) GTEST_SKIP() << "no display (DISPLAY unset); ./test.sh starts Xvfb";
}

// A call handed to a --call that is itself the running program: the later call waits for its
// own copy and hears only of it; the earlier one hears only of its own, and ends only once the
// copy handed to it has ended. The earlier ended under the later one's copy, printed its end,
// and took its failure for its own.
TEST_F(HandedWork, ACallHandedToACallIsFollowedByItsOwnCaller) {
  if (!offload_slowing_allowed()) GTEST_SKIP() << "a release build never slows its copies (MAVIKORD_TEST_OFFLOAD_RATE)";
  const fs::path h = home.path();
  // Seconds of copying each, so the second call surely comes while the first copies, and its
  // copy outlasts the first one's.
  make_card(h / "SLOWA", 4, 1 << 20);
  make_card(h / "SLOWB", 6, 1 << 20);
  test::write_file(h / "b/CLIPS/C5.MOV", "another file under the same name");
  const auto a_args = start_args(h, h / "SLOWA", h / "a"), b_args = start_args(h, h / "SLOWB", h / "b");
  // 2 MB/s for every read and write of the first call's process, which runs both copies.
  auto slowed = env(h);
  slowed["MAVIKORD_TEST_OFFLOAD_RATE"] = "2000000";
  slowed["MAVIKORD_TEST_OFFLOAD_SLOW_PATH"] = "/SLOW";
  test::Child first({test::program_path(), "--call", "offload_start", nlohmann::json{{"args", a_args}}.dump()}, slowed);
  auto a_id = first.read_line(kSlow);
  ASSERT_TRUE(a_id) << first.err();

  test::Child second({test::program_path(), "--call", "offload_start", nlohmann::json{{"args", b_args}}.dump()}, env(h));
  auto b_id = second.read_line(kSlow);
  ASSERT_TRUE(b_id) << second.err();
  ASSERT_FALSE(first.wait(0ms)) << "the first call ended before the second was handed to it";
  Called b = run(second);
  EXPECT_EQ(b.status, 1) << b.err;
  EXPECT_NE(b.err.find("Offload " + nlohmann::json::parse(*b_id).get<std::string>() + " ended stopped. Not finished: "),
            std::string::npos) << b.err;
  EXPECT_EQ(b.err.find(nlohmann::json::parse(*a_id).get<std::string>()), std::string::npos) << b.err;
  EXPECT_EQ(stored_row(h, nlohmann::json::parse(*b_id))["status"], "stopped");
  for (int k = 0; k < 5; ++k) EXPECT_TRUE(fs::exists(h / "b/CLIPS" / ("C" + std::to_string(k) + ".MOV"))) << k;

  Called a = run(first);
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_NE(a.err.find("Offload " + nlohmann::json::parse(*a_id).get<std::string>() + " ended done."), std::string::npos)
      << a.err;
  EXPECT_EQ(a.err.find(nlohmann::json::parse(*b_id).get<std::string>()), std::string::npos) << "another call's copy: " << a.err;
  EXPECT_NE(a.err.find("Waiting for the commands other calls handed to this one to end."), std::string::npos) << a.err;
  EXPECT_EQ(stored_row(h, nlohmann::json::parse(*a_id))["status"], "done");
}

// Ctrl+C of a call handed to a running bridge stops that call's copy there, between blocks and
// resumable, as Ctrl+C of a call alone does; the call says so, ends with status 1, and the
// bridge goes on.
TEST_F(HandedWork, CtrlCOfAHandedCallStopsItsCopyResumably) {
  if (!offload_slowing_allowed()) GTEST_SKIP() << "a release build never slows its copies (MAVIKORD_TEST_OFFLOAD_RATE)";
  const fs::path h = home.path();
  make_card(h / "SLOWC", 8, 1 << 20);
  const auto args = start_args(h, h / "SLOWC", h / "c");
  auto slowed = env(h);
  slowed["MAVIKORD_TEST_OFFLOAD_RATE"] = "2000000";
  test::Child bridge({test::program_path(), "--serve", "--port", "0"}, slowed);
  ASSERT_TRUE(ready_line(bridge)) << bridge.err();
  test::Child handed({test::program_path(), "--call", "offload_start", nlohmann::json{{"args", args}}.dump()}, env(h));
  auto id_line = handed.read_line(kSlow);
  ASSERT_TRUE(id_line) << handed.err();
  const std::string id = nlohmann::json::parse(*id_line).get<std::string>();
  ::kill(handed.pid(), SIGINT);
  Called c = run(handed);
  EXPECT_EQ(c.status, 1) << c.err;
  EXPECT_NE(c.err.find("Stopping this command; a copy stops at its next block and can be resumed.\n"), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("Offload " + id + " ended stopped. Stopped before it finished. Resume copies only what's missing."),
            std::string::npos) << c.err;
  EXPECT_EQ(stored_row(h, id)["status"], "stopped");
  EXPECT_FALSE(bridge.wait(0ms)) << "the bridge ended: " << bridge.err();
  ::kill(bridge.pid(), SIGTERM);
  EXPECT_EQ(bridge.wait(kSlow), 0);

  Called resumed = call(h, "offload_resume", {{"id", id}});
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(stored_row(h, id)["status"], "done");
}

// A stop sent the moment the ready line is read ends the bridge: the line went out before the
// server's loop ran, and a stop before it was dropped, leaving a program serving on. Many
// quick starts, a few at a time, each stopped on its ready line.
TEST_F(OneProgram, AStopOnTheReadyLineEndsTheBridge) {
  constexpr int kRounds = 6, kAtOnce = 5;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<test::TempDir>> homes;
    std::vector<std::unique_ptr<test::Child>> bridges;
    for (int k = 0; k < kAtOnce; ++k) {
      homes.push_back(std::make_unique<test::TempDir>());
      bridges.push_back(std::make_unique<test::Child>(std::vector<std::string>{test::program_path(), "--serve", "--port", "0"},
                                                      env(homes.back()->path())));
    }
    for (auto& b : bridges) {
      auto line = b->read_line(60s);
      ASSERT_TRUE(line) << "no ready line: " << b->err();
      ::kill(b->pid(), SIGTERM);
    }
    for (auto& b : bridges) {
      auto status = b->wait(60s);
      if (!status) ::kill(b->pid(), SIGKILL);
      EXPECT_EQ(status, 0) << "round " << round << ": the bridge went on after its stop";
    }
  }
}

}  // namespace
}  // namespace mk
