// An offload killed with SIGKILL at random moments, again and again, then resumed from its
// journal, ends with every drive byte-identical to the card.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "offload/engine/run_offload.h"
#include "offload/io/fault_io.h"
#include "offload/io/posix_io.h"
#include "offload/journal.h"
#include "offload/listing.h"
#include "engine_kit.h"

extern char** environ;

namespace mk {
namespace {
namespace fs = std::filesystem;

// Starts the child and kills it after `ms` (or lets it finish); answers whether it finished.
bool run_child_for(const std::vector<std::string>& args, int ms) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Drives just big enough for the card: each holds the room the card's copy takes on it (every
// file rounded up to the drive's blocks, a block a folder) and the run's margin beside its
// records, and its free space falls by the room whatever copies, part files and folders of the
// card on it take. A copy that fitted at its start fits at every resume, whatever a kill left
// behind.
class CardSizedDrives final : public IoWrapper {
 public:
  CardSizedDrives(const Io& base, const test::Rig& rig) : IoWrapper(base), rig_(rig) {}
  std::optional<std::uint64_t> free_space(const std::string& path) const override {
    for (const auto& d : rig_.dests) {
      if (!path.starts_with(d)) continue;
      const std::uint64_t unit = base().allocation_unit(d).value_or(1);
      std::vector<Entry> card;
      for (const auto& [rel, bytes] : rig_.files) card.push_back(Entry{rel, bytes.size(), 0, 0, EntryKind::file});
      std::vector<const Entry*> all;
      for (const auto& e : card) all.push_back(&e);
      std::uint64_t used = 0;
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(d, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), d).string();
        const bool ofTheCard = std::any_of(rig_.files.begin(), rig_.files.end(), [&](const auto& f) {
          return rel == f.first || rel.starts_with(f.first + ".") || f.first.starts_with(rel + "/");
        });
        if (!ofTheCard) continue;
        if (it->is_directory(ec)) used += unit;
        else if (it->is_regular_file(ec)) used += room_on_drive(it->file_size(ec), unit);
      }
      const std::uint64_t size = room_of_copy(all, unit) + rig_.tuning.spaceMargin;
      return used < size ? size - used : 0;
    }
    return base().free_space(path);
  }

 private:
  const test::Rig& rig_;
};

TEST(CrashResume, KilledAtRandomMomentsThenResumedEndsIdentical) {
  std::mt19937 rng(20261216);
  int totalKills = 0;
  const auto testStart = std::chrono::steady_clock::now();
  for (int round = 0; round < 8 && totalKills < 20 &&
                      std::chrono::steady_clock::now() - testStart < std::chrono::seconds(10);
       ++round) {
    SCOPED_TRACE(round);
    std::map<std::string, std::string> files;
    for (int i = 0; i < 16; ++i) {
      files[fmt::format("DCIM/{:03}/IMG_{:04}.CR3", i % 3, i)] =
          test::bytes_of(20 * 1024 + (rng() % 400) * 1024, rng());
    }
    test::Rig rig(files, 2, fmt::format("crash-{}", round));
    rig.tuning.chunkSize = 128 * 1024;
    rig.tuning.maxBatchFiles = 4;
    std::vector<std::string> args = {MAVIKORD_ENGINE_CHILD, rig.plan.id, rig.card, rig.plan.journal};
    for (const auto& d : rig.dests) args.push_back(d);

    // Kill times are random below a bound that grows while runs die before verifying
    // anything new, so kills land both early and in the middle of copying and verifying.
    auto verified_now = [&] { return replay_journal(read_journal(posix_io(), rig.plan.journal)).verified.size(); };
    auto start = std::chrono::steady_clock::now();
    int kills = 0;
    double bound = 40;
    std::size_t seen = 0;
    // Most rounds end on a kill, so the last run below resumes a half-done offload.
    const int target = 3 + static_cast<int>(rng() % 7);
    while (kills < target && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
      int ms = 5 + static_cast<int>(rng() % static_cast<unsigned>(bound));
      if (run_child_for(args, ms)) break;  // it got to the end before the kill
      ++kills;
      std::size_t v = verified_now();
      if (v == seen) bound *= 1.3;
      seen = v;
    }
    totalKills += kills;

    // What the journal says is done before the last run; the last run may write only the rest.
    auto resume = replay_journal(read_journal(posix_io(), rig.plan.journal));
    std::size_t known = 0;
    for (const auto& [key, v] : resume.verified) {
      if (fs::exists(fs::path(rig.dests[key.first]) / key.second)) ++known;
    }
    std::cerr << "round " << round << ": " << kills << " kills, " << known << " of " << files.size() * 2
              << " copies verified before the last run\n";

    // Between runs a copy the journal vouches for is deleted, another cut short, a third has
    // one byte flipped in place (same size, new time): the last run must see all three. The
    // deleted one is copied again and listed in its manifest; the cut and the flipped ones are
    // different files now, which are never replaced and no longer called verified.
    std::vector<std::pair<std::size_t, std::string>> spoiled;
    std::map<std::pair<std::size_t, std::string>, std::string> changed;  // -> their bytes now
    for (const auto& [key, v] : resume.verified) {
      fs::path copy = fs::path(rig.dests[key.first]) / key.second;
      if (spoiled.size() == 3 || !fs::exists(copy) || fs::file_size(copy) == 0) continue;
      if (spoiled.empty()) {
        fs::remove(copy);
      } else if (spoiled.size() == 1) {
        fs::resize_file(copy, fs::file_size(copy) - 1);
        changed[key] = test::read_file(copy);
      } else {
        std::string bytes = test::read_file(copy);
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
        {
          std::ofstream out(copy, std::ios::in | std::ios::out | std::ios::binary);
          out.seekp(static_cast<std::streamoff>(bytes.size() / 2));
          out.put(bytes[bytes.size() / 2]);
        }
        changed[key] = bytes;
      }
      spoiled.push_back(key);
      --known;
    }
    CardSizedDrives sized(posix_io(), rig);
    FaultIo io(sized);
    std::atomic<bool> cancel{false};
    auto r = run_offload(io, rig.plan, rig.tuning, [](const EngineProgress&) {}, cancel);
    ASSERT_TRUE(r) << r.error();
    for (const auto& d : r->dests) EXPECT_FALSE(d.stopped) << d.path << ": " << *d.stopped;
    for (const auto& w : r->warnings) EXPECT_EQ(w.find("space"), std::string::npos) << w;
    for (const auto& f : r->files) {
      for (std::size_t d = 0; d < rig.dests.size(); ++d) {
        if (changed.count({d, f.rel})) {
          EXPECT_EQ(f.dests[d].reason, "A different file with this name is already on this drive. Nothing was replaced.");
        } else {
          EXPECT_TRUE(f.dests[d].is_verified()) << f.rel << " on " << d << ": " << f.dests[d].reason;
        }
      }
    }
    test::expect_verified_means_on_disk(rig, *r);
    std::set<std::pair<std::size_t, std::string>> stale;
    for (const auto& [key, bytes] : changed) {
      EXPECT_TRUE(test::read_file(fs::path(rig.dests[key.first]) / key.second) == bytes) << key.second << " was replaced";
      stale.insert(key);
    }
    test::expect_chains_match_outcome(rig, *r, stale);
    EXPECT_LE(io.calls(FaultOp::create, ".mavikord-part"), files.size() * 2 - known - changed.size());
    EXPECT_EQ(io.renames_of_unflushed_files(), 0u);
    // The deleted and the cut copy are no longer what was verified: the deleted one is copied
    // again, the cut one is left as it is and must not be said to be copied again. The flipped
    // one still looks it, and is only found out by reading it.
    for (std::size_t k = 0; k < spoiled.size() && k < 2; ++k) {
      const auto& [d, rel] = spoiled[k];
      const std::string gone = fmt::format("{} was verified on {} before but isn't there now; copying again.", rel, rig.dests[d]);
      const std::string cut = fmt::format("{} was verified on {} before but has changed there since; it was left as it is, "
                                          "not copied again.", rel, rig.dests[d]);
      const auto has = [&](const std::string& w) { return std::find(r->warnings.begin(), r->warnings.end(), w) != r->warnings.end(); };
      EXPECT_TRUE(has(k == 0 ? gone : cut)) << (k == 0 ? gone : cut);
      EXPECT_FALSE(has(k == 0 ? cut : gone)) << (k == 0 ? cut : gone);
    }
    for (const auto& d : rig.dests) {
      EXPECT_TRUE(test::part_files_under(d).empty());
      test::expect_records_in_place(d);
      std::set<std::string> onDisk;
      for (const auto& e : fs::recursive_directory_iterator(d)) {
        auto rel = fs::relative(e.path(), d).string();
        if (e.is_regular_file() && rel.starts_with("DCIM/")) onDisk.insert(rel);
      }
      EXPECT_EQ(onDisk.size(), files.size());
    }
    for (std::size_t d = 0; d < rig.dests.size(); ++d) {
      std::size_t spoilt = 0;
      for (const auto& [key, bytes] : changed) spoilt += key.first == d ? 1 : 0;
      EXPECT_EQ(r->dests[d].verifiedFiles, files.size() - spoilt);
    }
  }
  EXPECT_GE(totalKills, 10);
}

}  // namespace
}  // namespace mk
