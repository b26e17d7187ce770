// The queue's records, its file, the repair after a crash and the user's edits.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "history/history_index.h"
#include "history/record_file.h"
#include "offload_runs/offload_queue.h"
#include "offload_runs/start_records.h"
#include "shell/child.h"
#include "support/temp_dir.h"

namespace mk {
namespace {
namespace fs = std::filesystem;

class QueueFile : public ::testing::Test {
 protected:
  void SetUp() override { detail::reset_queue_cache_for_tests(); }
  void TearDown() override { detail::reset_queue_cache_for_tests(); }
  std::string folder() const { return dir.str(); }
  fs::path file() const { return dir / kQueueFileName; }
  test::TempDir dir;
};

TEST_F(QueueFile, ReadingRules) {
  struct Case { const char* text; bool reads; } cases[] = {
      {R"({"entries":[],"running":false,"pauseAfter":false})", true},
      {R"({"entries":[],"running":false})", false},
      {R"([[],true,false])", true},
      {R"([[],true])", false},
      {R"({"entries":[{"item":{"key":"k","label":"L"},"state":"waiting"}],"running":false,"pauseAfter":false})", true},
      {R"({"entries":[{"item":{"key":"k","label":"L"},"state":{"done":null}}],"running":false,"pauseAfter":false})", true},
      {R"({"entries":[{"item":{"key":"k","label":"L"},"state":"Waiting"}],"running":false,"pauseAfter":false})", false},
      {R"({"entries":[{"item":{"key":"k","label":"L"},"state":"paused"}],"running":false,"pauseAfter":false})", false},
      {R"({"entries":[{"item":{"key":"k","label":"L","bytes":1.5},"state":"done"}],"running":false,"pauseAfter":false})", false},
      {R"({"entries":[{"item":{"key":"k","label":"L","bytes":-3},"state":"done"}],"running":false,"pauseAfter":false})", false},
      {R"({"entries":[{"item":{"key":"k","label":"L","bytes":"12"},"state":"done"}],"running":false,"pauseAfter":false})", false},
      {R"({"entries":[{"item":{"key":"k","label":"L","note":{"a":[1]}},"state":"done"}],"running":false,"pauseAfter":false})", true},
      {R"({"entries":[{"item":{"key":"k"},"state":"done"}],"running":false,"pauseAfter":false})", false},
      {R"({"entries":[{"item":{"key":"k","label":"L","resume":null,"resume":"x"},"state":"done"}],"running":false,"pauseAfter":false})", false},
      {R"({"entries":[],"running":false,"pauseAfter":false}{})", false},
      {R"({"entries":[],"running":false,"pauseAfter":false},)", false},
  };
  for (const auto& c : cases) {
    test::write_file(file(), c.text);
    EXPECT_EQ(read_queue_file(file().string()).has_value(), c.reads) << c.text;
  }
  test::write_file(file(), R"({"entries":[{"item":["k","L"],"state":"waiting"}],"running":false,"pauseAfter":false})");
  auto q = read_queue_file(file().string());
  ASSERT_TRUE(q);
  const QueueEntry& e = q->entries[0];
  EXPECT_FALSE(e.offloadId || e.error || e.item.start || e.item.resume);
  EXPECT_EQ(e.item.bytes, 0u);
  EXPECT_FALSE(e.item.wholeVolume);
}

TEST_F(QueueFile, MissingFileBecomesAnEmptyQueueOnDisk) {
  QueueState q = queue_get(folder());
  EXPECT_TRUE(q.entries.empty());
  EXPECT_EQ(test::read_file(file()), "{\n  \"entries\": [],\n  \"running\": false,\n  \"pauseAfter\": false\n}");
}

// A read writes nothing: the page polls the queue, and every read rewrote the file with a file
// and a folder flush under the queue's lock (seconds on a slow disk). A change is saved.
TEST_F(QueueFile, AReadWritesNothing) {
  QueueItem item;
  item.key = "k";
  item.label = "A001";
  queue_add_items(folder(), {item});
  const auto saved = file_stamp(file().string());
  ASSERT_TRUE(saved);
  for (int k = 0; k < 3; ++k) queue_get(folder());
  detail::reset_queue_cache_for_tests();  // a new run of the program reads the file again
  queue_get(folder());
  EXPECT_EQ(file_stamp(file().string()), saved) << "a read wrote the queue";
  queue_remove_entry(folder(), "k");
  EXPECT_NE(file_stamp(file().string()), saved) << "a change wasn't saved";
  EXPECT_TRUE(read_queue_file(file().string())->entries.empty());
}

TEST_F(QueueFile, RunningEntriesOfACrashAreStopped) {
  test::write_file(file(), R"({"entries":[
    {"item":{"key":"a","label":"A"},"state":"running"},
    {"item":{"key":"b","label":"B"},"state":"running","error":"own text"},
    {"item":{"key":"c","label":"C"},"state":"waiting"}],"running":true,"pauseAfter":true})");
  QueueState q = queue_get(folder());
  EXPECT_FALSE(q.running || q.pauseAfter);
  EXPECT_EQ(q.entries[0].state, QueueEntryState::stopped);
  EXPECT_EQ(q.entries[0].error, "Mavikord stopped before this offload finished. It can be resumed.");
  EXPECT_EQ(q.entries[1].error, "own text");
  EXPECT_EQ(q.entries[2].state, QueueEntryState::waiting);
  // The repaired queue is on disk, and a running entry of a queue saved as idle is repaired too:
  // otherwise it could never be removed.
  EXPECT_EQ(read_queue_file(file().string())->entries[0].state, QueueEntryState::stopped);
  detail::reset_queue_cache_for_tests();
  test::write_file(file(), R"({"entries":[{"item":{"key":"a","label":"A"},"state":"running"}],"running":false,"pauseAfter":false})");
  EXPECT_EQ(queue_get(folder()).entries[0].state, QueueEntryState::stopped);
  EXPECT_TRUE(queue_remove_entry(folder(), "a").entries.empty());
}

TEST_F(QueueFile, DamagedFileIsSetAsideNotReplaced) {
  const std::string damaged = R"({"entries":[{"item":{"key":"a","label":"A card"},"state":"waiting"}],"running":false})";
  test::write_file(file(), damaged);
  EXPECT_TRUE(queue_get(folder()).entries.empty());
  int aside = 0;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("queue.json.damaged-")) {
      ++aside;
      EXPECT_EQ(test::read_file(e.path()), damaged);
    }
  EXPECT_EQ(aside, 1);
  EXPECT_TRUE(read_queue_file(file().string()));
}

QueueItem item(const std::string& key) { return QueueItem{key, key, std::nullopt, std::nullopt, 0, false}; }

std::string keys(const QueueState& q) {
  std::string out;
  for (const auto& e : q.entries) out += e.item.key;
  return out;
}

TEST_F(QueueFile, Edits) {
  EXPECT_EQ(keys(queue_add_items(folder(), {item("A"), item("B"), item("C"), item("A")})), "ABC");
  with_queue(folder(), [](QueueState& q) { q.entries[1].state = QueueEntryState::done; });
  EXPECT_EQ(keys(queue_move_entry(folder(), "A", +1)), "CBA");  // the done entry stays in place
  EXPECT_EQ(keys(queue_move_entry(folder(), "A", +1)), "CBA");  // last waiting: no move
  EXPECT_EQ(keys(queue_move_entry(folder(), "C", -1)), "CBA");  // first waiting: no move
  EXPECT_EQ(keys(queue_move_entry(folder(), "B", -1)), "CBA");  // done entries never move
  EXPECT_EQ(keys(queue_add_items(folder(), {item("B"), item("D")})), "CBAD");  // "B" is known, done or not

  EXPECT_FALSE(queue_set_pause(folder(), true).pauseAfter);  // idle: pausing does nothing
  with_queue(folder(), [](QueueState& q) {
    q.running = true;
    q.entries[0].state = QueueEntryState::running;
    q.entries[3].state = QueueEntryState::failed;
  });
  EXPECT_TRUE(queue_set_pause(folder(), true).pauseAfter);
  EXPECT_FALSE(queue_set_pause(folder(), false).pauseAfter);
  EXPECT_EQ(keys(queue_remove_entry(folder(), "C")), "CBAD");  // running: never removed
  EXPECT_EQ(keys(queue_remove_entry(folder(), "B")), "CAD");
  EXPECT_EQ(keys(*apply_queue_action(folder(), "", "clear")), "CA");

  for (const char* a : {"Up", "UP", "paused", ""})
    EXPECT_EQ(apply_queue_action(folder(), "A", a).error(), std::string("Unknown queue action ") + a);
  // The cache, not the file, is the queue once it is loaded.
  test::write_file(file(), "{}");
  EXPECT_EQ(keys(queue_get(folder())), "CA");
  EXPECT_EQ(keys(queue_get(folder() + "/./")), "CA");
}

// A resume's row is a card's or a folder's by what its offload recorded at its start, not by
// where the asker guessed cards are mounted: a card mounted in a folder of the user's choosing
// can still be Safe to format, a folder on a drive under /media never is.
TEST_F(QueueFile, AResumeIsACardOrAFolderAsItsOffloadRecorded) {
  struct Case { const char* id; const char* source; bool recorded; bool given; };
  const Case cases[] = {
      {"1a-00000001", "/home/u/cards/A001", true, false},
      {"1a-00000002", "/media/u/Backup/Day 1", false, true},
  };
  for (const auto& c : cases) {
    HistoryRow row;
    row.id = c.id;
    row.started = "2026-12-24T10:00:00Z";
    row.source = c.source;
    row.status = HistoryStatus::stopped;
    ASSERT_TRUE(update_history(folder(), row));
    ASSERT_TRUE(write_card_file(card_file_path(folder(), c.id), CardFile{{}, {}, c.recorded}));
  }
  std::vector<QueueItem> items;
  for (const auto& c : cases) items.push_back(QueueItem{std::string("k-") + c.id, "A001", std::nullopt, c.id, 10, c.given});
  items.push_back(QueueItem{"k-unknown", "B", std::nullopt, "1a-00000009", 10, true});
  const QueueState q = queue_add_items(folder(), items);
  ASSERT_EQ(q.entries.size(), 3u);
  EXPECT_TRUE(q.entries[0].item.wholeVolume);
  EXPECT_FALSE(q.entries[1].item.wholeVolume);
  EXPECT_TRUE(q.entries[2].item.wholeVolume) << "an offload the history doesn't hold keeps what was given";
  EXPECT_EQ(queue_get(folder()).entries, q.entries);
}

TEST_F(QueueFile, OneRunnerPerFolderEvenAfterOneDied) {
  EXPECT_TRUE(claim_queue_runner(folder()));
  EXPECT_FALSE(claim_queue_runner(folder()));
  release_queue_runner(folder());
  // A flag left on without a live runner (as a runner that died leaves it) doesn't block.
  with_queue(folder(), [](QueueState& q) { q.running = true; });
  EXPECT_TRUE(claim_queue_runner(folder()));
  EXPECT_FALSE(release_queue_runner(folder()).running);
}

// A start on a queue with nothing to take lets go of the runner's claim in the same step that
// found nothing: a start made in that instant finds the folder free. The claim was kept until
// the start's runner released it, so the other start found a runner alive and its card stayed
// waiting with no runner.
TEST_F(QueueFile, AStartWithNothingToTakeLetsGoInTheSameStep) {
  struct Case {
    const char* what;
    std::function<void()> make;
    bool closing;
  } cases[] = {
      {"empty", [] {}, false},
      {"a card waiting as the program closes", [this] { queue_add_items(folder(), {item("A")}); }, true},
  };
  for (const auto& c : cases) {
    detail::reset_queue_cache_for_tests();
    fs::remove(file());
    c.make();
    const QueueTurn turn = take_queue_turn(folder(), true, c.closing);
    EXPECT_TRUE(turn.ours) << c.what;
    EXPECT_FALSE(turn.item) << c.what;
    EXPECT_TRUE(turn.released) << c.what;
    EXPECT_FALSE(turn.queue.running) << c.what;
    EXPECT_TRUE(claim_queue_runner(folder())) << c.what << ": the claim was still held";
    release_queue_runner(folder());
  }
}

// Two programs changing one queue at once: each change is made on the queue as the other
// left it, so neither drops the other's cards (each program kept the queue it read first and
// saved it whole over the other's).
TEST_F(QueueFile, TwoProgramsChangingItAtOnceLoseNoCard) {
  constexpr int kItems = 60;
  test::Child a({QUEUE_CHILD, "add", folder(), "a", std::to_string(kItems)});
  test::Child b({QUEUE_CHILD, "add", folder(), "b", std::to_string(kItems)});
  ASSERT_GT(a.pid(), 0);
  ASSERT_GT(b.pid(), 0);
  EXPECT_EQ(a.wait(std::chrono::seconds(120)), 0);
  EXPECT_EQ(b.wait(std::chrono::seconds(120)), 0);
  const auto q = read_queue_file(file().string());
  ASSERT_TRUE(q);
  std::set<std::string> keys;
  for (const auto& e : q->entries) keys.insert(e.item.key);
  EXPECT_EQ(keys.size(), 2u * kItems) << "cards lost between the two programs";

  // This program, having read the queue before, reads it again once another changed it.
  EXPECT_EQ(queue_get(folder()).entries.size(), 2u * kItems);
  test::Child c({QUEUE_CHILD, "add", folder(), "c", "1"});
  EXPECT_EQ(c.wait(std::chrono::seconds(120)), 0);
  EXPECT_EQ(queue_add_items(folder(), {item("d")}).entries.size(), 2u * kItems + 2);
}

// A runner of another program holds the folder's queue for as long as it lives: this program
// neither claims it nor takes the entries it works for a crash's; once that program is gone
// (killed), the claim is free again.
TEST_F(QueueFile, ARunnerOfAnotherProgramHoldsTheQueueWhileItLives) {
  queue_add_items(folder(), {item("A")});
  detail::reset_queue_cache_for_tests();
  test::Child runner({QUEUE_CHILD, "run", folder()});
  ASSERT_GT(runner.pid(), 0);
  EXPECT_EQ(runner.read_line(std::chrono::seconds(60)), "claimed");
  with_queue(folder(), [](QueueState& q) { q.entries[0].state = QueueEntryState::running; });
  detail::reset_queue_cache_for_tests();  // as a program started now finds the folder
  const QueueState seen = queue_get(folder());
  EXPECT_TRUE(seen.running);
  EXPECT_EQ(seen.entries[0].state, QueueEntryState::running);
  EXPECT_FALSE(claim_queue_runner(folder()));

  ::kill(runner.pid(), SIGKILL);
  EXPECT_TRUE(runner.wait(std::chrono::seconds(60)));
  EXPECT_TRUE(claim_queue_runner(folder()));
  EXPECT_TRUE(release_queue_runner(folder()).entries[0].state == QueueEntryState::stopped);
}

}  // namespace
}  // namespace mk
