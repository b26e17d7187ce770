// The drive list and the searches for drives beside a drive that has stopped answering (a FUSE
// drive that answers its first request and none after, in a mount namespace of the test's
// own): they read the mount table as text and touch only what they were given, the list asks
// each drive on a look of its own that holds none of the program's files, and a drive that
// keeps hanging keeps one look, however often it is asked.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "cards/dest_check.h"
#include "cards/drives.h"
#include "offload/io/posix_io.h"
#include "offload_runs/card_place.h"
#include "support/hung_mount.h"
#include "offload_runs/report_clip_facts.h"
#include "support/temp_dir.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
  return out;
}

// The threads of this process, by id.
std::set<std::string> threads() { return names_in("/proc/self/task"); }

// The processes this one started, by id.
std::set<std::string> children() {
  std::set<std::string> out;
  const std::string me = std::to_string(::getpid());
  for (const auto& pid : names_in("/proc")) {
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, parent;
    if (rest >> state >> parent && parent == me && state != "Z") out.insert(pid);
  }
  return out;
}

// The looks have ended: no more threads than `count` within a few seconds.
bool settled(std::size_t count) {
  const auto by = Clock::now() + 5s;
  while (threads().size() > count && Clock::now() < by) std::this_thread::sleep_for(10ms);
  return threads().size() <= count;
}

// What the system shows as the command line of process `pid`, its NULs as blanks.
std::string command_line_of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/cmdline");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

TEST(HungDrive, TheDriveListNamesItAndNothingElseWaitsOnIt) {
  test::TempDir healthy;
  // fusefat names itself as the mount's source: its device is found on its command line,
  // where the mount point is one of the arguments.
  const fs::path image = healthy.path() / "fat.img";
  test::write_file(image, std::string(65536, '\0'));
  const struct {
    const char* what;
    test::HungDriveOptions drive;
  } cases[] = {
      {"an exFAT drive", {.answers_first = true, .type = "fuse.exfat"}},
      {"fusefat naming itself", {.answers_first = true, .type = "fuse.fusefat", .source = "fusefat",
                                 .command_line = {"fusefat", "fat.img"}, .working_folder = healthy.path()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const test::HungMountRun run = test::run_beside_hung_drive(
        [&](const test::HungDrive& hung) -> int {
          const std::string root = hung.folder.string() + "/";
          const auto listed = list_volumes();
          if (std::none_of(listed.begin(), listed.end(), [&](const auto& d) { return d.second == root; })) return 1;
          hung.step(2);
          const auto mounted = mounted_volumes();
          if (std::none_of(mounted.begin(), mounted.end(), [&](const auto& v) { return v.root == hung.folder.string(); }))
            return 2;
          hung.step(3);
          const auto checks = check_destinations(posix_io(), std::string(), {healthy.str()}, std::uint64_t{1000}, 1000);
          if (checks.size() != 1 || !checks[0].problems.empty()) return 3;
          hung.step(4);

          // This drive and the computer's own disk: another drive of this computer may hang too.
          std::vector<std::pair<std::string, std::string>> asked;
          for (const auto& d : listed)
            if (d.second == root || d.second == "/") asked.push_back(d);
          // A file of the program's own, such as the data folder's lock.
          const int held = ::open(healthy.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          const auto before = threads();
          const auto started = children();  // the drive's own process among them
          const auto began = Clock::now();
          const auto first = drive_list_entries(posix_io(), asked);
          if (Clock::now() - began > kDriveAnswerLimit + 1s) return 4;
          auto entry = std::find_if(first.begin(), first.end(), [&](const DriveListEntry& e) { return e.path == root; });
          if (entry == first.end() || !entry->name.ends_with(") doesn't answer") || entry->looksLikeCard) return 5;
          auto system = std::find_if(first.begin(), first.end(), [](const DriveListEntry& e) { return e.path == "/"; });
          if (system == first.end() || !system->system || !system->free) return 6;
          hung.step(7);
          // No thread of ours waits on the drive: the ask still waiting is a process of its own
          // that holds nothing but its answer.
          if (!settled(before.size())) return 7;
          std::set<std::string> asking;
          for (const auto& pid : children())
            if (!started.contains(pid)) asking.insert(pid);
          if (asking.size() != 1) return 8;
          // Its answer, and the drive's marker that tells a later program a look already waits.
          std::set<std::string> held_by_ask;
          for (const auto& fd : names_in("/proc/" + *asking.begin() + "/fd")) {
            std::error_code ec;
            const auto target = fs::read_symlink("/proc/" + *asking.begin() + "/fd/" + fd, ec).string();
            held_by_ask.insert(target.starts_with("pipe:") ? std::string("pipe")
                               : target.find("/drive-looks/") != std::string::npos ? std::string("marker")
                                                                                     : target);
          }
          if (held_by_ask != std::set<std::string>{"pipe", "marker"} && held_by_ask != std::set<std::string>{"pipe"}) {
            for (const auto& h : held_by_ask) std::fprintf(stderr, "the ask holds %s\n", h.c_str());
            return 9;
          }
          // Named as what it is: a process list doesn't show the program still running.
          const std::string shown = command_line_of(*asking.begin());
          std::fprintf(stderr, "the ask is shown as \"%s\"\n", shown.c_str());
          if (!shown.starts_with("mavikord drive look " + root) || shown.find("test_cards") != std::string::npos) return 12;
          hung.step(10);
          // Asked again and again, the hung drive keeps its one ask and is named at once.
          const auto again = Clock::now();
          for (int i = 0; i < 3; ++i) (void)drive_list_entries(posix_io(), asked);
          if (Clock::now() - again > kDriveAnswerLimit) return 10;
          std::set<std::string> now;
          for (const auto& pid : children())
            if (!started.contains(pid)) now.insert(pid);
          if (now != asking || !settled(before.size())) return 11;
          ::close(held);
          return 0;
        },
        60s, c.drive);
    if (!run.skip_reason.empty()) GTEST_SKIP() << run.skip_reason;
    EXPECT_TRUE(run.ended) << "waited on the hung drive in step " << run.last_step;
    EXPECT_EQ(run.code, 0) << "failed in step " << run.code;
  }
}

// A destination on a drive that doesn't answer beside one that leads onto the card through a
// link: the link's place is still taken, and neither is checked as if it lay off the card; the
// check names the drive that didn't answer.
TEST(HungDrive, AQuietDestinationBesideALinkOntoTheCardIsRefused) {
  test::TempDir d;
  fs::create_directories(d.path() / "card/DCIM");
  fs::create_directory_symlink(d.path() / "card", d.path() / "onto-card");
  const std::string card = fs::canonical(d.path() / "card").string();
  const test::HungMountRun run = test::run_beside_hung_drive(
      [&](const test::HungDrive& hung) -> int {
        const std::string quiet = (hung.folder / "Day 1").string(), linked = (d.path() / "onto-card/Backup").string();
        const CopyPlaces places = copy_places(card, {linked, quiet});
        if (places.dests.size() != 2 || places.dests[0].str() != card + "/Backup") return 1;
        if (!places.unknown || !places.unknown->starts_with(hung.folder.string() + " doesn't answer: ")) return 2;
        hung.step(3);
        const auto checks = check_destinations(posix_io(), card, {linked, quiet}, std::uint64_t{0}, 0);
        if (checks.size() != 2) return 3;
        for (const auto& c : checks)
          if (c.problems != std::vector<std::string>{*places.unknown}) return 4;
        if (fs::exists(d.path() / "card/Backup")) return 5;
        return 0;
      },
      60s, {.answers_first = true, .type = "fuse.exfat"});
  if (!run.skip_reason.empty()) GTEST_SKIP() << run.skip_reason;
  EXPECT_TRUE(run.ended) << "waited on the hung drive in step " << run.last_step;
  EXPECT_EQ(run.code, 0) << "failed in step " << run.code;
}

// The clip facts for the reports are the card's last reads after its offload: a card that
// stopped answering by then costs the finish a bounded wait and a report without a camera,
// never the offload's end.
TEST(HungDrive, ClipFactsOfACardThatStoppedAnsweringAreGivenUp) {
  const test::HungMountRun run = test::run_beside_hung_drive(
      [&](const test::HungDrive& hung) -> int {
        Outcome o;
        o.source = hung.folder.string();
        for (const char* rel : {"PRIVATE/M4ROOT/CLIP/C0001.MP4", "PRIVATE/M4ROOT/CLIP/C0001M01.XML", "SOUND/S001.WAV"})
          o.files.push_back(FileResult{rel, 100, std::nullopt, true, {}});
        hung.step(1);
        if (!clip_facts_within_limit(o).empty()) return 1;
        return 0;
      },
      60s, {.answers_first = true, .type = "fuse.exfat"});
  if (!run.skip_reason.empty()) GTEST_SKIP() << run.skip_reason;
  EXPECT_TRUE(run.ended) << "waited on the hung drive in step " << run.last_step;
  EXPECT_EQ(run.code, 0) << "failed in step " << run.code;
}

}  // namespace
}  // namespace mk
