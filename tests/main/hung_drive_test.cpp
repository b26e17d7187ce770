// The whole program beside a drive that has stopped answering (a FUSE drive that answers its
// first request and none after, in a mount namespace of the test's own): the commands that
// weren't given it answer in time, a bridge serving a picture from it ends within its grace,
// and a call stuck on it, stopped or killed, leaves its data folder to the next start at once.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/path_checks.h"
#include "shell/child.h"
#include "support/hung_mount.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// As long as any wait here may take; only a failing test waits this long.
constexpr std::chrono::milliseconds kSlow = 60s;
// What a command that doesn't need the hung drive may take here. A user waits 2 s at most on
// a machine at rest (the drive list waits 1.5 s for the drives); a loaded test machine gets
// room on top, still far less than any wait on the drive (for ever).
constexpr std::chrono::milliseconds kAnswerIn = 10s;
// A start on a data folder let go of: the program's own start-up on a loaded machine, far
// less than the half minute a start waits for a running program that doesn't answer.
constexpr std::chrono::milliseconds kStartsAtOnce = 15s;

std::map<std::string, std::string> env_for(const fs::path& home) {
  return {{"HOME", home.string()}, {"XDG_DATA_HOME", test::kUnset}, {"XDG_CACHE_HOME", test::kUnset},
          {"XDG_CONFIG_HOME", test::kUnset}, {"XDG_RUNTIME_DIR", test::kUnset},
          {"MAVIKORD_SUPPORT_DIR", test::kUnset}, {"MAVIKORD_URL_UPDATE", "http://127.0.0.1:9/latest.json"}};
}

fs::path lock_of(const fs::path& home) { return home / ".local/share/com.querbalt.mavikord/instance.lock"; }

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Whether the offload history in `home` holds the offload `id` as done.
bool offload_done(const fs::path& home, const json& id) {
  const json rows = json::parse(read_text(home / ".local/share/com.querbalt.mavikord/offloads/index.json"), nullptr, false);
  if (rows.is_array())
    for (const auto& r : rows)
      if (r.is_object() && r["id"] == id && r["status"] == "done") return true;
  return false;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Ends the drive before the programs the body started are waited for: until it goes, a
// thread of theirs stuck on it keeps each of them.
struct DriveGoesFirst {
  const test::HungDrive& drive;
  ~DriveGoesFirst() { drive.go(); }
};

// A bridge of the program, and its commands as the page calls them.
struct Bridge {
  test::Child child;
  std::optional<test::ServedAt> at;
  std::map<std::string, Clock::duration> slowest;  // each command's slowest answer so far
  explicit Bridge(const fs::path& home) : child({test::program_path(), "--serve", "--port", "0"}, env_for(home)) {
    if (auto line = child.read_line(kSlow)) at = test::served_at(*line);
  }
  // The command's answer ("ok" or "error"), and how long it took.
  std::pair<json, Clock::duration> call(const std::string& name, const json& args) {
    httplib::Client client("127.0.0.1", at->port);
    client.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(kSlow).count());
    const auto began = Clock::now();
    auto r = client.Post(("/ipc/" + name).c_str(), {{"X-Mavikord-Token", at->token}}, args.dump(),
                         "application/json");
    const auto took = Clock::now() - began;
    json answer = r ? json::parse(r->body, nullptr, false) : json();
    if (took > slowest[name] || !answer.contains("ok"))
      std::fprintf(stderr, "%s answered in %.3f s%s%s\n", name.c_str(), seconds(took), answer.contains("ok") ? "" : ": ",
                   answer.contains("ok") ? "" : answer.dump().c_str());
    slowest[name] = std::max(slowest[name], took);
    return {answer, took};
  }
};

test::HungDriveOptions listed_drive(const fs::path& in = "/tmp") {
  return {.answers_first = true, .type = "fuse.exfat", .in = in};
}

void expect_ran(const test::HungMountRun& run, const char* what) {
  EXPECT_TRUE(run.ended) << what << ": waited on the hung drive in step " << run.last_step;
  EXPECT_EQ(run.code, 0) << what << ": failed in step " << run.code;
}

// The drive list names the hung drive and lists the healthy ones; the destination check of a
// folder on the computer's own disk, the start of a card's copy, the live view and the copy
// itself go on as if it weren't there.
TEST(HungDriveBeside, CommandsThatDontNeedItAnswerInTime) {
  test::TempDir home;
  const fs::path card = home.path() / "cards" / "A001", drive = home.path() / "drive-a";
  test::write_file(card / "CLIPS" / "C0001.MOV", std::string(300'000, 'a'));
  test::write_file(card / "CLIPS" / "C0002.MOV", std::string(200'000, 'b'));
  const test::HungMountRun run = test::run_beside_hung_drive(
      [&](const test::HungDrive& hung) -> int {
        Bridge bridge(home.path());
        DriveGoesFirst goes{hung};
        if (!bridge.at) return 1;
        hung.step(2);
        auto [volumes, listed_in] = bridge.call("offload_volumes", json::object());
        if (listed_in > kAnswerIn || !volumes["ok"].is_array()) return 2;
        bool named = false, system = false;
        const std::string name = hung.folder.filename().string() + " (" + hung.folder.string() + ") doesn't answer";
        for (const auto& v : volumes["ok"]) {
          if (v["path"] == hung.folder.string() + "/") named = v["name"] == name && v["looksLikeCard"] == false;
          if (v["path"] == "/") system = v["system"] == true;
        }
        if (!named) return 3;
        if (!system) return 4;
        hung.step(5);
        auto [checks, checked_in] = bridge.call(
            "offload_check_dests", {{"source", card.string()}, {"dests", {drive.string()}}, {"bytes", 500'000}, {"biggest", 300'000}});
        if (checked_in > kAnswerIn || !checks["ok"].is_array() || checks["ok"].size() != 1) return 5;
        if (!checks["ok"][0]["problems"].empty()) return 6;
        hung.step(7);
        auto [identity, identified_in] = bridge.call("offload_check_card", {{"path", card.string()}});
        if (identified_in > kAnswerIn || !identity["ok"].is_object()) return 7;
        const json args = {{"source", card.string()}, {"dests", {drive.string()}}, {"rollPath", "Day 1/A001"},
                           {"fingerprint", identity["ok"]["identity"]["fingerprint"]}, {"algorithm", "xxh64"},
                           {"fullVerify", false}};
        hung.step(8);
        auto [started, started_in] = bridge.call("offload_start", {{"args", args}});
        if (started_in > kAnswerIn || !started["ok"].is_string()) return 8;
        hung.step(9);
        bool live_in_time = true;
        const bool done = wait_for(
            [&] {
              auto [live, live_took] = bridge.call("offload_live", json::object());
              live_in_time = live_in_time && live_took <= kAnswerIn && live["ok"].is_object();
              return offload_done(home.path(), started["ok"]);
            },
            kSlow);
        if (!live_in_time) return 9;
        if (!done) return 10;
        if (read_text(drive / "CLIPS" / "C0001.MOV") != read_text(card / "CLIPS" / "C0001.MOV")) return 11;
        return 0;
      },
      4 * kSlow, listed_drive());
  if (!run.skip_reason.empty()) GTEST_SKIP() << run.skip_reason;
  expect_ran(run, "beside the hung drive");
}

// A picture of the hung drive being served when the bridge is told to stop: the bridge ends
// within its grace, and a new one on the same data folder starts at once.
TEST(HungDriveBeside, ABridgeServingAPictureFromItEndsWithinItsGrace) {
  test::TempDir home;
  const test::HungMountRun run = test::run_beside_hung_drive(
      [&](const test::HungDrive& hung) -> int {
        auto bridge = std::make_unique<Bridge>(home.path());
        std::unique_ptr<Bridge> next;
        DriveGoesFirst goes{hung};
        if (!bridge->at) return 1;
        hung.step(2);
        std::thread([at = *bridge->at, picture = (hung.folder / "A001.jpg").string()] {
          httplib::Client client("127.0.0.1", at.port);
          client.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(kSlow).count());
          (void)client.Get(("/asset/" + at.token + "/" + percent_encode_path(picture)).c_str());
        }).detach();
        std::this_thread::sleep_for(1s);  // the request waits on the drive by now
        ::kill(bridge->child.pid(), SIGTERM);
        const auto stopped = Clock::now();
        const bool ended = wait_for([&] { return test::process_ended(bridge->child.pid()); }, kSlow);
        std::fprintf(stderr, "the bridge ended %.3f s after SIGTERM\n", seconds(Clock::now() - stopped));
        if (!ended) return 2;
        if (Clock::now() - stopped > 10s) return 3;  // its grace is 3 s
        hung.step(4);
        const auto began = Clock::now();
        next = std::make_unique<Bridge>(home.path());
        std::fprintf(stderr, "the next bridge was serving %.3f s after its start\n", seconds(Clock::now() - began));
        if (!next->at) return 4;
        if (Clock::now() - began > kStartsAtOnce) return 5;
        return 0;
      },
      4 * kSlow, listed_drive(home.path()));
  if (!run.skip_reason.empty()) GTEST_SKIP() << run.skip_reason;
  expect_ran(run, "a bridge serving from the hung drive");
}

std::size_t threads_of(pid_t pid) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

// A path on the hung drive named again and again (a page re-checking a chosen destination, a
// script retrying): the first check is told the drive doesn't answer at the door's limit, each
// later one at once, no worker waits on the drive, and the program's threads come back to what
// they were; a command that doesn't need the drive answers at once after a hundred of them.
TEST(HungDriveBeside, APathOnItNamedAHundredTimesHoldsUpNothing) {
  test::TempDir home;
  const test::HungMountRun run = test::run_beside_hung_drive(
      [&](const test::HungDrive& hung) -> int {
        Bridge bridge(home.path());
        DriveGoesFirst goes{hung};
        if (!bridge.at) return 1;
        auto [speeds, speeds_in] = bridge.call("offload_speeds", json::object());
        if (!speeds.contains("ok")) return 1;
        const std::size_t threads_before = threads_of(bridge.child.pid());
        hung.step(2);
        const json args = {{"source", ""}, {"dests", {(hung.folder / "Day 1").string()}}, {"bytes", 0}, {"biggest", 0}};
        const std::string told = hung.folder.string() + " doesn't answer: ";
        for (int i = 0; i < 100; ++i) {
          auto [checked, took] = bridge.call("offload_check_dests", args);
          if (!checked["error"].is_string() || !checked["error"].get<std::string>().starts_with(told)) return 3;
          if (took > (i == 0 ? kAnswerIn : 2s)) return 4;
        }
        hung.step(5);
        auto [after, after_in] = bridge.call("offload_speeds", json::object());
        if (!after.contains("ok") || after_in > 2s) return 5;
        hung.step(6);
        // The drive's one look still waits; nothing else does.
        if (!wait_for([&] { return threads_of(bridge.child.pid()) <= threads_before + 2; }, 10s)) {
          std::fprintf(stderr, "threads: %zu before, %zu after\n", threads_before, threads_of(bridge.child.pid()));
          return 6;
        }
        return 0;
      },
      4 * kSlow, listed_drive());
  if (!run.skip_reason.empty()) GTEST_SKIP() << run.skip_reason;
  expect_ran(run, "beside the hung drive");
}

// Ten pictures of the hung drive asked at once (a grid of its thumbnails): each is answered
// "<drive> doesn't answer" within a short while and its connection let go, while a picture
// of another drive shows and a healthy card's copy starts and ends; the bridge then ends
// within its grace with the opens still waiting.
TEST(HungDriveBeside, PicturesWaitingOnItAreAnsweredAndLetGo) {
  test::TempDir home;
  const fs::path card = home.path() / "cards" / "A001", drive = home.path() / "drive-a";
  test::write_file(card / "CLIPS" / "C0001.MOV", std::string(300'000, 'a'));
  test::write_file(home.path() / "shown" / "IMG_1.jpg", std::string(70'000, 'j'));
  const test::HungMountRun run = test::run_beside_hung_drive(
      [&](const test::HungDrive& hung) -> int {
        Bridge bridge(home.path());
        DriveGoesFirst goes{hung};
        if (!bridge.at) return 1;
        hung.step(2);
        auto get = [at = *bridge.at](const fs::path& picture) {
          httplib::Client client("127.0.0.1", at.port);
          client.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(kSlow).count());
          const auto began = Clock::now();
          auto r = client.Get(("/asset/" + at.token + "/" + percent_encode_path(picture.string())).c_str());
          return std::tuple{r ? r->status : -1, r ? r->body : std::string(), Clock::now() - began};
        };
        std::vector<std::thread> grid;
        std::vector<std::tuple<int, std::string, Clock::duration>> answers(10);
        for (int i = 0; i < 10; ++i)
          grid.emplace_back([&, i] { answers[i] = get(hung.folder / ("IMG_" + std::to_string(i) + ".jpg")); });
        hung.step(3);
        auto [shown, shown_body, shown_in] = get(home.path() / "shown" / "IMG_1.jpg");
        if (shown != 200 || shown_body != std::string(70'000, 'j') || shown_in > kAnswerIn) return 3;
        hung.step(4);
        auto [identity, identified_in] = bridge.call("offload_check_card", {{"path", card.string()}});
        if (identified_in > kAnswerIn || !identity["ok"].is_object()) return 4;
        const json args = {{"source", card.string()}, {"dests", {drive.string()}}, {"rollPath", "Day 1/A001"},
                           {"fingerprint", identity["ok"]["identity"]["fingerprint"]}, {"algorithm", "xxh64"},
                           {"fullVerify", false}};
        auto [started, started_in] = bridge.call("offload_start", {{"args", args}});
        if (started_in > kAnswerIn || !started["ok"].is_string()) return 5;
        hung.step(6);
        for (auto& t : grid) t.join();
        const std::string told = json{{"error", hung.folder.filename().string() + " doesn't answer"}}.dump();
        for (const auto& [status, body, took] : answers) {
          std::fprintf(stderr, "a picture of the hung drive: %d in %.3f s: %s\n", status, seconds(took), body.c_str());
          if (status != 503 || json::parse(body, nullptr, false) != json::parse(told) || took > kAnswerIn) return 6;
        }
        hung.step(7);
        const bool done = wait_for([&] { return offload_done(home.path(), started["ok"]); }, kSlow);
        if (!done) return 7;
        hung.step(8);
        ::kill(bridge.child.pid(), SIGTERM);
        const auto stopped = Clock::now();
        if (!wait_for([&] { return test::process_ended(bridge.child.pid()); }, kSlow)) return 8;
        if (Clock::now() - stopped > 10s) return 9;  // its grace is 3 s
        return 0;
      },
      4 * kSlow, listed_drive(home.path()));
  if (!run.skip_reason.empty()) GTEST_SKIP() << run.skip_reason;
  expect_ran(run, "pictures of the hung drive");
}

// The processes still looking at the drive at `folder`, whichever program started them.
std::size_t looks_at(const fs::path& folder) {
  const std::string title = "mavikord drive look " + folder.string();
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string line = read_text(it->path() / "cmdline");
    if (line.starts_with(title) && !test::process_ended(std::stoi(pid))) ++n;
  }
  return n;
}

// Ten lone calls listing the drives beside the hung drive, one after the other (a script
// retrying): each names the drive within its limit, and one process at most is left looking
// at it, however many programs asked.
TEST(HungDriveBeside, LoneCallsListingTheDrivesLeaveOneLookAtIt) {
  test::TempDir home;
  const test::HungMountRun run = test::run_beside_hung_drive(
      [&](const test::HungDrive& hung) -> int {
        DriveGoesFirst goes{hung};
        const std::string name = hung.folder.filename().string() + " (" + hung.folder.string() + ") doesn't answer";
        for (int i = 0; i < 10; ++i) {
          hung.step(10 + i);
          const auto began = Clock::now();
          test::Child call({test::program_path(), "--call", "offload_volumes", "{}"}, env_for(home.path()));
          std::string said;  // its answer, over several lines, up to its end
          while (auto line = call.read_line(kAnswerIn)) said += *line + "\n";
          const auto status = call.wait(kAnswerIn);
          const auto took = Clock::now() - began;
          std::fprintf(stderr, "call %d ended in %.3f s with %zu looks at the drive\n", i, seconds(took),
                       looks_at(hung.folder));
          if (!status || *status != 0 || took > kAnswerIn) return 2;
          const json volumes = json::parse(said, nullptr, false);
          bool named = false;
          if (volumes.is_array())
            for (const auto& v : volumes)
              if (v.is_object() && v["path"] == hung.folder.string() + "/") named = v["name"] == name;
          if (!named) {
            std::fprintf(stderr, "call %d said (%zu): %s / %s\n", i, said.size(), said.c_str(), call.err().c_str());
            return 3;
          }
        }
        hung.step(30);
        if (looks_at(hung.folder) > 1) return 4;
        return 0;
      },
      4 * kSlow, listed_drive());
  if (!run.skip_reason.empty()) GTEST_SKIP() << run.skip_reason;
  expect_ran(run, "lone calls beside the hung drive");
}

// A --call stuck on the hung drive, killed (the kernel keeps its look at the drive waiting) or
// stopped (it closes without its command past the stop's grace): the next call on the same
// data folder is answered at once.
TEST(HungDriveBeside, ACallStuckOnItLeavesTheNextCallFree) {
  const struct {
    const char* what;
    int signal;
    const char* command;
    bool given_the_drive;
  } cases[] = {
      {"killed while listing the drives", SIGKILL, "offload_volumes", false},
      {"stopped while checking a destination on it", SIGINT, "offload_check_dests", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir home;
    const test::HungMountRun run = test::run_beside_hung_drive(
        [&](const test::HungDrive& hung) -> int {
          const json args = c.given_the_drive ? json{{"source", ""}, {"dests", {(hung.folder / "Day 1").string()}},
                                                     {"bytes", 0}, {"biggest", 0}}
                                              : json::object();
          test::Child stuck({test::program_path(), "--call", c.command, args.dump()}, env_for(home.path()));
          std::optional<test::Child> next;
          DriveGoesFirst goes{hung};
          // It is the running program (its lock names its socket), and its look has reached
          // the drive.
          if (!wait_for([&] { return read_text(lock_of(home.path())).starts_with("/"); }, kSlow)) return 1;
          std::this_thread::sleep_for(500ms);
          hung.step(2);
          ::kill(stuck.pid(), c.signal);
          const auto signalled = Clock::now();
          if (c.signal != SIGKILL &&
              !wait_for(
                  [&] {
                    (void)stuck.wait(0ms);  // reads what it said so far
                    // Past the stop's grace, or at once where its command stopped at the door
                    // (the drive's look holds none of its files).
                    return stuck.err().find("closing without it") != std::string::npos ||
                           test::process_ended(stuck.pid());
                  },
                  kSlow)) {
            std::fprintf(stderr, "%s: the stuck call said: %s\n", c.what, stuck.err().c_str());
            return 2;
          }
          std::fprintf(stderr, "%s: the stuck call let go %.3f s after its signal\n", c.what,
                       seconds(Clock::now() - signalled));
          hung.step(3);
          const auto began = Clock::now();
          next.emplace(std::vector<std::string>{test::program_path(), "--call", "offload_speeds", "{}"},
                       env_for(home.path()));
          const auto status = next->wait(kStartsAtOnce);
          std::fprintf(stderr, "%s: the next call ended %.3f s after its start\n", c.what, seconds(Clock::now() - began));
          if (!status) return 3;
          if (*status != 0) return 4;
          if (!wait_for([&] { return test::process_ended(stuck.pid()); }, 10s)) return 5;
          return 0;
        },
        4 * kSlow, listed_drive());
    if (!run.skip_reason.empty()) GTEST_SKIP() << run.skip_reason;
    expect_ran(run, c.what);
  }
}

}  // namespace
}  // namespace mk
