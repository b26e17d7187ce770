// Export files: the checks in their order, the temporary beside the target and its life
// (traced system calls), replacement of an earlier export, and writers racing for one target.
#include "conservation/export_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/path_checks.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Lists one level, hidden names included, and names a link itself rather than what it points to,
// so a temporary left behind shows up. The set makes the order in which the folder is read
// irrelevant.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(ExportFile, RefusalsInOrderAndTheFullPathRules) {
  test::TempDir dir;
  struct Case {
    std::string path;
    std::string sentence;
  };
  // The path is judged first, then the extension, and the folder is made last: the /proc row
  // passes the first two and fails on creating its folder. Only the last extension counts (".bak"
  // in "a.CSV.bak"), a name like ".csv" has none, and the sentence shows it in small letters with
  // an ill-formed byte replaced.
  const Case cases[] = {
      {"exports/a.csv", "Not a full path."},
      {"exports\\a.csv", "Not a full path."},
      {"", "Not a full path."},
      {(dir / "a").string() + std::string(1, '\0') + "/b.csv", "Not a full path."},
      {(dir / "notes").string(), "Exports can't be . files."},
      {(dir / ".csv").string(), "Exports can't be . files."},
      {(dir / "a.").string(), "Exports can't be . files."},
      {(dir / "a.xlsx").string(), "Exports can't be .xlsx files."},
      {(dir / "a.CSV.bak").string(), "Exports can't be .bak files."},
      {(dir / "a.csv/").string(), "Exports can't be . files."},
      {(dir / "a.KmL\xff").string(), "Exports can't be .kml\xef\xbf\xbd files."},
      {"/proc/mavikord-no-such/a.txt", "Couldn't create /proc/mavikord-no-such: No such file or directory (os error 2)"},
  };
  test::TestHost host;
  for (const auto& c : cases) {
    auto r = host.call("cons_write_export", {{"path", c.path}, {"contents", "x"}});
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.sentence) << c.path;
  }
  // No refusal may leave a file or folder behind, so the extension has to be checked before
  // anything is created.
  EXPECT_TRUE(names_in(dir.path()).empty());
  EXPECT_TRUE(host.call("cons_write_export", {{"path", (dir / "x.csv").string()}}).error().starts_with(
      "invalid args `contents` for command `cons_write_export`"));

  // The rule the platforms' own paths follow, kept for records that carry them.
  for (const char* p : {"C:\\Field\\Report.KML", "C:\\Field\\notes", "\\\\server\\share\\a.csv"})
    EXPECT_TRUE(is_windows_full_path(p)) << p;
  // A drive letter without a backslash after it, or a leading backslash without a drive, still
  // depends on the current folder or drive, so neither is a full path.
  for (const char* p : {"exports\\a.csv", "C:Field\\a.csv", "\\Field\\a.csv"}) EXPECT_FALSE(is_windows_full_path(p)) << p;
}

TEST(ExportFile, EveryExtensionIsWrittenUnderMissingFoldersAndAnEarlierFileIsReplacedWhole) {
  test::TempDir dir;
  test::TestHost host;
  // Extensions are matched whatever the case of their letters, and the file keeps the name as
  // given. The first round also has to create both missing folders.
  for (const char* name : {"a.geojson", "a.JSON", "a.csv", "Report.KML", "a.gpx", "a.Txt"}) {
    auto target = dir / "day 2" / "exports" / name;
    // The byte order mark and the CRLF would show up any text conversion on the way to the disk.
    auto r = host.call("cons_write_export", {{"path", target.string()}, {"contents", std::string("\xef\xbb\xbfline\r\n") + name}});
    ASSERT_TRUE(r) << name << ": " << r.error();
    EXPECT_EQ(*r, nullptr);
    EXPECT_EQ(test::read_file(target), std::string("\xef\xbb\xbfline\r\n") + name);  // bytes as given
  }
  auto target = dir / "day 2" / "exports" / "a.csv";
  // The old file is far longer than the new text, so writing over it in place without cutting it
  // would leave a tail of "o".
  test::write_file(target, std::string(100000, 'o'));
  ASSERT_TRUE(write_export_file(target.string(), "short"));
  EXPECT_EQ(test::read_file(target), "short");
  // Empty contents are a valid export and leave a file of zero bytes, not an error and not the
  // earlier text.
  ASSERT_TRUE(write_export_file(target.string(), ""));
  EXPECT_EQ(fs::file_size(target), 0u);
  // A leftover temporary of a crashed run, or a link planted under its name, is not written
  // through: the link stays pointing where it did and its target keeps its bytes.
  auto victim = dir / "victim.txt";
  test::write_file(victim, "keep");
  // The writer's temporary is named after the target and the process id, so this link sits exactly
  // where the next write wants to create its own file.
  fs::create_symlink(victim, dir / "day 2" / "exports" / fmt::format("a.csv.tmp-{}", ::getpid()));
  ASSERT_TRUE(write_export_file(target.string(), "new"));
  EXPECT_EQ(test::read_file(target), "new");
  EXPECT_EQ(test::read_file(victim), "keep");
  // The listing has no ".tmp-" name, so the planted link is gone from the folder after the write
  // too.
  EXPECT_EQ(names_in(dir / "day 2" / "exports"),
            (std::set<std::string>{"a.geojson", "a.JSON", "a.csv", "Report.KML", "a.gpx", "a.Txt"}));
}

TEST(ExportFile, AFailedRenameLeavesTheEarlierFileAndNoTemporary) {
  test::TempDir dir;
  fs::create_directories(dir / "taken.csv" / "inside");  // a folder with content can't be replaced
  auto r = write_export_file((dir / "taken.csv").string(), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  // A temporary left by the failed write would appear beside the folder here.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"taken.csv"});
}

// A FIFO, a device or a link to a folder at the export's name is refused as a folder is: a
// rename would replace it with a file.
TEST(ExportFile, WhatIsNoFileAtTheNameIsRefusedAndLeftStanding) {
  test::TempDir dir;
  fs::create_directory(dir / "folder");
  // Nothing reads this pipe, so a writer that simply opened it would block and hang the test; the
  // target's type has to be found out without opening it for writing.
  ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0644), 0);
  fs::create_directory_symlink(dir / "folder", dir / "to-folder.csv");
  fs::create_symlink("/dev/null", dir / "device.csv");
  struct Case { const char* name; const char* why; fs::file_type left; };
  const Case cases[] = {{"to-folder.csv", "Is a directory (os error 21)", fs::file_type::symlink},
                        {"pipe.csv", "it is not a regular file", fs::file_type::fifo},
                        {"device.csv", "it is not a regular file", fs::file_type::symlink}};
  for (const auto& c : cases) {
    auto r = write_export_file((dir / c.name).string(), "x");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.why) << c.name;
    // symlink_status looks at the name itself. Following the links would report a folder and a
    // device, and couldn't tell whether the link had been replaced.
    EXPECT_EQ(fs::symlink_status(dir / c.name).type(), c.left) << c.name;
  }
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"folder", "pipe.csv", "to-folder.csv", "device.csv"}));
}

TEST(ExportFile, ConcurrentWritersOfOneTargetLeaveOneOfThemWhole) {
  test::TempDir dir;
  const auto target = (dir / "Sightings.CSV").string();
  // Through another spelling of the same folder too: the writers must still meet.
  const auto other_spelling = (dir / "." / "sub" / ".." / "Sightings.CSV").string();
  // Needed before the writers start: "sub/.." can be resolved only while "sub" exists.
  fs::create_directories(dir / "sub");
  std::vector<std::string> contents;
  // Each text has its own letter and its own length, from 262,144 bytes up, so a mixture of two
  // writers or a cut-off text equals none of them.
  for (int i = 0; i < 20; ++i) contents.push_back(std::string(256 * 1024 + i, static_cast<char>('a' + i)));
  // Sized in advance so that each thread writes only its own element and no lock is needed.
  std::vector<std::string> errors(20);
  {
    // The threads are joined at the end of this block, so the errors and the target are read only
    // after the last writer is done.
    std::vector<std::jthread> writers;
    for (int i = 0; i < 20; ++i)
      writers.emplace_back([&, i] {
        // All the threads share one process id and so one temporary name; writers that didn't take
        // turns across both spellings would collide on it.
        auto r = write_export_file(i % 2 ? other_spelling : target, contents[i]);
        if (!r) errors[i] = r.error();
      });
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(errors[i], "") << i;
  std::string got = test::read_file(target);
  // Which writer comes last is left open; the file just has to be one text in full.
  EXPECT_NE(std::ranges::find(contents, got), contents.end()) << "the target holds no writer's whole contents";
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"Sightings.CSV", "sub"}));
}

// Run by the traced child below.
TEST(ExportTraceChild, Write) {
  const char* target = std::getenv("MAVIKORD_TEST_TRACED_EXPORT");
  // In an ordinary run the variable isn't set, so this test skips itself; the parent test sets it
  // when it starts this program again.
  if (!target) GTEST_SKIP() << "only run under the trace";
  ASSERT_TRUE(write_export_file(target, "<kml/>"));
}

TEST(ExportFile, TheTemporaryIsCreatedWrittenFlushedAndRenamedOverTheTarget) {
  if (!find_program("strace")) GTEST_SKIP() << "strace is not installed";
  test::TempDir dir;
  const auto target = dir / "Report.KML";
  const auto log = dir / "trace.log";
  // The link to this program is resolved here, before strace starts, because /proc/self/exe read
  // inside strace would name strace. With -f the writer's threads are followed as well, and lines
  // in the log begin with a process id.
  auto run = run_process({"strace", "-f", "-qq", "-e", "trace=openat,write,fsync,fdatasync,close,rename,renameat,renameat2",
                          "-o", log.string(), fs::read_symlink("/proc/self/exe").string(),
                          "--gtest_filter=ExportTraceChild.Write"},
                         {.time_limit = 120s, .extra_env = {{"MAVIKORD_TEST_TRACED_EXPORT", target.string()}}});
  ASSERT_TRUE(run) << run.error();
  // Where the system forbids tracing, the run says nothing about the export, so it is skipped
  // rather than failed.
  if (!run->succeeded() && run->err.find("ptrace") != std::string::npos) GTEST_SKIP() << run->err;
  ASSERT_TRUE(run->succeeded()) << run->out << run->err;
  EXPECT_EQ(test::read_file(target), "<kml/>");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"Report.KML", "trace.log"}));

  // The steps on the temporary's descriptor, in order, then the rename over the target.
  std::ifstream in(log);
  std::string line, temp_pid, fd, dir_fd;
  std::vector<std::string> steps;
  // Captures the folder's descriptor, the process id in the name and the new file's descriptor.
  // O_EXCL is required because it makes the open fail on an existing name, a link included. The
  // temporary has its extension in small letters though the target is "Report.KML".
  const std::regex create_re(R"re(openat\((\d+), "Report\.kml\.tmp-(\d+)", [^)]*O_CREAT[^)]*O_EXCL[^)]*\) += (\d+))re");
  std::smatch m;
  auto on = [&](const std::string& call, const std::string& result) {
    // The result is tied to the end of the line, so a call that failed, logged as "= -1" and an
    // error name, is not counted as a step.
    return std::regex_search(line, std::regex(call + R"( += )" + result + "$"));
  };
  while (std::getline(in, line)) {
    if (fd.empty()) {
      if (std::regex_search(line, m, create_re)) {
        // Copied into strings at once, since the match points into the line that the next read
        // overwrites.
        dir_fd = m[1];
        temp_pid = m[2];
        fd = m[3];
        steps.push_back("create");
      }
      continue;
    }
    if (on("write\\(" + fd + R"(, "<kml/>", 6\))", "6")) steps.push_back("write");
    if (on("fsync\\(" + fd + "\\)", "0")) steps.push_back("flush");
    // The kernel hands out descriptor numbers again after a close, so a close counts only right
    // after create, write and flush; a later one of the same number is some other file.
    if (on("close\\(" + fd + "\\)", "0") && steps.size() == 3) steps.push_back("close");
    if (on("renameat2?\\(" + dir_fd + R"(, "Report\.kml\.tmp-)" + temp_pid + R"(", )" + dir_fd + R"(, "Report\.KML"(, 0)?\))", "0"))
      steps.push_back("rename");
    // Only a flush that follows the rename counts, as it is the one that makes the new name itself
    // last through a power cut.
    if (on("fsync\\(" + dir_fd + "\\)", "0") && steps.size() == 5) steps.push_back("flush folder");
  }
  // Comparing the whole list catches a step that is missing, repeated or out of order, such as a
  // rename before the flush.
  EXPECT_EQ(steps, (std::vector<std::string>{"create", "write", "flush", "close", "rename", "flush folder"}));
  // With an empty id the last check would look for a line starting with a space and fail with a
  // misleading message.
  ASSERT_FALSE(temp_pid.empty());
  // The process id in the name is the writer's own: the trace's first line names it.
  std::ifstream again(log);
  std::getline(again, line);
  EXPECT_TRUE(line.starts_with(temp_pid + " ")) << line;
}

}  // namespace
}  // namespace mk
