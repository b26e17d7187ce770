// The live-offload registry and the finished list.
#include <gtest/gtest.h>

#include <thread>

#include "offload/card.h"
#include "offload_runs/live_registry.h"

namespace mk {
namespace {

CancelFlag flag() { return std::make_shared<std::atomic<bool>>(false); }

class LiveRegistry : public ::testing::Test {
 protected:
  void SetUp() override { detail::reset_live_registry_for_tests(); }
  void TearDown() override { detail::reset_live_registry_for_tests(); }
};

TEST_F(LiveRegistry, CancelReplaceAndBusy) {
  EXPECT_FALSE(cancel_offload("1-00000001"));
  auto f = flag();
  register_offload("1-00000001", "fp1:a", "/card", FolderPath("/card"), f, 5);
  EXPECT_TRUE(cancel_offload("1-00000001"));
  EXPECT_TRUE(cancel_offload("1-00000001"));
  EXPECT_TRUE(f->load());
  EXPECT_TRUE(is_card_busy("fp1:a", FolderPath("/elsewhere")));
  EXPECT_FALSE(is_card_busy("fp1:a2", FolderPath("/card")));

  // Replacing gives a fresh entry: no progress, the new flag.
  update_offload_progress("1-00000001", EngineProgress{"copying"});
  auto g = flag();
  register_offload("1-00000001", "", "/card", FolderPath("/card"), g, 6);
  auto entries = live_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].second.progress);
  EXPECT_EQ(entries[0].second.cancel, g);
  // An entry without a fingerprint makes no card busy.
  EXPECT_FALSE(is_card_busy("fp1:a", FolderPath("/other")));
  unregister_offload("1-00000001");
  EXPECT_FALSE(cancel_offload("1-00000001"));
}

TEST_F(LiveRegistry, OnlyOneClaimOfACardGetsThrough) {
  const std::string empty(kEmptyCardFingerprint);
  EXPECT_FALSE(claim_offload("1-00000001", "fp1:a", "/card", FolderPath("/card"), flag(), 1));
  EXPECT_EQ(claim_offload("2-00000002", "fp1:a", "/card2", FolderPath("/card2"), flag(), 1), ClaimRefusal::card_busy);
  EXPECT_EQ(claim_offload("1-00000001", "fp1:b", "/b", FolderPath("/b"), flag(), 1), ClaimRefusal::running);
  // Empty cards share a fingerprint: only the same folder is the same card.
  EXPECT_FALSE(claim_offload("3-00000003", empty, "/empty/one", FolderPath("/empty/one"), flag(), 1));
  EXPECT_FALSE(claim_offload("4-00000004", empty, "/empty/two", FolderPath("/empty/two"), flag(), 1));
  EXPECT_EQ(claim_offload("5-00000005", empty, "/empty//one/", FolderPath("/empty//one/"), flag(), 1), ClaimRefusal::card_busy);
  // On a drive that keeps letter case apart (this computer's own), another spelling is another folder.
  EXPECT_FALSE(claim_offload("6-00000006", empty, "/EMPTY/one", FolderPath("/EMPTY/one"), flag(), 1));

  // Many threads racing for one card: exactly one wins.
  detail::reset_live_registry_for_tests();
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 16; ++k)
    threads.emplace_back([k, &won] {
      if (!claim_offload(std::to_string(k) + "-0000000" + std::to_string(k % 10), "fp1:race", "/card", FolderPath("/card"), flag(), 1)) ++won;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
}

TEST_F(LiveRegistry, FinishedKeepsTheNewestTwentyAndSeenRemovesAll) {
  for (int k = 0; k < 21; ++k) add_finished_offload(OffloadDone{std::to_string(k), {}, std::nullopt});
  auto f = finished_offloads();
  ASSERT_EQ(f.size(), 20u);
  EXPECT_EQ(f.front().id, "1");
  add_finished_offload(OffloadDone{"5", {}, std::nullopt});
  // "5" now stands twice: both go.
  mark_offload_seen("5");
  mark_offload_seen("nothing");
  EXPECT_EQ(finished_offloads().size(), 18u);
}

TEST_F(LiveRegistry, UnusableStoresAnswerNothing) {
  register_offload("1-00000001", "fp1:a", "/card", FolderPath("/card"), flag(), 1);
  add_finished_offload(OffloadDone{"x", {}, std::nullopt});
  detail::poison_live_registry_for_tests(true, true);
  EXPECT_FALSE(cancel_offload("1-00000001"));
  EXPECT_FALSE(is_offload_running("1-00000001"));
  EXPECT_FALSE(is_card_busy("fp1:a", FolderPath("/card")));
  EXPECT_TRUE(live_entries().empty());
  EXPECT_TRUE(running_sources().empty());
  EXPECT_TRUE(finished_offloads().empty());
}

}  // namespace
}  // namespace mk
