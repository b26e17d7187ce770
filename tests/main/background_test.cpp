// Work a command leaves running after its answer, in the whole program: a single --call ends
// only once the offload it started is copied and verified, and the bridge told to quit while
// a copy runs stops it between blocks, ends without a crash, and leaves it resumable.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "offload_runs/program_io.h"
#include "shell/child.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// As long as any wait here may take; only a failing test waits this long.
constexpr std::chrono::milliseconds kSlow = 60s;
// Why a test that needs a slowed copy doesn't run here.
constexpr const char* kNoSlowing = "a release build never slows its copies (MAVIKORD_TEST_OFFLOAD_RATE)";

struct Called {
  std::optional<int> status;
  std::string out, err;
};

struct Background : ::testing::Test {
  test::TempDir home;

  // `rate`: the test build's MAVIKORD_TEST_OFFLOAD_RATE, bytes per second; 0 leaves it out.
  // `slow`: MAVIKORD_TEST_OFFLOAD_SLOW_PATH, the part of the paths slowed; empty slows all.
  std::map<std::string, std::string> env(std::uint64_t rate = 0, const std::string& slow = {}) const {
    return {{"HOME", home.str()}, {"XDG_DATA_HOME", test::kUnset}, {"XDG_CACHE_HOME", test::kUnset},
            {"XDG_CONFIG_HOME", test::kUnset}, {"MAVIKORD_SUPPORT_DIR", test::kUnset},
            {"MAVIKORD_URL_UPDATE", "http://127.0.0.1:9/latest.json"},
            {"MAVIKORD_TEST_OFFLOAD_RATE", rate ? std::to_string(rate) : std::string(test::kUnset)},
            {"MAVIKORD_TEST_OFFLOAD_SLOW_PATH", slow.empty() ? std::string(test::kUnset) : slow}};
  }
  // Reads the child's standard error until it holds `text`, at most kSlow.
  static bool said(test::Child& child, const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + kSlow;
    while (std::chrono::steady_clock::now() < until) {
      if (child.wait(0ms) || child.err().find(text) != std::string::npos) return child.err().find(text) != std::string::npos;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  fs::path offloads() const { return home.path() / ".local/share/com.querbalt.mavikord/offloads"; }

  Called call(const std::string& command, const json& args, std::uint64_t rate = 0) {
    test::Child child({test::program_path(), "--call", command, args.dump()}, env(rate));
    Called c;
    while (auto line = child.read_line(kSlow)) c.out += *line + "\n";
    c.status = child.wait(kSlow);
    c.err = child.err();
    return c;
  }

  // A card of `files` files of `size` bytes, each of its own bytes, in two clip folders.
  std::vector<std::string> make_card(const fs::path& root, int files, std::size_t size) {
    std::vector<std::string> rels;
    for (int k = 0; k < files; ++k) {
      std::string bytes(size, '\0');
      for (std::size_t i = 0; i < size; i += 512) bytes[i] = static_cast<char>(k * 37 + i / 512);
      const std::string rel = std::string(k % 2 ? "CLIPS/B/" : "CLIPS/A/") + "C" + std::to_string(k) + ".MOV";
      test::write_file(root / rel, bytes);
      rels.push_back(rel);
    }
    return rels;
  }

  json start_args(const fs::path& card, const std::vector<fs::path>& dests) {
    Called check = call("offload_check_card", {{"path", card.string()}});
    EXPECT_EQ(check.status, 0) << check.err;
    json identity = json::parse(check.out, nullptr, false);
    json a = {{"source", card.string()}, {"dests", json::array()}, {"rollPath", "Day 1/A001"},
              {"fingerprint", identity.is_object() ? identity["identity"]["fingerprint"] : json()},
              {"algorithm", "xxh64"}, {"fullVerify", false}};
    for (const auto& d : dests) a["dests"].push_back(d.string());
    return a;
  }

  // The history row of `id` as the file holds it (not as a read shows a dead run).
  json stored_row(const std::string& id) {
    json rows = json::parse(test::read_file(offloads() / "index.json"), nullptr, false);
    if (rows.is_array())
      for (const auto& r : rows)
        if (r.is_object() && r["id"] == id) return r;
    return json();
  }

  void expect_copied(const fs::path& card, const std::vector<std::string>& rels, const std::vector<fs::path>& dests) {
    for (const auto& d : dests)
      for (const auto& rel : rels)
        EXPECT_TRUE(fs::exists(d / rel) && test::read_file(d / rel) == test::read_file(card / rel)) << d / rel;
  }
};

// The answer (the offload's id) comes first, as for any command; the call ends when the copy
// has been verified on both drives, and says so by its status. A call that returned at its
// answer copied nothing, and crashed most times on its way out.
TEST_F(Background, ACallOfOffloadStartEndsWhenTheCopyIsVerified) {
  for (int round = 0; round < 4; ++round) {
    const fs::path card = home / ("card" + std::to_string(round));
    const auto rels = make_card(card, 4, 64 * 1024);
    const std::vector<fs::path> dests{home / ("a" + std::to_string(round)), home / ("b" + std::to_string(round))};
    Called started = call("offload_start", {{"args", start_args(card, dests)}});
    ASSERT_EQ(started.status, 0) << "round " << round << ": " << started.err;
    const json id = json::parse(started.out, nullptr, false);
    ASSERT_TRUE(id.is_string()) << started.out;
    expect_copied(card, rels, dests);
    const json row = stored_row(id.get<std::string>());
    EXPECT_EQ(row["status"], "done") << row.dump();
    EXPECT_EQ(row["verifiedEverywhere"], 4) << row.dump();
  }
}

// A run that can't end done makes the call fail with the run's own sentence, though its start
// was answered: a script sees the copy failed.
TEST_F(Background, ACallWhoseCopyIsNotFinishedFails) {
  const fs::path card = home / "card";
  make_card(card, 2, 4096);
  const fs::path a = home / "a";
  fs::create_directories(a / "CLIPS/A");
  test::write_file(a / "CLIPS/A/C0.MOV", "another file under the same name");
  Called started = call("offload_start", {{"args", start_args(card, {a})}});
  EXPECT_EQ(started.status, 1) << started.err;
  EXPECT_TRUE(json::parse(started.out, nullptr, false).is_string()) << started.out;
  EXPECT_NE(started.err.find(" ended stopped. Not finished: "), std::string::npos) << started.err;
  EXPECT_EQ(test::read_file(a / "CLIPS/A/C0.MOV"), "another file under the same name");
}

// A queue run that refuses a card before copying it (the card changed since it was checked,
// no drive chosen) says each refusal with its sentence and fails, while the card it could copy
// is copied; a queue call that said nothing and ended 0 told a script all was well.
TEST_F(Background, ACallOfTheQueueSaysEveryCardItRefusedAndFails) {
  const fs::path good = home / "good", changed = home / "changed", nodrive = home / "nodrive";
  const auto rels = make_card(good, 2, 4096);
  make_card(changed, 2, 4096);
  make_card(nodrive, 1, 4096);
  const fs::path a = home / "a";
  json items = json::array();
  auto item = [&](const std::string& key, const std::string& label, json start) {
    items.push_back({{"key", key}, {"label", label}, {"start", std::move(start)}, {"resume", nullptr},
                     {"bytes", 8192}, {"wholeVolume", false}});
  };
  item("k1", "CHANGED01", start_args(changed, {home / "b"}));
  test::write_file(changed / "CLIPS/A/C9.MOV", "shot after the check");
  item("k2", "GOOD01", start_args(good, {a}));
  json noDrive = start_args(nodrive, {});
  item("k3", "NODRIVE01", noDrive);
  Called added = call("offload_queue_add", {{"items", items}});
  ASSERT_EQ(added.status, 0) << added.err;

  Called ran = call("offload_queue_start", json::object());
  EXPECT_EQ(ran.status, 1) << ran.err;
  EXPECT_NE(ran.err.find("CHANGED01 wasn't copied. The card has changed since it was checked. Check it again before copying."),
            std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("NODRIVE01 wasn't copied. Choose at least one drive."), std::string::npos) << ran.err;
  EXPECT_EQ(ran.err.find("GOOD01 wasn't copied"), std::string::npos) << ran.err;
  expect_copied(good, rels, {a});
  EXPECT_FALSE(fs::exists(home / "b" / "CLIPS"));

  // A second run of the queue has nothing new to refuse: the earlier refusals are not its news.
  Called again = call("offload_queue_start", json::object());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err.find("wasn't copied"), std::string::npos) << again.err;
}

// A card whose reads never end stands for a drive that hangs: one byte a second, where a
// copy reads a block at a time.
constexpr std::uint64_t kHung = 1;

// Ctrl+C on a --call whose copy hangs: past the stop grace the window and the bridge give, it
// says what they say and ends, instead of waiting for the drive for ever. While it waits, it
// is the data folder's one program: a bridge started beside it is turned down with a sentence.
TEST_F(Background, AStoppedCallWhoseCopyHangsEndsAfterTheGrace) {
  if (!offload_slowing_allowed()) GTEST_SKIP() << kNoSlowing;
  const fs::path card = home / "cards" / "HUNG01";
  make_card(card, 2, 1 << 20);
  const json args = start_args(card, {home / "drive-a"});
  test::Child call({test::program_path(), "--call", "offload_start", json{{"args", args}}.dump()}, env(kHung, "/HUNG01/"));
  ASSERT_TRUE(call.read_line(kSlow)) << call.err();
  ASSERT_TRUE(said(call, "Ctrl+C stops it")) << call.err();

  test::Child bridge({test::program_path(), "--serve", "--port", "0"}, env());
  EXPECT_EQ(bridge.wait(kSlow), 1) << bridge.err();
  EXPECT_EQ(bridge.err(),
            "Mavikord is busy with a command from the command line (offload_start); start it again once that has ended.\n");

  ::kill(call.pid(), SIGINT);
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_EQ(call.wait(kSlow), 1) << "the call waited on past the grace: " << call.err();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, kSlow);
  EXPECT_NE(call.err().find("mavikord: an offload was still running after 30s; closing without it (it can be resumed)"),
            std::string::npos)
      << call.err();
}

// The bridge told to quit while its copy hangs keeps its data folder until that copy has ended
// (or its grace is over): a program started meanwhile waits, rather than opening a second one
// over the journal, index and reports the first still writes. A --call of the card it copies
// goes to the bridge, which refuses it as it refuses the page.
TEST_F(Background, AClosingBridgeKeepsItsDataFolderUntilItsCopyHasEnded) {
  if (!offload_slowing_allowed()) GTEST_SKIP() << kNoSlowing;
  const fs::path card = home / "cards" / "HUNG02";
  make_card(card, 2, 1 << 20);
  const json args = start_args(card, {home / "drive-a"});
  test::Child serve({test::program_path(), "--serve", "--port", "0"}, env(kHung, "/HUNG02/"));
  auto line = serve.read_line(kSlow);
  ASSERT_TRUE(line) << "no ready line";
  const auto at = test::served_at(*line);
  ASSERT_TRUE(at) << *line;
  httplib::Client client("127.0.0.1", at->port);
  client.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(kSlow).count());
  auto r = client.Post("/ipc/offload_start", {{"X-Mavikord-Token", at->token}}, json{{"args", args}}.dump(), "application/json");
  ASSERT_TRUE(r);
  const json started = json::parse(r->body, nullptr, false);
  ASSERT_TRUE(started["ok"].is_string()) << r->body;

  Called second = call("offload_start", {{"args", args}});
  EXPECT_EQ(second.status, 1) << second.out;
  EXPECT_EQ(second.err, "This card is being offloaded already.\n");

  ::kill(serve.pid(), SIGTERM);
  // Once it answers no more (its lock says it is closing): a start before that is handed to it.
  const auto closing_by = std::chrono::steady_clock::now() + kSlow;
  const fs::path lock = offloads().parent_path() / "instance.lock";
  auto closing = [&] { return test::read_file(lock) == "closing\n"; };
  while (!closing() && std::chrono::steady_clock::now() < closing_by) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(closing()) << "the bridge never said it was closing";
  test::Child next({test::program_path(), "--serve", "--port", "0"}, env());
  EXPECT_FALSE(next.read_line(3s)) << "a second program started while the first was still stopping its copy";
  EXPECT_EQ(serve.wait(kSlow), 0) << serve.err();
  auto after = next.read_line(kSlow);
  ASSERT_TRUE(after) << next.err();
  EXPECT_NE(*after, *line);
}

// The bridge told to quit (SIGTERM, as a closed terminal or a service manager does) while a
// slowed copy runs: it stops the copy between blocks, ends with status 0, and the stored row
// says stopped and resumable. A later resume copies the rest and verifies everything.
TEST_F(Background, QuittingTheBridgeDuringACopyLeavesItResumable) {
  if (!offload_slowing_allowed()) GTEST_SKIP() << kNoSlowing;
  const fs::path card = home / "cards" / "SLOW01";
  const auto rels = make_card(card, 8, 1 << 20);
  const std::vector<fs::path> dests{home / "drive-a", home / "drive-b"};
  const json args = start_args(card, dests);

  // 2 MB/s for every read and write: four seconds to read the card, half a second a file.
  test::Child serve({test::program_path(), "--serve", "--port", "0"}, env(2'000'000));
  auto line = serve.read_line(kSlow);
  ASSERT_TRUE(line) << "no ready line";
  const auto at = test::served_at(*line);
  ASSERT_TRUE(at) << *line;
  httplib::Client client("127.0.0.1", at->port);
  client.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(kSlow).count());
  const httplib::Headers headers{{"X-Mavikord-Token", at->token}};
  auto post = [&](const std::string& name, const json& body) {
    auto r = client.Post(("/ipc/" + name).c_str(), headers, body.dump(), "application/json");
    return r ? json::parse(r->body, nullptr, false) : json();
  };

  const json started = post("offload_start", {{"args", args}});
  ASSERT_TRUE(started["ok"].is_string()) << started.dump();
  const std::string id = started["ok"];
  // Quit once the copy is under way, long before it could end.
  const auto until = std::chrono::steady_clock::now() + kSlow;
  bool copying = false;
  while (!copying && std::chrono::steady_clock::now() < until) {
    const json live = post("offload_live", json::object());
    for (const auto& r : live["ok"]["running"])
      if (r["id"] == id && r["progress"].is_object() && r["progress"]["phase"] == "copying" && r["progress"]["workDone"] > 0)
        copying = true;
    if (!copying) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(copying) << "the copy never got under way";
  ::kill(serve.pid(), SIGTERM);
  EXPECT_EQ(serve.wait(kSlow), 0) << serve.err();

  const json row = stored_row(id);
  EXPECT_EQ(row["status"], "stopped") << row.dump();
  EXPECT_EQ(row["error"], "Stopped before it finished. Resume copies only what's missing.") << row.dump();
  EXPECT_TRUE(fs::exists(offloads() / (id + ".journal.jsonl")));
  int on_both = 0;
  for (const auto& rel : rels) on_both += fs::exists(dests[0] / rel) && fs::exists(dests[1] / rel);
  EXPECT_LT(on_both, 8) << "the copy ended before the quit; nothing was stopped";

  Called resumed = call("offload_resume", {{"id", id}});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(json::parse(resumed.out, nullptr, false), id);
  expect_copied(card, rels, dests);
  EXPECT_EQ(stored_row(id)["status"], "done");
}

// A helper a command started ends with the program: the bridge told to quit while a command's
// ffprobe or ffmpeg hangs (on a drive that stopped answering, say) leaves none of them
// running; they ran on as orphans for as long as they hung.
TEST_F(Background, TheHelpersACommandStartedEndWithTheProgram) {
  const fs::path res = home / "resources";
  const fs::path started = home / "helpers-started";
  fs::create_directories(res / "ffmpeg");
  for (const char* name : {"ffmpeg", "ffprobe"}) {
    const fs::path p = res / "ffmpeg" / name;
    test::write_file(p, "#!/bin/sh\necho $$ >> '" + started.string() + "'\nexec sleep 600\n");
    fs::permissions(p, fs::perms::owner_all);
  }
  test::write_file(home / "clip.mp4", "a clip's bytes");
  auto with_helpers = env();
  with_helpers["MAVIKORD_RESOURCE_DIR"] = res.string();

  test::Child serve({test::program_path(), "--serve", "--port", "0"}, with_helpers);
  auto line = serve.read_line(kSlow);
  ASSERT_TRUE(line) << "no ready line";
  const auto at = test::served_at(*line);
  ASSERT_TRUE(at) << *line;
  // The call never answers while its helper hangs: it is sent from a thread of its own.
  std::jthread caller([port = at->port, token = at->token, clip = (home / "clip.mp4").string()] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(kSlow).count());
    const json body = {{"clips", json::array({{{"path", clip}}})}, {"words", json::array()}};
    (void)client.Post("/ipc/sense_shots", {{"X-Mavikord-Token", token}}, body.dump(), "application/json");
  });
  const auto until = std::chrono::steady_clock::now() + kSlow;
  while (!fs::exists(started) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(started)) << "no helper started";
  std::this_thread::sleep_for(100ms);  // its id written whole
  const pid_t helper = std::stoi(test::read_file(started));

  ::kill(serve.pid(), SIGTERM);
  EXPECT_TRUE(serve.wait(kSlow).has_value()) << serve.err();
  caller.join();
  // Gone, or only a zombie left for whoever adopted it to reap.
  auto running = [&] {
    const std::string text = test::read_file("/proc/" + std::to_string(helper) + "/stat");
    const auto paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
  };
  const auto gone_by = std::chrono::steady_clock::now() + kSlow;
  while (running() && std::chrono::steady_clock::now() < gone_by) std::this_thread::sleep_for(20ms);
  const bool left_running = running();
  if (left_running) ::kill(helper, SIGKILL);
  EXPECT_FALSE(left_running) << "the helper outlived the program";
}

// A plain --call stopped by Ctrl+C or SIGTERM while its command waits on a helper says it is
// stopping, ends the helper with its process group, and exits with status 1. It died by the
// signal instead, without a word, and the helper (an exiftool reading an endless device) ran
// on as an orphan for as long as it read. Handed to a running bridge, the call's stop ends the
// helpers its command started there, and the bridge goes on: they ran to their own end (the
// call waited its whole stop grace for them).
TEST_F(Background, AStoppedCallEndsTheHelpersItsCommandStarted) {
  const struct {
    const char* what;
    int signal;
    std::string script;  // the stand-in helper; "<ids>" is where it writes its ids
    std::size_t ids;
    bool handed = false;  // to a bridge running on the data folder
  } cases[] = {
      {"a helper that never ends, Ctrl+C", SIGINT, "echo $$ >> '<ids>'\nexec sleep 600\n", 1},
      {"a helper with a child of its own, SIGTERM", SIGTERM, "sleep 600 &\necho $! >> '<ids>'\necho $$ >> '<ids>'\nwait\n", 2},
      {"handed to a bridge, a helper with a child of its own, Ctrl+C", SIGINT,
       "sleep 600 &\necho $! >> '<ids>'\necho $$ >> '<ids>'\nwait\n", 2, true},
  };
  auto running = [](pid_t pid) {
    const std::string text = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path res = home / ("resources" + std::to_string(round)), ids = home / ("helper-ids" + std::to_string(round));
    ++round;
    fs::create_directories(res / "ffmpeg");
    std::string script = c.script;
    for (std::size_t at; (at = script.find("<ids>")) != std::string::npos;) script.replace(at, 5, ids.string());
    for (const char* name : {"ffmpeg", "ffprobe"}) {
      test::write_file(res / "ffmpeg" / name, "#!/bin/sh\n" + script);
      fs::permissions(res / "ffmpeg" / name, fs::perms::owner_all);
    }
    test::write_file(home / "clip.mp4", "a clip's bytes");
    auto with_helpers = env();
    with_helpers["MAVIKORD_RESOURCE_DIR"] = res.string();
    const json body = {{"clips", json::array({{{"path", (home / "clip.mp4").string()}}})}, {"words", json::array()}};
    std::optional<test::Child> bridge;
    if (c.handed) {
      bridge.emplace(std::vector<std::string>{test::program_path(), "--serve", "--port", "0"}, with_helpers);
      ASSERT_TRUE(bridge->read_line(kSlow)) << bridge->err();
    }
    test::Child call({test::program_path(), "--call", "sense_shots", body.dump()}, with_helpers);

    std::vector<pid_t> helpers;
    const auto until = std::chrono::steady_clock::now() + kSlow;
    while (helpers.size() < c.ids && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
      helpers.clear();
      std::istringstream lines(fs::exists(ids) ? test::read_file(ids) : std::string());
      for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) helpers.push_back(std::stoi(line));
    }
    ASSERT_EQ(helpers.size(), c.ids) << "the helper never started: " << call.err();

    ::kill(call.pid(), c.signal);
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(call.wait(kSlow), 1) << call.err();
    // At once, not at the end of the stop's grace (30 s) or of the helper's own time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 15s) << call.err();
    EXPECT_NE(call.err().find("Stopping this command; a copy stops at its next block and can be resumed.\n"), std::string::npos)
        << call.err();
    for (pid_t helper : helpers) {
      const auto gone_by = std::chrono::steady_clock::now() + kSlow;
      while (running(helper) && std::chrono::steady_clock::now() < gone_by) std::this_thread::sleep_for(20ms);
      const bool left_running = running(helper);
      if (left_running) ::kill(helper, SIGKILL);
      EXPECT_FALSE(left_running) << "a helper outlived the call";
    }
    if (bridge) {
      EXPECT_FALSE(bridge->wait(0ms)) << "the bridge ended: " << bridge->err();
      ::kill(bridge->pid(), SIGTERM);
      EXPECT_EQ(bridge->wait(kSlow), 0);
    }
  }
}

// Ctrl+C of a --call whose offload_start is still checking its card and drives (its copy not
// yet begun) stops that copy as soon as it begins, resumable, alone as handed to a bridge.
// Here the drive's write test goes at two bytes a second. The copy ran on (at that pace, past
// the stop's grace, which then gave up on it).
TEST_F(Background, ACtrlCDuringAStartsChecksStopsItsCopy) {
  if (!offload_slowing_allowed()) GTEST_SKIP() << kNoSlowing;
  for (const bool handed : {false, true}) {
    SCOPED_TRACE(handed ? "handed to a bridge" : "alone");
    const std::string n = handed ? "1" : "0";
    const fs::path card = home / ("card" + n), dest = home / ("dest" + n);
    make_card(card, 2, 64 * 1024);
    fs::create_directories(dest);
    const json args = start_args(card, {dest});
    const auto slowed = env(2, "/.mavikord-write-test");
    std::optional<test::Child> bridge;
    if (handed) {
      bridge.emplace(std::vector<std::string>{test::program_path(), "--serve", "--port", "0"}, slowed);
      ASSERT_TRUE(bridge->read_line(kSlow)) << bridge->err();
    }
    test::Child call({test::program_path(), "--call", "offload_start", json{{"args", args}}.dump()}, slowed);
    auto testing = [&] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dest, ec))
        if (e.path().filename().string().starts_with(".mavikord-write-test")) return true;
      return false;
    };
    const auto until = std::chrono::steady_clock::now() + kSlow;
    while (!testing() && std::chrono::steady_clock::now() < until && !call.wait(0ms)) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(testing()) << "the drive's check never began: " << call.err();
    ::kill(call.pid(), SIGINT);
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(call.wait(kSlow), 1) << call.err();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 20s) << call.err();
    const std::string err = call.err();
    EXPECT_TRUE(err.starts_with("Stopping this command; a copy stops at its next block and can be resumed.\n")) << err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex("Offload ([0-9a-f]{8}-[0-9a-f]{8}) ended stopped\\."))) << err;
    EXPECT_EQ(stored_row(m[1].str())["status"], "stopped");
    if (bridge) {
      EXPECT_FALSE(bridge->wait(0ms)) << "the bridge ended: " << bridge->err();
      ::kill(bridge->pid(), SIGTERM);
      EXPECT_EQ(bridge->wait(kSlow), 0);
    }
  }
}

}  // namespace
}  // namespace mk
