// The queue worked through the commands on real folders: order, pause, cancel, failures,
// one runner per folder, and the empty folders of a card.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "app/commands.h"
#include "history/history_index.h"
#include "offload/io/fault_io.h"
#include "offload/io/posix_io.h"
#include "offload_runs/offload_queue.h"
#include "offload_runs/run_threads.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class QueueRun : public ::testing::Test {
 protected:
  void SetUp() override {
    detail::reset_queue_cache_for_tests();
    host.services().offload_io = &io;
    register_all_commands(host.table(), host.services());
  }
  void TearDown() override {
    EXPECT_TRUE(wait_for_offload_threads(120s));
    detail::reset_queue_cache_for_tests();
  }

  // A queued item for a card of `files` files.
  json card_item(const std::string& name, int files, std::size_t size = 4096) {
    const fs::path card = cards / name;
    for (int k = 0; k < files; ++k) test::write_file(card / "CLIPS" / (name + std::to_string(k) + ".MOV"), std::string(size, 'a' + k % 26));
    auto check = host.call("offload_check_card", {{"path", card.string()}});
    EXPECT_TRUE(check) << check.error();
    json start = {{"source", card.string()}, {"dests", {(drives / name).string()}}, {"rollPath", name},
                  {"fingerprint", (*check)["identity"]["fingerprint"]}, {"algorithm", "md5"}, {"fullVerify", false}};
    return {{"key", "src-" + name}, {"label", name}, {"start", start}};
  }

  json queue() {
    auto q = host.call("offload_queue_get");
    EXPECT_TRUE(q) << q.error();
    return q ? *q : json::object({{"entries", json::array()}, {"running", true}});
  }
  bool idle() {
    json q = queue();
    return !q["running"].get<bool>();
  }
  // The runner's thread has ended and left the queue idle.
  void wait_idle() {
    ASSERT_TRUE(wait_for_offload_threads(120s));
    ASSERT_TRUE(idle()) << queue().dump();
  }
  std::vector<std::string> states() {
    std::vector<std::string> out;
    const json q = queue();
    for (const auto& e : q["entries"]) out.push_back(e["state"]);
    return out;
  }

  test::TempHome home;
  test::TempDir cards, drives;
  // The runs' file access: the system's own unless a test slows it.
  FaultIo io{posix_io()};
  test::TestHost host{test::TestHost::NoCommands{}};
};

TEST_F(QueueRun, ThreeCardsInOrderAndEmptyFoldersComeAlong) {
  json a = card_item("A", 3), b = card_item("B", 2), c = card_item("C", 1);
  fs::create_directories(cards / "A/EMPTY/INNER");
  test::write_file(cards / "A/ONLY_DS/.DS_Store", "x");
  auto added = host.call("offload_queue_add", {{"items", {a, b, c, {{"key", "src-A"}, {"label", "again"}}}}});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ((*added)["entries"].size(), 3u);
  ASSERT_EQ(host.events().named("offload-queue").size(), 1u);
  // The page receives the queue in its record's order: {entries, running, pauseAfter}, each
  // entry {item, state, offloadId, error}.
  const auto sent = nlohmann::ordered_json::parse(host.events().named("offload-queue")[0].text);
  auto keys = [](const nlohmann::ordered_json& o) {
    std::vector<std::string> k;
    for (const auto& [name, v] : o.items()) k.push_back(name);
    return k;
  };
  EXPECT_EQ(keys(sent), (std::vector<std::string>{"entries", "running", "pauseAfter"}));
  EXPECT_EQ(keys(sent["entries"][0]), (std::vector<std::string>{"item", "state", "offloadId", "error"}));
  host.events().clear();

  EXPECT_EQ(*host.call("offload_queue_start"), nullptr);
  wait_idle();
  EXPECT_EQ(states(), (std::vector<std::string>{"done", "done", "done"}));
  std::vector<std::string> order;
  for (const auto& e : host.events().named("offload-done")) order.push_back(e.payload["row"]["rollPath"]);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C"}));
  // Every entry has its offload id, and every progress event names an offload, never a key.
  std::set<std::string> ids;
  const json q = queue();
  for (const auto& e : q["entries"]) ids.insert(e["offloadId"].get<std::string>());
  for (const auto& e : host.events().named("offload-progress")) EXPECT_TRUE(ids.contains(e.payload["id"]));
  EXPECT_TRUE(fs::is_directory(drives / "A/EMPTY/INNER"));
  EXPECT_TRUE(fs::is_directory(drives / "A/ONLY_DS"));
  EXPECT_FALSE(fs::exists(drives / "A/ONLY_DS/.DS_Store"));
  EXPECT_FALSE(fs::exists(drives / "A/EMPTY/.DS_Store"));
  auto last = host.events().named("offload-queue").back().payload;
  EXPECT_FALSE(last["running"].get<bool>());
}

TEST_F(QueueRun, FailuresGoOnPauseStopsAfterTheRun) {
  json bad = {{"key", "nothing"}, {"label", "empty row"}};
  json gone = card_item("G", 1);
  fs::remove_all(cards / "G");
  json a = card_item("A", 40, 64 << 10), b = card_item("B", 1);
  ASSERT_TRUE(host.call("offload_queue_add", {{"items", {bad, gone, a, b}}}));
  ASSERT_TRUE(host.call("offload_queue_start"));
  // Pause while A runs: A finishes, B keeps waiting.
  for (int k = 0; k < 2000; ++k) {
    auto s = states();
    if (s[2] == "running") break;
    std::this_thread::sleep_for(5ms);
  }
  auto paused = host.call("offload_queue_edit", {{"key", ""}, {"action", "pause"}});
  ASSERT_TRUE(paused);
  wait_idle();
  json q = queue();
  EXPECT_EQ(q["entries"][0]["state"], "failed");
  EXPECT_EQ(q["entries"][0]["error"], "Nothing to copy in this row.");
  EXPECT_EQ(q["entries"][1]["state"], "failed");
  EXPECT_EQ(q["entries"][1]["error"], (cards / "G").string() + " isn't there any more.");
  EXPECT_EQ(q["entries"][2]["state"], "done");
  if ((*paused)["pauseAfter"].get<bool>()) {
    EXPECT_EQ(q["entries"][3]["state"], "waiting");
  }
  EXPECT_FALSE(q["pauseAfter"].get<bool>());
  EXPECT_EQ(host.call("offload_queue_edit", {{"key", "x"}, {"action", "Up"}}).error(), "Unknown queue action Up");
}

TEST_F(QueueRun, PathsAreCheckedComingInAndFromTheFile) {
  json a = card_item("A", 1);
  a["start"]["dests"] = {"drive/relative"};
  EXPECT_EQ(host.call("offload_queue_add", {{"items", {a}}}).error(), "Not a full file path: drive/relative");
  EXPECT_TRUE(queue()["entries"].empty());

  // A file that holds such an item: the entry fails, nothing is copied.
  detail::reset_queue_cache_for_tests();
  auto folder = offloads_folder();
  ASSERT_TRUE(folder);
  json file = {{"entries", {{{"item", a}, {"state", "waiting"}}}}, {"running", false}, {"pauseAfter", false}};
  test::write_file(fs::path(*folder) / "queue.json", file.dump());
  ASSERT_TRUE(host.call("offload_queue_start"));
  wait_idle();
  const json q = queue();
  EXPECT_EQ(q["entries"][0]["state"], "failed");
  EXPECT_EQ(q["entries"][0]["error"], "Not a full file path: drive/relative");
}

TEST_F(QueueRun, CancelStopsTheQueueAfterItsEntry) {
  json a = card_item("A", 120, 64 << 10), b = card_item("B", 1);
  ASSERT_TRUE(host.call("offload_queue_add", {{"items", {a, b}}}));
  ASSERT_TRUE(host.call("offload_queue_start"));
  std::string id;
  for (int k = 0; k < 4000 && id.empty(); ++k) {
    const json q = queue();
    auto e = q["entries"][0];
    if (e["offloadId"].is_string()) id = e["offloadId"];
    else std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(id.empty());
  auto cancelled = host.call("offload_cancel", {{"id", id}});
  wait_idle();
  if (*cancelled != true) GTEST_SKIP() << "the run ended before the cancel reached it";
  json q = queue();
  EXPECT_EQ(q["entries"][0]["state"], "stopped");
  EXPECT_EQ(q["entries"][0]["error"], "Stopped before it finished. Resume copies only what's missing.");
  EXPECT_EQ(q["entries"][1]["state"], "waiting");
  EXPECT_FALSE(q["pauseAfter"].get<bool>());
}

// The program closing while the queue works (stop_offload_threads, as its exits call it):
// the running copy stops between blocks, resumable, and the entries behind it stay waiting
// for the next start instead of being started and stopped at once.
TEST_F(QueueRun, ClosingStopsTheRunningCopyAndLeavesTheRestWaiting) {
  json a = card_item("A", 8, 256 << 10), b = card_item("B", 1);
  io.throttle((cards / "A").string(), 1 << 20);  // a quarter second a block
  ASSERT_TRUE(host.call("offload_queue_add", {{"items", {a, b}}}));
  ASSERT_TRUE(host.call("offload_queue_start"));
  std::string id;
  ASSERT_TRUE(host.events().wait_for("offload-progress", 60s));
  const json running = queue();
  for (const auto& e : running["entries"])
    if (e["offloadId"].is_string()) id = e["offloadId"];
  ASSERT_FALSE(id.empty()) << running.dump();

  ASSERT_TRUE(stop_offload_threads(kStopGrace)) << "a run or the runner didn't end";
  EXPECT_TRUE(wait_for_offload_threads(0ms));
  json q = queue();
  EXPECT_FALSE(q["running"].get<bool>());
  EXPECT_EQ(q["entries"][0]["state"], "stopped");
  EXPECT_EQ(q["entries"][0]["error"], "Stopped before it finished. Resume copies only what's missing.");
  EXPECT_EQ(q["entries"][1]["state"], "waiting");
  EXPECT_FALSE(q["pauseAfter"].get<bool>());
  EXPECT_EQ(host.events().named("offload-done").size(), 1u);

  // Once the program runs again, the stopped copy resumes to the end.
  io.clear();
  ASSERT_TRUE(host.call("offload_resume", {{"id", id}}));
  ASSERT_TRUE(wait_for_offload_threads(120s));
  const auto done = host.events().named("offload-done");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].payload["row"]["status"], "done");
  EXPECT_EQ(done[1].payload["row"]["verifiedEverywhere"], 8);
}

TEST_F(QueueRun, TwoStartsGiveOneRunner) {
  ASSERT_TRUE(host.call("offload_queue_add", {{"items", {card_item("A", 20, 64 << 10), card_item("B", 2)}}}));
  std::thread t1([&] { EXPECT_EQ(*host.call("offload_queue_start"), nullptr); });
  std::thread t2([&] { EXPECT_EQ(*host.call("offload_queue_start"), nullptr); });
  t1.join();
  t2.join();
  wait_idle();
  EXPECT_EQ(states(), (std::vector<std::string>{"done", "done"}));
  EXPECT_EQ(host.events().named("offload-done").size(), 2u);

  // No waiting entry: the runner's claim and its letting go are one step, told in one event
  // of a queue not running; nothing starts.
  host.events().clear();
  ASSERT_TRUE(host.call("offload_queue_start"));
  wait_idle();
  ASSERT_EQ(host.events().named("offload-queue").size(), 1u);
  EXPECT_EQ(host.events().named("offload-queue")[0].payload["running"], false);
  EXPECT_TRUE(host.events().named("offload-done").empty());
}

// A start that comes while the runner takes its last look is never dropped: either that
// runner takes its card, or it lets go in the same step and the start's own runner works it.
// Added and started the moment the runner ended its card, a card stayed waiting with no
// runner for good.
TEST_F(QueueRun, AStartAsTheRunnerEndsIsNeverDropped) {
  for (int round = 0; round < 25; ++round) {
    const std::string r = std::to_string(round);
    const json first = card_item("A" + r, 1), later = card_item("B" + r, 1);
    host.events().clear();
    ASSERT_TRUE(host.call("offload_queue_add", {{"items", {first}}}));
    ASSERT_TRUE(host.call("offload_queue_start"));
    ASSERT_TRUE(host.events().wait_for("offload-done", 60s));
    ASSERT_TRUE(host.call("offload_queue_add", {{"items", {later}}}));
    ASSERT_TRUE(host.call("offload_queue_start"));
    wait_idle();
    ASSERT_EQ(states().back(), "done") << "round " << round << ": " << queue().dump();
  }
}

}  // namespace
}  // namespace mk
